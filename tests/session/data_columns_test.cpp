/*
 * Checks that the column table, the header line and the data rows agree with one another, and that
 * a reader finds its cells under whatever header a file carries. One test builds a row with
 * data_row_text, cuts it with split_cells and looks each cell up through DataColumnPositions, so
 * that writing and reading are held against each other. The others use hand-written headers and
 * head lines to fix what happens when a name is missing, moved or only similar.
 */
#include "src/session/data_columns.hpp"

#include <gtest/gtest.h>

#include "tests/session/session_fixture.hpp"
#include "tests/support/session_fixture.hpp"
#include "tests/support/time_zone.hpp"

namespace tarvo::session {
namespace {

// The header the writer puts in every data file is the table's names in the
// table's order, and the same bytes that files written before hold.
TEST(DataColumns, TheWrittenHeaderIsTheTable) {
    EXPECT_EQ(data_file_header, std::string(test::csv_header) + "\n");
    // The closing line feed is cut off first, so that it cannot end up as part of the last name.
    std::string header(data_file_header.substr(0, data_file_header.size() - 1));
    const auto names = split_cells(header);
    // Stops here on a mismatch, because the loop below indexes the table by the position of a
    // name.
    ASSERT_EQ(names.size(), data_columns.size());
    for (std::size_t i = 0; i < names.size(); ++i) EXPECT_EQ(names[i], data_columns[i].name) << i;
}

// Every cell the writer puts in a row is read back from its column.
TEST(DataColumns, EachCellReadsBackFromItsColumn) {
    // A row holds local time. With the zone pinned to UTC, the stamp's 13:05:09 is also the time
    // expected in the cell.
    test::ScopedTimeZone zone("UTC0");
    audio::AnalysisResult frame = test::frame_at("2024-03-01T13:05:09+00:00", 75.25, 80.5);
    // Each band gets a level of its own, and below each counter its own seconds, so two swapped
    // columns cannot pass unnoticed.
    for (std::size_t band = 0; band < frame.db_per_band.size(); ++band) frame.db_per_band[band] = 40.0 + band;
    OverflowTimesData times;
    for (std::size_t band = 0; band < times.per_band.size(); ++band) times.per_band[band] = 100.0 + band;
    times.db_a = 1.0;
    times.db_c = 2.0;
    times.blinking_db_a = 3.0;
    times.blinking_db_c = 4.0;
    std::string row = data_row_text(frame, times, false);
    ASSERT_TRUE(row.ends_with('\n'));
    row.pop_back();
    const auto cells = split_cells(row);
    const DataColumnPositions columns(data_file_header);
    ASSERT_EQ(cells.size(), columns.width());

    EXPECT_EQ(columns.cell(cells, DataColumn::date), "2024-03-01");
    EXPECT_EQ(columns.cell(cells, DataColumn::time), "13:05:09");
    // The two texts become six numbers. A month of one digit or an empty time gives no result
    // instead of a guess.
    EXPECT_EQ(row_local_time(*columns.cell(cells, DataColumn::date), *columns.cell(cells, DataColumn::time)),
              (std::array<int, 6>{2024, 3, 1, 13, 5, 9}));
    EXPECT_EQ(row_local_time("2024-3-01", "13:05:09"), std::nullopt);
    EXPECT_EQ(row_local_time("2024-03-01", ""), std::nullopt);
    // Bands 1 to 8 and then dB(A) and dB(C): band 1 was set to 40 + 1 = 41. Bands 0 and 9 are not
    // among the level columns.
    const double levels[] = {41, 42, 43, 44, 45, 46, 47, 48, 75.25, 80.5};
    for (std::size_t i = 0; i < level_columns.size(); ++i) {
        EXPECT_EQ(number_cell(columns.cell(cells, level_columns[i]).value()), levels[i]) << i;
    }
    const double seconds[] = {101, 102, 103, 104, 105, 106, 107, 108, 1, 2, 3, 4};
    for (std::size_t i = 0; i < seconds_columns.size(); ++i) {
        EXPECT_EQ(number_cell(columns.cell(cells, seconds_columns[i]).value()), seconds[i]) << i;
    }
    EXPECT_EQ(columns.cell(cells, DataColumn::stream_valid), "0");
}

TEST(DataColumns, PositionsComeFromTheHeaderNames) {
    const std::vector<std::string_view> cells{"a", "b", "c", "d"};
    struct Case {
        const char* name;
        std::string header;
        std::optional<std::string_view> db_a, db_c, date;
        std::size_t width;
    };
    // The expected letter tells the position found: in "dBC,date,dBA,x" the third name is dBA, so
    // its cell is "c". The width 25 is that of the written order: date, time, 10 levels, 12
    // counters of seconds and the stream's validity.
    const Case cases[] = {
        {"another order", "dBC,date,dBA,x", "c", "a", "b", 4},
        {"a column the header does not name is absent", "date,dBA,time,63Hz", "b", std::nullopt, "a", 4},
        {"a carriage return after the names", "dBA,dBC,date\r", "a", "b", "c", 3},
        {"a header that names none is taken as written", "venue,Hall", std::nullopt, std::nullopt, "a", 25},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const DataColumnPositions columns(c.header);
        EXPECT_EQ(columns.cell(cells, DataColumn::db_a), c.db_a);
        EXPECT_EQ(columns.cell(cells, DataColumn::db_c), c.db_c);
        EXPECT_EQ(columns.cell(cells, DataColumn::date), c.date);
        EXPECT_EQ(columns.width(), c.width);
    }
    // Written order: a row too short for a column has no cell there.
    EXPECT_EQ(DataColumnPositions().cell(cells, DataColumn::time), "b");
    EXPECT_EQ(DataColumnPositions().cell(cells, DataColumn::db_a), std::nullopt);
}

TEST(DataColumns, HeadLinesReadBack) {
    std::string line = metadata_line(venue_key, "Hall, east");
    line.pop_back();  // its line feed
    EXPECT_EQ(metadata_value(line, venue_key), "Hall, east");
    EXPECT_EQ(metadata_value("venue,Hall", venue_key), "Hall");
    // An empty value is still a value; only another key gives none. The key has to match as a
    // whole, so "venues" does not pass for "venue".
    EXPECT_EQ(metadata_value("venue,", venue_key), "");
    EXPECT_EQ(metadata_value("venues,Hall", venue_key), std::nullopt);
    EXPECT_EQ(metadata_value("room,Main", venue_key), std::nullopt);
}

}  // namespace
}  // namespace tarvo::session
