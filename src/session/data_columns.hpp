// The data file's columns (session_data.csv): their names, their order, and
// how each cell is written from an analysed second and read back. The file
// starts with three head lines (venue, room, the column names) and holds one
// row per analysed second after them. Readers find each column by its name
// in the header, so a file whose columns stand in another order reads the
// same. A new column is one DataColumn, its entry in `data_columns` and its
// case in the writer.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "src/records/session_data.hpp"
#include "src/records/stream_events.hpp"

namespace tarvo::session {

enum class DataColumn : std::uint8_t {
    date,
    time,
    level_63hz,
    level_125hz,
    level_250hz,
    level_500hz,
    level_1khz,
    level_2khz,
    level_4khz,
    level_8khz,
    db_a,
    db_c,
    seconds_63hz,
    seconds_125hz,
    seconds_250hz,
    seconds_500hz,
    seconds_1khz,
    seconds_2khz,
    seconds_4khz,
    seconds_8khz,
    seconds_db_a,
    seconds_db_c,
    seconds_blinking_db_a,
    seconds_blinking_db_c,
    stream_valid,
};

struct DataColumnName {
    DataColumn column;
    std::string_view name;
};

// Every column, in the order written.
inline constexpr std::array<DataColumnName, 25> data_columns{{
    {DataColumn::date, "date"},
    {DataColumn::time, "time"},
    {DataColumn::level_63hz, "63Hz"},
    {DataColumn::level_125hz, "125Hz"},
    {DataColumn::level_250hz, "250Hz"},
    {DataColumn::level_500hz, "500Hz"},
    {DataColumn::level_1khz, "1kHz"},
    {DataColumn::level_2khz, "2kHz"},
    {DataColumn::level_4khz, "4kHz"},
    {DataColumn::level_8khz, "8kHz"},
    {DataColumn::db_a, "dBA"},
    {DataColumn::db_c, "dBC"},
    {DataColumn::seconds_63hz, "overflow_63Hz(sec)"},
    {DataColumn::seconds_125hz, "overflow_125Hz(sec)"},
    {DataColumn::seconds_250hz, "overflow_250Hz(sec)"},
    {DataColumn::seconds_500hz, "overflow_500Hz(sec)"},
    {DataColumn::seconds_1khz, "overflow_1kHz(sec)"},
    {DataColumn::seconds_2khz, "overflow_2kHz(sec)"},
    {DataColumn::seconds_4khz, "overflow_4kHz(sec)"},
    {DataColumn::seconds_8khz, "overflow_8kHz(sec)"},
    {DataColumn::seconds_db_a, "overflow_dBA(sec)"},
    {DataColumn::seconds_db_c, "overflow_dBC(sec)"},
    {DataColumn::seconds_blinking_db_a, "blinking_overflow_dBA(sec)"},
    {DataColumn::seconds_blinking_db_c, "blinking_overflow_dBC(sec)"},
    {DataColumn::stream_valid, "stream_valid"},
}};

// The level columns: the bands 63 Hz to 8 kHz, dB(A), dB(C). A band's level
// is always written ("-inf" at the floor); dB(A) and dB(C) stay empty
// without a calibration.
inline constexpr std::array<DataColumn, 10> level_columns{
    DataColumn::level_63hz, DataColumn::level_125hz, DataColumn::level_250hz, DataColumn::level_500hz,
    DataColumn::level_1khz, DataColumn::level_2khz,  DataColumn::level_4khz,  DataColumn::level_8khz,
    DataColumn::db_a,       DataColumn::db_c};

// The seconds over each limit so far: the bands, dB(A), dB(C), blinking dB(A)
// and blinking dB(C).
inline constexpr std::array<DataColumn, 12> seconds_columns{
    DataColumn::seconds_63hz,  DataColumn::seconds_125hz,         DataColumn::seconds_250hz,
    DataColumn::seconds_500hz, DataColumn::seconds_1khz,          DataColumn::seconds_2khz,
    DataColumn::seconds_4khz,  DataColumn::seconds_8khz,          DataColumn::seconds_db_a,
    DataColumn::seconds_db_c,  DataColumn::seconds_blinking_db_a, DataColumn::seconds_blinking_db_c};

namespace detail {
constexpr std::size_t header_size() {
    std::size_t size = 0;
    for (const auto& c : data_columns) size += c.name.size() + 1;  // and its comma, the last one's line feed
    return size;
}
inline constexpr auto header_chars = [] {
    std::array<char, header_size()> text{};
    std::size_t at = 0;
    for (const auto& c : data_columns) {
        for (char ch : c.name) text[at++] = ch;
        text[at++] = ',';
    }
    text[at - 1] = '\n';
    return text;
}();
}  // namespace detail

// The third head line: the names of `data_columns`, in order, and a line feed.
inline constexpr std::string_view data_file_header{detail::header_chars.data(), detail::header_chars.size()};

// The head lines before the rows: venue, room, the column names.
inline constexpr std::size_t head_line_count = 3;
inline constexpr std::string_view venue_key = "venue";
inline constexpr std::string_view room_key = "room";

// "venue," or "room," and the name, whose control characters (line breaks)
// become blanks.
std::string metadata_line(std::string_view key, const std::string& value);
// The value of a head line written by metadata_line for `key`; none when the
// line is not that one.
std::optional<std::string> metadata_value(std::string_view line, std::string_view key);

// The data file's row for a frame (every column and a line feed). The date
// and time are local; a timestamp that is not RFC 3339 goes into the date
// column as it came, its commas and control characters made blanks.
std::string data_row_text(const records::AnalysisResult& frame, const records::OverflowTimesData& times,
                          bool stream_valid);

// A line's cells: the text between its commas.
std::vector<std::string_view> split_cells(std::string_view line);

// Where each column stands in a data file, from its header line.
class DataColumnPositions {
public:
    // From the header line (its line feed may be left off). A header that
    // names none of the columns (damaged, or not read) leaves the order
    // written; otherwise a column that the header does not name is absent.
    explicit DataColumnPositions(std::string_view header = data_file_header);

    // The cells of a whole row.
    std::size_t width() const { return width_; }
    // The cell of `column` among a row's cells; none when the column is
    // absent or the row is too short for it.
    std::optional<std::string_view> cell(const std::vector<std::string_view>& cells, DataColumn column) const;

private:
    std::array<std::optional<std::size_t>, data_columns.size()> at_{};
    std::size_t width_ = data_columns.size();
};

// The local date and time of a row as written ("2024-03-01", "14:05:09"):
// year, month, day, hour, minute, second; none for any other text.
std::optional<std::array<int, 6>> row_local_time(std::string_view date, std::string_view time);

// A level or a count of seconds as written: a decimal number with a point
// (whatever locale the toolkit set), or "-inf". None for anything else.
std::optional<double> number_cell(std::string_view cell);

}  // namespace tarvo::session
