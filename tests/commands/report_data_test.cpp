/*
 * Reads session folders through get_session_pdf_data(), directly or as a command, and checks the
 * record, its JSON text, the level figures and the error messages. Several tests call
 * make_session_folder() for a complete folder and then overwrite session_data.json or
 * session_data.csv with the case they need, so the change has to come after that call. The JSON
 * file supplies the stored record, while averages and maxima come from the CSV rows. One test lets
 * the session commands write the folder instead, and level_cell() is tested without a folder.
 */
#include "src/commands/pdf/report_data.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "src/commands/states.hpp"
#include "src/session/frame.hpp"
#include "tests/support/command_call.hpp"
#include "tests/support/event_recorder.hpp"
#include "tests/support/session_fixture.hpp"
#include "tests/support/temp_home.hpp"

namespace tarvo::commands {
namespace {

namespace fs = std::filesystem;
using test::csv_row;

class ReportData : public ::testing::Test {
protected:
    fs::path folder(const std::string& name = "session") const { return home.root() / name; }
    test::TempHome home;
};

TEST_F(ReportData, AnswerIsTheFlatRecordWithStatisticsInKeyOrder) {
    const fs::path f = test::make_session_folder(folder());
    // The registry stays empty: this command needs nothing but the folder named in its arguments.
    // That path is pasted into the JSON unescaped, so it must not contain quotes or backslashes.
    auto states = std::make_shared<host::StateRegistry>();
    auto answer = test::call_command(
        states, [](host::Emission) {}, "get_session_pdf_data", R"({"sessionFolder":")" + f.string() + R"("})");
    ASSERT_TRUE(answer.resolved) << answer.json;
    // Compact: no line breaks, nothing after a colon.
    EXPECT_EQ(answer.json.find('\n'), std::string::npos);
    EXPECT_EQ(answer.json.find("\": "), std::string::npos);

    const json::Value v = json::parse(answer.json).value();
    std::vector<std::string> keys;
    for (const auto& m : v.as_object()) keys.push_back(m.key);
    EXPECT_EQ(keys, (std::vector<std::string>{"name",
                                              "start_time",
                                              "end_time",
                                              "duration_secs",
                                              "folder_path",
                                              "data_points",
                                              "config",
                                              "overflow_events",
                                              "wav_files",
                                              "statistics",
                                              "overflow_times",
                                              "octave_offsets_a",
                                              "octave_offsets_c",
                                              "blinking_offset_a",
                                              "blinking_offset_c",
                                              "venue_name",
                                              "room_name",
                                              "stream_invalid_seconds",
                                              "stream_validity_events",
                                              "calibration_factor"}));
    // Two rows: dB(A) 60 and 70, dB(C) 70 and 80.
    EXPECT_NE(answer.json.find(R"("statistics":{"avg_db_a":67.40362689494245,"avg_db_c":77.40362689494245,)"
                               R"("max_db_a":70.0,"max_db_c":80.0})"),
              std::string::npos)
        << answer.json;
    // The config is nested as exactly the text its own serializer gives; the comma shows that
    // another key follows.
    EXPECT_NE(
        answer.json.find(R"("config":)" + records::serialize_session_config(records::default_session_config()) + ","),
        std::string::npos);
    // The stored count, not the two rows; an open overflow without its end keys.
    EXPECT_NE(answer.json.find(R"("data_points":3600,)"), std::string::npos);
    // The brace right after limit is what proves that the end keys are left out, not written as
    // null.
    EXPECT_NE(answer.json.find(R"({"timestamp":"2026-03-01T18:40:00+00:00","overflow_type":"band_3","value":101.0,)"
                               R"("limit":100.0})"),
              std::string::npos);
    EXPECT_NE(answer.json.find(R"("venue_name":"Hall","room_name":"Main","stream_invalid_seconds":4,)"),
              std::string::npos);
    EXPECT_NE(answer.json.find(R"("calibration_factor":1.25})"), std::string::npos);
}

// A recording made by the session commands, its seconds handed in as the
// page hands them on.
TEST_F(ReportData, ReportOfARecordingMadeByTheSessionCommands) {
    auto states = std::make_shared<host::StateRegistry>();
    auto stream = std::make_shared<AudioStreamState>(audio::new_audio_stream_state());
    // A running stream without a device: the seconds come from the test.
    stream->lock()->cells->flags.begin();
    stream->lock()->analyzer = std::make_shared<Managed<audio::Analyzer>>(audio::Analyzer(48000.0));
    states->manage(stream);
    states->manage(std::make_shared<SessionManagerState>());
    states->manage(std::make_shared<CalibrationManagerState>(new_calibration_manager().value()));
    auto config = std::make_shared<AppConfigState>();
    config->lock()->output_path = (home.root() / "sessions").string();
    // The venue is set only here, so finding it in the report shows that it went from the app
    // config through the recording into the stored session.
    config->lock()->venue_name = "Hall";
    states->manage(config);
    test::EventRecorder recorder;
    // Returns the answer so that callers can read its JSON. The check is EXPECT_TRUE because the
    // ASSERT macros return without a value and do not compile in a function that returns one.
    auto call = [&](const std::string& name, const std::string& args = "{}") {
        auto a = test::call_command(states, recorder.sink(), name, args);
        EXPECT_TRUE(a.resolved) << name << ": " << a.json;
        return a;
    };
    call("init_background_session");
    const std::string folder = json::parse(call("start_recording", R"({"name":"Gig"})").json).value().as_string();
    // These texts go into the JSON without quotes, so "null" becomes a real null, a second without
    // that level. Each of the two levels is absent once, in different rows.
    const char* levels[][2] = {{"60", "70"}, {"70", "null"}, {"null", "80"}, {"80", "90"}};
    int second = 0;
    for (const auto& l : levels) {
        // Counts the timestamps up from 18:00:00 to 18:00:03. The leading 0 of the seconds is
        // fixed text, so more than ten rows would break the time.
        states->get<SessionManagerState>()->lock()->process_frame(
            json::from_json_text<records::AnalysisResult>(
                std::string(R"({"timestamp":"2026-03-01T18:00:0)") + std::to_string(second++) +
                R"(+00:00","db_per_band":[0,0,0,0,0,0,0,0,0,0],)" + R"("db_a":)" + l[0] + R"(,"db_c":)" + l[1] + "}")
                .value());
    }
    call("stop_recording");

