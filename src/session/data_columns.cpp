/*
 * Turns an analysed second into one comma-separated text row and reads such rows back. Writing
 * walks `data_columns` once and appends a cell per entry, so the order of a row lies in that table
 * alone. Reading goes the other way: a header line gives the positions, a row is split at its
 * commas, and a cell is looked up by its column, then parsed. No cell is quoted, so a comma inside
 * a cell would shift those after it.
 */
#include "src/session/data_columns.hpp"

#include <charconv>
#include <cmath>
#include <cstdio>

#include "platform/sys/rfc3339.hpp"
#include "platform/sys/utf8.hpp"
#include "src/records/session_folder.hpp"

namespace tarvo::session {

namespace {

// Each pattern must keep the shape of its format: what these formats write is what row_local_time
// reads back.
constexpr const char* date_format = "%Y-%m-%d";
constexpr std::string_view date_pattern = "dddd-dd-dd";
constexpr const char* time_format = "%H:%M:%S";
constexpr std::string_view time_pattern = "dd:dd:dd";

constexpr std::size_t index_of(DataColumn column) {
    return static_cast<std::size_t>(column);
}

void add_level(std::string& row, double level) {
    // NaN and the infinities share the text of the floor, so a level cell never holds "nan". A
    // level of -200.0 gives "-inf", while -199.999 still gives "-200.00".
    if (!std::isfinite(level) || level <= -200.0) {
        row += "-inf";
        return;
    }
    // The longest finite double has 309 digits before the point; with sign, point, decimals and
    // the final zero it still fits.
    char text[400];
    std::snprintf(text, sizeof text, "%.2f", level);
    row += text;
}

void add_seconds(std::string& row, double seconds) {
    char text[400];
    std::snprintf(text, sizeof text, "%.1f", seconds);
    row += text;
}

// The position of a band's column among level_columns or seconds_columns
// (0 for 63 Hz), counted from its first band column.
std::size_t band_index(DataColumn column, DataColumn first_band) {
    // Relies on the eight bands standing side by side in the enum, in the same order for levels
    // and seconds: seconds_1khz (16) less seconds_63hz (12) is 4.
    return index_of(column) - index_of(first_band);
}

struct RowSource {
    const records::AnalysisResult& frame;
    const records::OverflowTimesData& times;
    bool stream_valid;
    const Result<std::chrono::system_clock::time_point>& instant;
};

// A value that is absent appends nothing; the commas come from data_row_text, so the row keeps its
// number of cells.
void add_cell(std::string& row, DataColumn column, const RowSource& s) {
    switch (column) {
        case DataColumn::date:
            if (s.instant.ok()) {
                row += local_time_text(s.instant.value(), date_format);
            } else {
                for (char c : s.frame.timestamp) row += (c == ',' || is_control_byte(c)) ? ' ' : c;
            }
            return;
        case DataColumn::time:
            if (s.instant.ok()) row += local_time_text(s.instant.value(), time_format);
            return;
        case DataColumn::level_63hz:
        case DataColumn::level_125hz:
        case DataColumn::level_250hz:
        case DataColumn::level_500hz:
        case DataColumn::level_1khz:
        case DataColumn::level_2khz:
        case DataColumn::level_4khz:
        case DataColumn::level_8khz:
            // Entry 0 of the per-band values has no column, hence the 1 +: 1 kHz has band index 4
            // and reads entry 5.
            add_level(row, s.frame.db_per_band[1 + band_index(column, DataColumn::level_63hz)]);
            return;
        case DataColumn::db_a:
            if (s.frame.db_a) add_level(row, *s.frame.db_a);
            return;
        case DataColumn::db_c:
            if (s.frame.db_c) add_level(row, *s.frame.db_c);
            return;
        case DataColumn::seconds_63hz:
        case DataColumn::seconds_125hz:
        case DataColumn::seconds_250hz:
        case DataColumn::seconds_500hz:
        case DataColumn::seconds_1khz:
        case DataColumn::seconds_2khz:
        case DataColumn::seconds_4khz:
        case DataColumn::seconds_8khz:
            add_seconds(row, s.times.per_band[1 + band_index(column, DataColumn::seconds_63hz)]);
            return;
        case DataColumn::seconds_db_a:
            add_seconds(row, s.times.db_a);
            return;
        case DataColumn::seconds_db_c:
            add_seconds(row, s.times.db_c);
            return;
        case DataColumn::seconds_blinking_db_a:
            add_seconds(row, s.times.blinking_db_a);
            return;
        case DataColumn::seconds_blinking_db_c:
            add_seconds(row, s.times.blinking_db_c);
            return;
        case DataColumn::stream_valid:
            row += s.stream_valid ? '1' : '0';
            return;
    }
}

}  // namespace

std::string metadata_line(std::string_view key, const std::string& value) {
    std::string line(key);
    line += ',';
    // Commas may stay in the value, because metadata_value cuts only at the one right after the
    // key: "venue,Hall A, upstairs" gives back "Hall A, upstairs".
    for (char c : value) line += is_control_byte(c) ? ' ' : c;
    line += '\n';
    return line;
}

std::optional<std::string> metadata_value(std::string_view line, std::string_view key) {
    if (!line.starts_with(key) || line.substr(key.size(), 1) != ",") return std::nullopt;
    return std::string(line.substr(key.size() + 1));
}

std::string data_row_text(const records::AnalysisResult& frame, const records::OverflowTimesData& times,
                          bool stream_valid) {
    std::string row;
    row.reserve(192);
    // Parsed once, so that the date and the time cell come from the same instant.
    const auto instant = parse_rfc3339(frame.timestamp);
    const RowSource source{frame, times, stream_valid, instant};
    for (const DataColumnName& c : data_columns) {
        if (&c != &data_columns.front()) row += ',';
        add_cell(row, c.column, source);
    }
    row += '\n';
    return row;
}

// The cells are views into `line`, whose text must outlive them. An empty line gives one empty
// cell, and "a,,b" gives three.
std::vector<std::string_view> split_cells(std::string_view line) {
    std::vector<std::string_view> cells;
    for (;;) {
        const std::size_t comma = line.find(',');
        cells.push_back(line.substr(0, comma));
        if (comma == std::string_view::npos) return cells;
        line.remove_prefix(comma + 1);
    }
}

DataColumnPositions::DataColumnPositions(std::string_view header) {
    // The line feed has to go first, or a carriage return before it would stay and keep the last
    // name from matching.
    if (header.ends_with('\n')) header.remove_suffix(1);
    if (header.ends_with('\r')) header.remove_suffix(1);
    const std::vector<std::string_view> names = split_cells(header);
    bool named = false;
    for (const DataColumnName& c : data_columns) {
        for (std::size_t i = 0; i < names.size(); ++i) {
            // Names that are not known are passed over but still count in the positions and the
            // width. Of a name that stands twice, the first counts.
            if (names[i] != c.name) continue;
            at_[index_of(c.column)] = i;
            named = true;
            break;
        }
    }
    if (named) {
        width_ = names.size();
        return;
    }
    for (std::size_t i = 0; i < data_columns.size(); ++i) at_[index_of(data_columns[i].column)] = i;
}

std::optional<std::string_view> DataColumnPositions::cell(const std::vector<std::string_view>& cells,
                                                          DataColumn column) const {
    const auto& at = at_[index_of(column)];
    if (!at || *at >= cells.size()) return std::nullopt;
    return cells[*at];
}

std::optional<std::array<int, 6>> row_local_time(std::string_view date, std::string_view time) {
    const auto d = records::digit_fields(date, date_pattern);
    const auto t = records::digit_fields(time, time_pattern);
    if (!d || !t) return std::nullopt;
    return std::array<int, 6>{(*d)[0], (*d)[1], (*d)[2], (*t)[0], (*t)[1], (*t)[2]};
}

std::optional<double> number_cell(std::string_view cell) {
    double value = 0.0;
    const auto [end, error] = std::from_chars(cell.data(), cell.data() + cell.size(), value);
    // The whole cell must be used up: "12.5x" gives none, as does a leading blank or plus sign.
    // "-inf" reads as minus infinity.
    if (cell.empty() || error != std::errc() || end != cell.data() + cell.size()) return std::nullopt;
    return value;
}

}  // namespace tarvo::session
