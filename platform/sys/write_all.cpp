/*
 * Drops what the kernel took from the front of the view until nothing is left; a write of zero
 * bytes becomes EIO instead of looping forever.
 */
#include "platform/sys/write_all.hpp"

#include <unistd.h>

#include <cerrno>

namespace tarvo {

bool write_all(int fd, std::string_view data) {
    while (!data.empty()) {
        ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) {
            errno = EIO;
            return false;
        }
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

}  // namespace tarvo
