#include "src/records/report_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <optional>
#include <string>

namespace tarvo::records {

namespace {

constexpr std::string_view pdf_header = "%PDF-";
constexpr std::string_view pdf_end = "%%EOF";
constexpr std::string_view start_xref = "startxref";
// PDF white space.
constexpr std::string_view pdf_white_space{"\0\t\n\f\r ", 6};
// Readers look for the end marker within the last 1024 bytes.
constexpr std::size_t tail_size = 1024;
// Enough of an object's start for "{number} {generation} obj".
constexpr std::size_t object_head_size = 48;
// A cross-reference stream's dictionary is short; a longer one is no such.
constexpr std::size_t stream_dictionary_limit = 4096;

bool is_white(char c) {
    return pdf_white_space.find(c) != std::string_view::npos;
}
bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// The bytes of a document: its size, and up to `n` of them from `at` (none
// when they cannot be read).
struct Document {
    std::size_t size;
    std::function<std::optional<std::string>(std::size_t at, std::size_t n)> read;
};

// Reads one token of the text at `at`: digits, white space, a keyword.
class Scanner {
public:
    explicit Scanner(std::string_view text) : text_(text) {}
    bool white() {
        const std::size_t start = at_;
        while (at_ < text_.size() && is_white(text_[at_])) ++at_;
        return at_ > start;
    }
    std::optional<std::size_t> number() {
        const std::size_t start = at_;
        std::size_t value = 0;
        while (at_ < text_.size() && is_digit(text_[at_]) && at_ - start < 18)
            value = value * 10 + (text_[at_++] - '0');
        if (at_ == start || (at_ < text_.size() && is_digit(text_[at_]))) return std::nullopt;
        return value;
    }
    bool word(std::string_view w) {
        if (!text_.substr(at_).starts_with(w)) return false;
        at_ += w.size();
        return true;
    }
    bool end_of_line() {
        if (word("\r\n")) return true;
        return word("\n") || word("\r");
    }
    std::size_t at() const { return at_; }
    void skip(std::size_t n) { at_ += n; }
    std::string_view rest() const { return text_.substr(std::min(at_, text_.size())); }

private:
    std::string_view text_;
    std::size_t at_ = 0;
};

// "{number} {generation} obj", the start of an indirect object; the number
// when it is one.
std::optional<std::size_t> object_start(Scanner& s) {
    const auto number = s.number();
    if (!number || !s.white() || !s.number() || !s.white() || !s.word("obj")) return std::nullopt;
    return number;
}

// Whether the object the cross-reference names at `offset` starts there.
bool object_at(const Document& doc, std::size_t offset, std::size_t number) {
    const auto head = doc.read(offset, object_head_size);
    if (!head) return false;
    Scanner s(*head);
    return object_start(s) == number;
}

// A classic table ("xref", subsections of 20-byte entries, "trailer"), whose
// every entry in use points at the start of its object before the table.
bool is_xref_table(const Document& doc, std::size_t xref_at, std::string_view section) {
    Scanner s(section);
    if (!s.word("xref") || !s.end_of_line()) return false;
    bool any = false;
    for (;;) {
        s.white();
        if (s.word("trailer")) {
            s.white();
            return any && s.word("<<");
        }
        const auto first = s.number();
        if (!first || !s.word(" ")) return false;
        const auto count = s.number();
        if (!count) return false;
        while (s.word(" ")) {
        }
        if (!s.end_of_line()) return false;
        for (std::size_t i = 0; i < *count; ++i) {
            const std::string_view entry = s.rest().substr(0, 20);
            Scanner e(entry);
            const auto offset = e.number();
            if (entry.size() < 20 || !offset || !e.word(" ") || !e.number() || !e.word(" ")) return false;
            const char kind = entry[17];
            if ((kind != 'n' && kind != 'f') || !is_white(entry[18]) || !is_white(entry[19])) return false;
            if (kind == 'n' && (*offset >= xref_at || !object_at(doc, *offset, *first + i))) return false;
            s.skip(20);
        }
        any = true;
    }
}

// A cross-reference stream: an object whose dictionary has /Type /XRef and
// a /Length that its stream data fills up to "endstream".
bool is_xref_stream(std::string_view section) {
    Scanner s(section);
    if (!object_start(s)) return false;
    const std::size_t dictionary_at = s.at();
    const std::size_t stream_at = section.find("stream", dictionary_at);
    if (stream_at == std::string_view::npos || stream_at - dictionary_at > stream_dictionary_limit) return false;
    const std::string_view dictionary = section.substr(dictionary_at, stream_at - dictionary_at);
    auto value_of = [&](std::string_view key) -> std::optional<std::string_view> {
        for (std::size_t at = dictionary.find(key); at != std::string_view::npos; at = dictionary.find(key, at + 1)) {
            const std::size_t after = at + key.size();
            if (after < dictionary.size() && is_white(dictionary[after])) return dictionary.substr(after);
        }
        return std::nullopt;
    };
    const auto type = value_of("/Type");
    if (!type) return false;
    Scanner t(*type);
    t.white();
    if (!t.word("/XRef")) return false;
    const auto length_text = value_of("/Length");
    if (!length_text) return false;
    Scanner l(*length_text);
    l.white();
    const auto length = l.number();
    if (!length) return false;
    l.white();
    if (!l.rest().starts_with("/") && !l.rest().starts_with(">>")) return false;  // an indirect length: not ours
    Scanner data(section);
    data.skip(stream_at + std::string_view("stream").size());
    if (!data.word("\r\n") && !data.word("\n")) return false;
    if (*length > data.rest().size()) return false;
    data.skip(*length);
    data.white();
    return data.word("endstream");
}

bool is_whole(const Document& doc) {
    const auto head = doc.read(0, pdf_header.size());
    if (!head || *head != pdf_header) return false;
    const std::size_t tail_at = doc.size - std::min(doc.size, tail_size);
    const auto tail_read = doc.read(tail_at, doc.size - tail_at);
    if (!tail_read) return false;
    std::string_view tail(*tail_read);

    // ... "startxref" {offset} "%%EOF", white space between and after.
    const std::size_t last = tail.find_last_not_of(pdf_white_space);
    if (last == std::string_view::npos || !tail.substr(0, last + 1).ends_with(pdf_end)) return false;
    const std::size_t marker_at = tail.rfind(start_xref, last + 1 - pdf_end.size());
    if (marker_at == std::string_view::npos || tail_at + marker_at < pdf_header.size()) return false;
    Scanner s(tail.substr(marker_at, last + 1 - marker_at));
    s.word(start_xref);
    if (!s.white()) return false;
    const auto xref_at = s.number();
    if (!xref_at || !s.white() || !s.word(pdf_end) || !s.rest().empty()) return false;

    // The cross-reference it names: whole, before the marker.
    const std::size_t marker = tail_at + marker_at;
    if (*xref_at >= marker) return false;
    const auto section = doc.read(*xref_at, marker - *xref_at);
    if (!section) return false;
    return is_xref_table(doc, *xref_at, *section) || is_xref_stream(*section);
}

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
    return is_whole(Document{bytes.size(), [bytes](std::size_t at, std::size_t n) -> std::optional<std::string> {
                                 if (at > bytes.size()) return std::nullopt;
                                 return std::string(bytes.substr(at, n));
                             }});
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
    return is_whole(Document{size, [fd, size](std::size_t at, std::size_t n) -> std::optional<std::string> {
                                 if (at > size) return std::nullopt;
                                 std::string bytes(std::min(n, size - at), '\0');
                                 if (!reads_whole(fd, bytes, static_cast<off_t>(at))) return std::nullopt;
                                 return bytes;
                             }});
}

}  // namespace tarvo::records
