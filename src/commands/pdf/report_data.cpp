#include "src/commands/pdf/report_data.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <locale.h>
#include <algorithm>
#include <cerrno>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "platform/sys/text_file.hpp"
#include "platform/sys/utf8.hpp"
#include "platform/sys/whole_file.hpp"
#include "src/records/session_folder.hpp"
#include "src/session/data_columns.hpp"
#include "src/session/wav.hpp"

namespace fs = std::filesystem;

namespace tarvo::commands {

namespace {

constexpr std::size_t csv_buffer_size = 8192;
constexpr double lowest_level = -200.0;

// Lines of a file through a fixed buffer: a line ends at "\n", and one "\r"
// before it goes too. Only the line being read is held.
class LineReader {
public:
    explicit LineReader(int fd) : fd_(fd) {}
    ~LineReader() { ::close(fd_); }
    LineReader(const LineReader&) = delete;
    LineReader& operator=(const LineReader&) = delete;

    // The next line; none at the end; the system's text or invalid_utf8_text
    // on a failure (the line is then used up).
    Result<std::optional<std::string>> next() {
        std::string line;
        for (;;) {
            if (pos_ == filled_) {
                const ssize_t got = ::read(fd_, buffer_, sizeof buffer_);
                if (got < 0 && errno == EINTR) continue;
                if (got < 0) return fail(os_error_text(errno));
                if (got == 0) {
                    if (line.empty()) return std::optional<std::string>();
                    return finish(std::move(line));
                }
                pos_ = 0;
                filled_ = static_cast<std::size_t>(got);
            }
            const char* start = buffer_ + pos_;
            const void* newline = std::memchr(start, '\n', filled_ - pos_);
            if (!newline) {
                line.append(start, filled_ - pos_);
                pos_ = filled_;
                continue;
            }
            const std::size_t length = static_cast<const char*>(newline) - start;
            line.append(start, length);
            pos_ += length + 1;
            if (!line.empty() && line.back() == '\r') line.pop_back();
            return finish(std::move(line));
        }
    }

private:
    static Result<std::optional<std::string>> finish(std::string line) {
        if (!is_valid_utf8(line)) return fail(invalid_utf8_text);
        return std::optional<std::string>(std::move(line));
    }

    int fd_;
    char buffer_[csv_buffer_size];
    std::size_t pos_ = 0;
    std::size_t filled_ = 0;
};

bool is_blank(std::string_view line) {
    return line.find_first_not_of(" \t\n\r\f\v") == std::string_view::npos;
}

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// [+-] digits [. digits] | [+-] . digits, then an optional exponent.
bool is_decimal_number(std::string_view s) {
    std::size_t i = 0;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    std::size_t whole = 0, fraction = 0;
    while (i < s.size() && is_digit(s[i])) ++i, ++whole;
    if (i < s.size() && s[i] == '.') {
        ++i;
        while (i < s.size() && is_digit(s[i])) ++i, ++fraction;
    }
    if (whole + fraction == 0) return false;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
        std::size_t exponent = 0;
        while (i < s.size() && is_digit(s[i])) ++i, ++exponent;
        if (exponent == 0) return false;
    }
    return i == s.size();
}

// The window's toolkit sets the user's locale: numbers are read in the C one.
locale_t c_locale() {
    static locale_t locale = newlocale(LC_ALL_MASK, "C", nullptr);
    return locale;
}

std::optional<double> mean_level(const std::vector<double>& levels) {
    double sum = 0.0;
    for (double x : levels) sum += std::pow(10.0, x / 10.0);
    const double mean = 10.0 * std::log10(sum / static_cast<double>(levels.size()));
    return mean;
}

std::optional<double> max_level(const std::vector<double>& levels) {
    double max = levels.front();
    for (double x : levels) max = std::max(max, x);
    return max;
}

// The rate in the header of a clip named in session_data.json; none for a name
// that is not a file of the folder itself, or one that is not a readable clip
// (a pipe named so must not hold the report up).
std::optional<std::uint32_t> clip_sample_rate(const fs::path& folder, const std::string& name) {
    const fs::path file(name);
    if (name.empty() || file != file.filename() || name == "." || name == "..") return std::nullopt;
    std::error_code ec;
    if (!fs::is_regular_file(folder / file, ec)) return std::nullopt;
    auto clip = session::WavReader::open(folder / file);
    if (!clip.ok() || clip.value().sample_rate() == 0) return std::nullopt;
    return clip.value().sample_rate();
}

}  // namespace

