#include "platform/sys/log.hpp"

#include <unistd.h>

#include <mutex>
#include <string>

#include "platform/sys/utf8.hpp"
#include "platform/sys/write_all.hpp"

namespace tarvo::log {
namespace {

void write_text(int fd, std::string_view text, bool lines) noexcept {
    static std::mutex lock;
    try {
        // Lines quote text from outside (paths, server replies, stored
        // values): escaped here, none of it can end a line or forge another.
        std::string whole;
        for (std::size_t at = 0;;) {
            const std::size_t end = lines ? text.find('\n', at) : std::string_view::npos;
            whole += one_line_text(text.substr(at, end == std::string_view::npos ? end : end - at));
            whole.push_back('\n');
            if (end == std::string_view::npos) break;
            at = end + 1;
        }
        std::lock_guard<std::mutex> g(lock);
        write_all(fd, whole);
    } catch (...) {
        // Out of memory while building the line: the line is lost, the caller goes on.
    }
}

}  // namespace

void out(std::string_view line) noexcept {
    write_text(STDOUT_FILENO, line, false);
}

void err(std::string_view line) noexcept {
    write_text(STDERR_FILENO, line, false);
}

void err_lines(std::string_view text) noexcept {
    write_text(STDERR_FILENO, text, true);
}

}  // namespace tarvo::log