    auto data = get_session_pdf_data(folder);
    ASSERT_TRUE(data.ok()) << data.error().message;
    EXPECT_EQ(data.value().name, std::optional<std::string>("Gig"));
    EXPECT_EQ(data.value().folder_path, fs::path(folder));
    EXPECT_EQ(data.value().data_points, 4u);
    EXPECT_EQ(data.value().venue_name, "Hall");
    const SessionStatistics& s = data.value().statistics;
    // The mean is taken over energies, not decibels, and the null second is left out of the
    // divisor: 60, 70 and 80 give 10 * log10(3.7e7), about 75.68, where a plain mean would give
    // 70. The dB(C) value 80 counts although its row has no dB(A).
    EXPECT_DOUBLE_EQ(s.avg_db_a.value(), 10.0 * std::log10((1e6 + 1e7 + 1e8) / 3.0));
    EXPECT_DOUBLE_EQ(s.avg_db_c.value(), 10.0 * std::log10((1e7 + 1e8 + 1e9) / 3.0));
    EXPECT_EQ(s.max_db_a, 80.0);
    EXPECT_EQ(s.max_db_c, 90.0);
}

TEST_F(ReportData, StatisticsFromTheUsableCellsOnly) {
    struct Case {
        const char* name;
        std::vector<std::string> rows;
        // Given in the order average A, average C, maximum A, maximum C; {} means that there is no
        // figure.
        SessionStatistics expected;
    };
    // (1e6 + 1e7) / 2 is 5.5e6, which gives about 67.40 dB, not the plain mean 65.
    const double avg_60_70 = 10.0 * std::log10((1e6 + 1e7) / 2.0);
    // When no row has a usable dB(A), all four figures stay empty, even with good dB(C) cells; the
    // other way round, the dB(A) figures stand alone. In the last case the 90.0 sits in a row with
    // too few fields: counting it would raise the maximum from 60 to 90.
    const Case cases[] = {
        {"head lines only", {}, {}},
        {"uncalibrated: empty cells", {csv_row("", ""), csv_row("", "")}, {}},
        {"dB(A) without dB(C)", {csv_row("60.00", ""), csv_row("70.00", "-inf")}, {avg_60_70, {}, 70.0, {}}},
        {"dB(C) without dB(A)", {csv_row("", "60.00"), csv_row("-inf", "70.00")}, {}},
        {"-200 and -inf passed over, -199.99 counts",
         {csv_row("-200.00", "-inf"), csv_row("-199.99", "-199.99")},
         {-199.99, -199.99, -199.99, -199.99}},
        {"row of 11 fields, blank line",
         {"a,b,c,d,e,f,g,h,i,j,90.0", "   ", csv_row("60.00", "60.00"), ""},
         {60.0, 60.0, 60.0, 60.0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The case name also names the folder, so names must differ and hold no slash. No clips
        // are made, as the figures come from the rows.
        const fs::path f = test::make_session_folder(folder(c.name), {.rows = c.rows, .clips = {}});
        auto data = get_session_pdf_data(f.string());
        ASSERT_TRUE(data.ok()) << data.error().message;
        const SessionStatistics& s = data.value().statistics;
        // Two absent values match, one absent value does not. The tolerance is needed because a
        // level turned into energy and back by a logarithm can differ in its last digits.
        auto near = [](std::optional<double> a, std::optional<double> b) {
            return a.has_value() == b.has_value() && (!a || std::abs(*a - *b) < 1e-9);
        };
        EXPECT_TRUE(near(s.avg_db_a, c.expected.avg_db_a)) << s.avg_db_a.value_or(-1);
        EXPECT_TRUE(near(s.avg_db_c, c.expected.avg_db_c)) << s.avg_db_c.value_or(-1);
        EXPECT_TRUE(near(s.max_db_a, c.expected.max_db_a));
        EXPECT_TRUE(near(s.max_db_c, c.expected.max_db_c));
    }
}

TEST_F(ReportData, CrLfLinesReadLikeLfLines) {
    const std::vector<std::string> rows{csv_row("60.00", "61.00"), csv_row("70.00", "71.00")};
    const fs::path lf = test::make_session_folder(folder("lf"), {.rows = rows, .clips = {}});
    const fs::path crlf = test::make_session_folder(folder("crlf"), {.rows = rows, .clips = {}});
    std::string text = test::csv_text(rows), converted;
    // Every line end is changed, that of the header too. A carriage return left on a line would
    // cling to its last field and spoil a column name or a value.
    for (char ch : text) converted += ch == '\n' ? std::string("\r\n") : std::string(1, ch);
    test::write_file(crlf / "session_data.csv", converted);
    EXPECT_EQ(get_session_pdf_data(crlf.string()).value().statistics,
              get_session_pdf_data(lf.string()).value().statistics);
}

// The columns are found by the names in the header: a file whose columns
// stand in another order gives the same figures, never those of a neighbour.
TEST_F(ReportData, ColumnsInAnotherOrderGiveTheSameFigures) {
    // All four levels differ, so a figure taken from the other level's column shows up as a wrong
    // number.
    const std::vector<std::string> rows{csv_row("60.00", "75.00", 0), csv_row("70.00", "81.00", 1)};
    const fs::path written = test::make_session_folder(folder("written"), {.rows = rows, .clips = {}});
    const SessionStatistics expected = get_session_pdf_data(written.string()).value().statistics;
    // Fixed numbers for the unmoved file: without them, an error shared by both readings would
    // pass as equal.
    ASSERT_EQ(expected.max_db_a, 70.0);
    ASSERT_EQ(expected.max_db_c, 81.0);
    const std::pair<const char*, const char*> swaps[] = {{"dBA", "dBC"}, {"dBA", "63Hz"}, {"dBC", "stream_valid"}};
    for (const auto& [first, second] : swaps) {
        SCOPED_TRACE(std::string(first) + " <-> " + second);
        const fs::path moved =
            test::make_session_folder(folder(std::string("moved ") + first + second), {.rows = rows, .clips = {}});
        test::write_file(moved / "session_data.csv", test::swap_csv_columns(test::csv_text(rows), first, second));
        EXPECT_EQ(get_session_pdf_data(moved.string()).value().statistics, expected);
    }
}

TEST(ReportLevelCell, DecimalNumbersAboveMinus200Only) {
    struct Case {
        const char* cell;
        std::optional<double> level;
    };
    // The whole cell has to be a number. A leading plus, an exponent or a bare point at either end
    // is accepted; spaces, units, hexadecimal and doubled signs are not. 1e400 is too large for a
    // double and gives no level, and -200.00 gives none because the limit itself is excluded.
    const Case cases[] = {
        {"65.25", 65.25}, {"+65", 65.0}, {"6.5e1", 65.0}, {"-199.99", -199.99}, {".5", 0.5}, {"5.", 5.0},
        {"-200.00", {}},  {"-inf", {}},  {"inf", {}},     {"nan", {}},          {"", {}},    {" 65", {}},
        {"65 ", {}},      {"65dB", {}},  {"1e400", {}},   {"0x10", {}},         {"+-5", {}}, {"e5", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(level_cell(c.cell), c.level) << '"' << c.cell << '"';
}

// The report tells a clip's length by the rate its own header states: a
// device at 44.1 kHz made it, not one at 48 kHz. A clip that cannot be read,
// or a name that leads out of the folder or to a pipe, has no rate.
TEST_F(ReportData, EachClipCarriesTheRateItsOwnHeaderStates) {
    const fs::path f = test::make_session_folder(folder(), {.clips = {}});
    records::UnifiedSessionData d = test::session_data(f);
    d.wav_files.clear();
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> make;
        std::optional<std::uint32_t> rate;
    };
    const auto clip_at = [](std::uint32_t rate) {
        return [rate](const fs::path& p) { test::write_wav(p, 2, rate, 100, [](auto, unsigned) { return 0.1f; }); };
    };
    // The pipe has no writer, so a plain open for reading would block; the reader has to turn it
    // down without waiting. The last case writes a real clip one level above the folder, so its
    // missing rate is due to the name and not to an absent file.
    const Case cases[] = {
        {"at_44100.wav", clip_at(44100), 44100},
        {"at_48000.wav", clip_at(48000), 48000},
        {"at_96000.wav", clip_at(96000), 96000},
        {"missing.wav", [](const fs::path&) {}, std::nullopt},
        {"not_a_clip.wav", [](const fs::path& p) { test::write_file(p, "RIFF"); }, std::nullopt},
        {"pipe.wav", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, std::nullopt},
        {"../outside.wav", clip_at(44100), std::nullopt},
    };
    for (const Case& c : cases) {
        c.make(f / c.name);
        // All records store the same count, so the differing rates cannot come from the record.
        // 2116800 samples in 2 channels last 24 s at 44100 Hz but 22.05 s at 48000 Hz, which is
        // why the rate matters.
        d.wav_files.push_back({c.name, 44100 * 2 * 24, 2, "2026-03-01T18:10:00+00:00", {0}});
    }
    test::write_file(f / "session_data.json", records::serialize_unified_session_data(d).value());

    auto data = get_session_pdf_data(f.string());
    ASSERT_TRUE(data.ok()) << data.error().message;
    // Clips without a rate stay in the list. The assertion also guards the indexing below.
    ASSERT_EQ(data.value().wav_files.size(), std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const ReportClip& clip = data.value().wav_files[i];
        EXPECT_EQ(clip.sample_rate, cases[i].rate) << cases[i].name;
        // The stored record is handed on as it is.
        EXPECT_EQ(clip.filename, cases[i].name);
        EXPECT_EQ(clip.sample_count, 44100u * 2 * 24);
        EXPECT_EQ(clip.channels, 2u);
        EXPECT_EQ(clip.overflow_event_indices, std::vector<std::uint64_t>{0});
    }
    const std::string answer = json::to_json(data.value());
    EXPECT_NE(
        answer.find(R"({"filename":"at_44100.wav","sample_count":2116800,"channels":2,)"
                    R"("start_time":"2026-03-01T18:10:00+00:00","overflow_event_indices":[0],"sample_rate":44100})"),
        std::string::npos)
        << answer;
    EXPECT_NE(answer.find(R"("filename":"missing.wav",)"), std::string::npos);
    EXPECT_NE(answer.find(R"("overflow_event_indices":[0],"sample_rate":null})"), std::string::npos) << answer;
}

TEST_F(ReportData, MissingOptionalKeysTakeTheirDefaults) {
    const fs::path f = test::make_session_folder(folder(), {.clips = {}});
    // folder_path names a place other than the folder being read: the report hands the stored path
    // on, while the files are taken from the argument.
    test::write_file(f / "session_data.json",
                     R"({"session":{"start_time":"2026-03-01T18:00:00+00:00","folder_path":"/elsewhere/s",)"
                     R"("config":{"time_ranges":[]},"duration_secs":5},"overflow_events":[],"wav_files":[],)"
                     R"("overflow_times":{"per_band":[0,0,0,0,0,0,0,0,0,0],"db_a":0,"db_c":0,"blinking_db_a":0,)"
                     R"("blinking_db_c":0},"octave_offsets_a":[0,0,0,0,0,0,0,0,0,0],)"
                     R"("octave_offsets_c":[0,0,0,0,0,0,0,0,0,0],"data_point_count":9})");
    const std::string answer = json::to_json(get_session_pdf_data(f.string()).value());
    // rfind with position 0 tests for a prefix. duration_secs is stored as 5 and comes out as 5.0,
    // and data_point_count comes out as data_points.
    EXPECT_EQ(answer.rfind(R"({"name":null,"start_time":"2026-03-01T18:00:00+00:00","end_time":null,)"
                           R"("duration_secs":5.0,"folder_path":"/elsewhere/s","data_points":9,)",
                           0),
              0u)
        << answer;
    // Offsets default to 0.0, the names to empty text and the invalid seconds to 0, whereas the
    // calibration factor is null, so an absent factor can be told from a stored number.
    EXPECT_NE(answer.find(R"("blinking_offset_a":0.0,"blinking_offset_c":0.0,"venue_name":"","room_name":"",)"
                          R"("stream_invalid_seconds":0,"stream_validity_events":[],"calibration_factor":null})"),
              std::string::npos)
        << answer;
}

TEST_F(ReportData, ErrorTexts) {
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> damage;
        std::string error_start;
    };
    const Case cases[] = {
        {"no session data", [](const fs::path& f) { fs::remove(f / "session_data.json"); },
         "Failed to read session_data.json: No such file or directory (os error 2)"},
        {"session data not UTF-8", [](const fs::path& f) { test::write_file(f / "session_data.json", "{\"\xff\"}"); },
         "Failed to read session_data.json: stream did not contain valid UTF-8"},
        {"no data_point_count",
         [](const fs::path& f) {
             std::string t = test::read_file(f / "session_data.json");
             // Relies on the two-space layout of the stored file. If the line were not found, at
             // would be npos and erase() would throw instead of leaving the file whole.
             const auto at = t.find("  \"data_point_count\": 3600,\n");
             t.erase(at, std::string("  \"data_point_count\": 3600,\n").size());
             test::write_file(f / "session_data.json", t);
         },
         "Failed to parse session_data.json: missing field `data_point_count`"},
        {"nine offsets",
         [](const fs::path& f) {
             auto d = test::session_data(f);
             std::string t = records::serialize_unified_session_data(d).value();
             // Takes out the first of ten offsets, leaving nine. The key and its opening bracket
             // are part of the search, since 0.5 alone might match elsewhere; erasing starts after
             // them.
             const auto at = t.find("\"octave_offsets_a\": [\n    0.5,\n");
             t.erase(at + std::string("\"octave_offsets_a\": [\n").size(), std::string("    0.5,\n").size());
             test::write_file(f / "session_data.json", t);
         },
         "Failed to parse session_data.json: invalid length 9, expected an array of length 10"},
        {"trailing text",
         [](const fs::path& f) {
             test::write_file(f / "session_data.json", test::read_file(f / "session_data.json") + " x");
         },
         "Failed to parse session_data.json: trailing characters"},
        {"no data file", [](const fs::path& f) { fs::remove(f / "session_data.csv"); },
         "Failed to open CSV: No such file or directory (os error 2)"},
        {"data row not UTF-8",
         [](const fs::path& f) { test::write_file(f / "session_data.csv", test::csv_text({"2026,\xff"})); },
         "Failed to read CSV line: stream did not contain valid UTF-8"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path f = test::make_session_folder(folder(c.name), {.clips = {}});
        c.damage(f);
        auto data = get_session_pdf_data(f.string());
        ASSERT_FALSE(data.ok());
        EXPECT_EQ(data.error().message.rfind(c.error_start, 0), 0u) << data.error().message;
    }
    // A head line that is not UTF-8 is skipped like any head line.
    const fs::path f = test::make_session_folder(folder("head"), {.clips = {}});
    // The bad byte stands above the column header here, whereas the last case has it in a data
    // row, where it is an error. The figure 60.0 shows that reading went on past it.
    test::write_file(f / "session_data.csv",
                     "venue,\xff\nroom,\n" + std::string(test::csv_header) + "\n" + csv_row("60.00", "60.00") + "\n");
    EXPECT_EQ(get_session_pdf_data(f.string()).value().statistics.max_db_a, 60.0);
}

}  // namespace
}  // namespace tarvo::commands