std::optional<double> level_cell(std::string_view cell) {
    if (!is_decimal_number(cell)) return std::nullopt;
    const std::string text(cell);
    const double value = strtod_l(text.c_str(), nullptr, c_locale());
    if (!std::isfinite(value) || value <= lowest_level) return std::nullopt;
    return value;
}

SessionStatistics session_statistics(const std::vector<double>& db_a, const std::vector<double>& db_c) {
    SessionStatistics stats;
    if (db_a.empty()) return stats;
    stats.avg_db_a = mean_level(db_a);
    stats.max_db_a = max_level(db_a);
    if (!db_c.empty()) {
        stats.avg_db_c = mean_level(db_c);
        stats.max_db_c = max_level(db_c);
    }
    return stats;
}

Result<SessionPdfData> get_session_pdf_data(const std::string& session_folder) {
    const fs::path folder(session_folder);
    auto text = read_whole_text_file(folder / records::session_data_file_name);
    if (!text.ok()) return fail("Failed to read session_data.json: " + text.error().message);
    auto parsed = records::deserialize_unified_session_data(text.value());
    if (!parsed.ok()) return fail("Failed to parse session_data.json: " + parsed.error().message);
    records::UnifiedSessionData data = std::move(parsed).value();

    const int fd = ::open((folder / records::data_file_name).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return fail("Failed to open CSV: " + os_error_text(errno));
    LineReader lines(fd);
    // The columns as the header names them: a file whose columns stand in
    // another order gives the same figures.
    session::DataColumnPositions columns;
    std::vector<double> db_a, db_c;
    for (std::size_t number = 1;; ++number) {
        auto line = lines.next();
        if (!line.ok()) {
            if (number <= session::head_line_count) continue;  // the head is skipped whatever it holds
            return fail("Failed to read CSV line: " + line.error().message);
        }
        if (!line.value()) break;
        if (number == session::head_line_count) columns = session::DataColumnPositions(*line.value());
        if (number <= session::head_line_count || is_blank(*line.value())) continue;

        const auto cells = session::split_cells(*line.value());
        const auto a_cell = columns.cell(cells, session::DataColumn::db_a);
        const auto c_cell = columns.cell(cells, session::DataColumn::db_c);
        if (!a_cell || !c_cell) continue;
        if (auto a = level_cell(*a_cell)) db_a.push_back(*a);
        if (auto c = level_cell(*c_cell)) db_c.push_back(*c);
    }

    SessionPdfData out;
    out.name = std::move(data.session.name);
    out.start_time = std::move(data.session.start_time);
    out.end_time = std::move(data.session.end_time);
    out.duration_secs = data.session.duration_secs;
    out.folder_path = std::move(data.session.folder_path);
    out.data_points = data.data_point_count;
    out.config = std::move(data.session.config);
    out.overflow_events = std::move(data.overflow_events);
    for (records::WavFileInfo& clip : data.wav_files) {
        // A clip recorded at another rate than 48 kHz is as long as its own
        // header says, not as its sample count at 48 kHz would be.
        const std::optional<std::uint32_t> rate = clip_sample_rate(folder, clip.filename);
        out.wav_files.push_back({std::move(clip.filename), clip.sample_count, clip.channels, std::move(clip.start_time),
                                 std::move(clip.overflow_event_indices), rate});
    }
    out.statistics = session_statistics(db_a, db_c);
    out.overflow_times = data.overflow_times;
    out.octave_offsets_a = data.octave_offsets_a;
    out.octave_offsets_c = data.octave_offsets_c;
    out.blinking_offset_a = data.blinking_offset_a;
    out.blinking_offset_c = data.blinking_offset_c;
    out.venue_name = std::move(data.venue_name);
    out.room_name = std::move(data.room_name);
    out.stream_invalid_seconds = data.stream_invalid_seconds;
    out.stream_validity_events = std::move(data.stream_validity_events);
    out.calibration_factor = data.calibration_factor;
    return out;
}

}  // namespace tarvo::commands
