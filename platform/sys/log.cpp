#include "platform/sys/log.hpp"

#include <unistd.h>

#include <mutex>
#include <string>

#include "platform/sys/write_all.hpp"

namespace tarvo::log {
namespace {

void write_line(int fd, std::string_view line) noexcept {
    static std::mutex lock;
    try {
        std::string whole;
        whole.reserve(line.size() + 1);
        whole.append(line);
        whole.push_back('\n');
        std::lock_guard<std::mutex> g(lock);
        write_all(fd, whole);
    } catch (...) {
        // Out of memory while building the line: the line is lost, the caller goes on.
    }
}

}  // namespace

void out(std::string_view line) noexcept {
    write_line(STDOUT_FILENO, line);
}

void err(std::string_view line) noexcept {
    write_line(STDERR_FILENO, line);
}

}  // namespace tarvo::log
