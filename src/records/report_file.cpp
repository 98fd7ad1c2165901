#include "src/records/report_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>

namespace tarvo::records {

namespace {

constexpr std::string_view pdf_header = "%PDF-";
constexpr std::string_view pdf_end = "%%EOF";
// PDF white space, which may follow the end marker.
constexpr std::string_view pdf_white_space{"\0\t\n\f\r ", 6};
// Readers look for the end marker within the last 1024 bytes.
constexpr std::size_t tail_size = 1024;

bool reads_whole(int fd, std::string& into, off_t at) {
    std::size_t got = 0;
    while (got < into.size()) {
        const ssize_t n = ::pread(fd, into.data() + got, into.size() - got, at + static_cast<off_t>(got));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        got += static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

bool is_whole_pdf(std::string_view bytes) {
    if (!bytes.starts_with(pdf_header)) return false;
    const std::size_t last = bytes.find_last_not_of(pdf_white_space);
    if (last == std::string_view::npos) return false;
    return bytes.substr(0, last + 1).ends_with(pdf_end);
}

bool is_whole_pdf_file(const std::filesystem::path& path) {
    // Not waiting on a named pipe put in its place.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return false;
    const auto size = static_cast<std::size_t>(st.st_size);
    std::string head(std::min(size, pdf_header.size()), '\0');
    if (!reads_whole(fd, head, 0) || head != pdf_header) return false;
    const std::size_t tail_length = std::min(size, tail_size);
    std::string tail(tail_length, '\0');
    if (!reads_whole(fd, tail, static_cast<off_t>(size - tail_length))) return false;
    if (size <= tail_size) return is_whole_pdf(tail);
    return is_whole_pdf(std::string(pdf_header) + tail);
}

}  // namespace tarvo::records
