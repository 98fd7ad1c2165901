#include "platform/sys/whole_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "platform/sys/write_all.hpp"

namespace tarvo {

namespace {

// Closes on every path out of a function.
struct FileDescriptor {
    int fd = -1;
    ~FileDescriptor() {
        if (fd >= 0) ::close(fd);
    }
    int release() { return std::exchange(fd, -1); }
};

}  // namespace

std::string os_error_text(int error_number) {
    return std::string(std::strerror(error_number)) + " (os error " + std::to_string(error_number) + ")";
}

std::variant<std::string, Error> read_whole_file(const std::filesystem::path& path) {
    FileDescriptor file{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
    if (file.fd < 0) return Error{os_error_text(errno)};
    std::string content;
    char chunk[8192];
    for (;;) {
        const ssize_t got = ::read(file.fd, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return Error{os_error_text(errno)};
        if (got == 0) return content;
        content.append(chunk, static_cast<std::size_t>(got));
    }
}

std::optional<std::string> replace_whole_file(const std::filesystem::path& path, const std::string& content,
                                              mode_t mode) {
    std::string temporary = path.string() + ".tmp-XXXXXX";
    FileDescriptor file{::mkostemp(temporary.data(), O_CLOEXEC)};
    if (file.fd < 0) return os_error_text(errno);
    auto give_up = [&](int error_number) {
        ::unlink(temporary.c_str());
        return std::optional<std::string>(os_error_text(error_number));
    };
    if (::fchmod(file.fd, mode) != 0 || !write_all(file.fd, content) || ::fsync(file.fd) != 0) return give_up(errno);
    if (::close(file.release()) != 0) return give_up(errno);
    if (::rename(temporary.c_str(), path.c_str()) != 0) return give_up(errno);
    // The rename itself survives a power cut only once the folder is on disk.
    FileDescriptor folder{::open(path.parent_path().empty() ? "." : path.parent_path().c_str(),
                                 O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
    if (folder.fd >= 0) ::fsync(folder.fd);
    return std::nullopt;
}

}  // namespace tarvo
