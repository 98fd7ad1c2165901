#include "src/session/recording.hpp"
#include "src/session/recovery.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <regex>
#include <sstream>

#include "platform/sys/rfc3339.hpp"
#include "platform/sys/whole_file.hpp"
#include "src/session/frame.hpp"
#include "src/session/seconds_heard.hpp"
#include "src/session/session_sink.hpp"
#include "src/session/wav.hpp"
#include "tests/session/full_disk_sink.hpp"
#include "tests/session/manager_probe.hpp"
#include "tests/session/session_fixture.hpp"
#include "tests/session/stalling_sink.hpp"
#include "tests/support/file_text.hpp"
#include "tests/support/temp_home.hpp"
#include "tests/support/time_zone.hpp"
#include "tests/support/wait_until.hpp"

namespace tarvo::session {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::frame_at;

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

std::size_t fields_of(const std::string& line) {
    return std::count(line.begin(), line.end(), ',') + 1;
}

TEST(DataFile, RowsAreWrittenInTheLocalTimeWithFixedDecimals) {
    test::ScopedTimeZone zone("CET-1");  // one hour ahead of UTC all year
    records::AnalysisResult example = frame_at("2024-03-01T13:05:09+00:00", 75.456, std::nullopt);
    example.db_per_band = {30.0, 60.0, 61.5, 62.25, 63.4, 64.0, 65.0, 66.0, 67.0, 20.0};
    records::OverflowTimesData example_times;
    example_times.per_band[3] = 12.0;
    example_times.db_a = 3.0;

    records::AnalysisResult edges = frame_at("2024-01-15T23:30:00.750+00:00", -200.0, 110.0);
    edges.db_per_band = {0.0,    -200.0,       -199.994, 0.0,   std::numeric_limits<double>::infinity(),
                         -250.0, std::nan(""), 1e3,      0.005, 0.0};
    records::OverflowTimesData edge_times;
    edge_times.per_band = {9.0, 0.25, 1.0, 2.0, 3.0, 4.0, 5.0, 6.0, 7.0, 9.0};
    edge_times.blinking_db_c = 4321.0;

    struct Case {
        const char* name;
        records::AnalysisResult frame;
        records::OverflowTimesData times;
        bool valid;
        const char* row;
    };
    const Case cases[] = {
        {"the example row", example, example_times, true,
         "2024-03-01,14:05:09,60.00,61.50,62.25,63.40,64.00,65.00,66.00,67.00,75.46,,0.0,0.0,12.0,0.0,0.0,0.0,0.0,"
         "0.0,3.0,0.0,0.0,0.0,1\n"},
        {"floor, absent and odd levels past midnight", edges, edge_times, false,
         "2024-01-16,00:30:00,-inf,-199.99,0.00,-inf,-inf,-inf,1000.00,0.01,-inf,110.00,0.2,1.0,2.0,3.0,4.0,5.0,6.0,"
         "7.0,0.0,0.0,0.0,4321.0,0\n"},
        {"a timestamp that is not RFC 3339 keeps its text but never adds a column or a line",
         frame_at("soon, later\nand a\rhalf", 50.0, 50.0),
         {},
         true,
         "soon  later and a half,,50.00,50.00,50.00,50.00,50.00,50.00,50.00,50.00,50.00,50.00,0.0,0.0,0.0,0.0,0.0,0.0,"
         "0.0,0.0,0.0,0.0,0.0,0.0,1\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string row = data_row_text(c.frame, c.times, c.valid);
        EXPECT_EQ(row, c.row);
        EXPECT_EQ(fields_of(row), 25u);
    }
    EXPECT_EQ(data_file_header.size(), 319u);
    EXPECT_EQ(metadata_line("venue", "Hall\nA, east\r"), "venue,Hall A, east \n");
    EXPECT_EQ(metadata_line("room", ""), "room,\n");
}

TEST(SessionFolder, NameIsOneFolderThatToolsCanHandle) {
    test::ScopedTimeZone zone("CET-1");
    const auto start = test::utc("2024-03-01T13:05:09.600Z");
    std::string long_name(150, 'a');
    for (int i = 0; i < 100; ++i) long_name += "\xc3\xa9";  // é, two bytes each
    struct Case {
        const char* name;
        std::optional<std::string> session_name;
        unsigned attempt;
        std::string folder;
    };
    const Case cases[] = {
        {"no name", std::nullopt, 1, "2024-03-01_14-05-09"},
        {"a name", "Main hall", 1, "Main hall_2024-03-01_14-05-09"},
        {"separators", "a/b\\c:d*e?f\"g<h>i|j", 1, "a_b_c_d_e_f_g_h_i_j_2024-03-01_14-05-09"},
        {"control characters and NUL", std::string("line\nbreak\0nul\x7f", 15), 1,
         "line_break_nul__2024-03-01_14-05-09"},
        {"a later attempt", "Main hall", 3, "Main hall_2024-03-01_14-05-09_3"},
        {"a long name is cut between characters", long_name, 1,
         std::string(150, 'a') +
             [] {
                 std::string e;
                 for (int i = 0; i < 25; ++i) e += "\xc3\xa9";
                 return e;
             }() +
             "_2024-03-01_14-05-09"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(records::session_folder_name(c.session_name, start, c.attempt), c.folder);
    }
}

TEST(SessionFolder, NeverReusesAFolderThatExists) {
    test::TempHome home;
    const auto start = test::utc("2024-03-01T13:05:09Z");
    auto first = create_session_folder("Hall", {}, home.root(), start);
    auto second = create_session_folder("Hall", {}, home.root(), start);
    ASSERT_TRUE(first.ok() && second.ok());
    EXPECT_NE(first.value().folder_path, second.value().folder_path);
    EXPECT_EQ(second.value().folder_path.filename().string(), first.value().folder_path.filename().string() + "_2");
    EXPECT_EQ(first.value().name, std::optional<std::string>("Hall"));
    EXPECT_EQ(first.value().start_time, "2024-03-01T13:05:09+00:00");

    auto nowhere = create_session_folder("Hall", {}, home.root() / "missing", start);
    ASSERT_FALSE(nowhere.ok());
    EXPECT_EQ(nowhere.error().message, "Failed to create session folder: No such file or directory (os error 2)");
}

TEST(EventsToClips, EachClipTakesTheEventsFromItsStartToTheNext) {
    auto event = [](const char* ts) {
        return records::OverflowEvent{ts, "db_a", 1.0, 1.0, std::nullopt, std::nullopt};
    };
    const std::vector<records::OverflowEvent> events = {
        event("2024-03-01T10:00:01+00:00"), event("2024-03-01T10:00:05+00:00"), event("2024-03-01T10:00:12+00:00"),
        event("2024-03-01T10:00:20+00:00"), event("2024-03-01T10:00:20.5+00:00")};
    std::vector<records::WavFileInfo> clips(2);
    clips[0].start_time = "2024-03-01T11:00:05+01:00";
    // The frame's own stamp, where an event moved to the rows kept has its whole second.
    clips[1].start_time = "2024-03-01T10:00:20.634+00:00";
    map_events_to_clips(events, clips);
    EXPECT_EQ(clips[0].overflow_event_indices, (std::vector<std::uint64_t>{1, 2}));
    EXPECT_EQ(clips[1].overflow_event_indices, (std::vector<std::uint64_t>{3, 4}));
}

// A data file on a disk that fills up when the test says: while full it takes
// `budget` more bytes (a write cut short) and then refuses every write. Its
// syncs fail with `sync_error` while the test sets one. The data file's
// writer thread writes to it while the test changes it.
struct Disk {
    std::atomic<bool> full = false;
    std::atomic<std::size_t> budget = 0;
    std::atomic<int> syncs = 0;
    std::atomic<int> sync_error = 0;
};

class FillingSink final : public WavSink {
public:
    FillingSink(std::unique_ptr<WavSink> file, std::shared_ptr<Disk> disk)
        : file_(std::move(file)), disk_(std::move(disk)) {}
    int append(const std::byte* data, std::size_t size, std::size_t& written) noexcept override {
        const bool full = disk_->full;
        const std::size_t fits = full ? std::min(size, disk_->budget.load()) : size;
        if (full) disk_->budget -= fits;
        if (const int error = file_->append(data, fits, written)) return error;
        return fits < size ? ENOSPC : 0;
    }
    int write_at(std::uint64_t offset, const std::byte* data, std::size_t size) noexcept override {
        return file_->write_at(offset, data, size);
    }
    int truncate(std::uint64_t size) noexcept override { return file_->truncate(size); }
    int sync() noexcept override {
        ++disk_->syncs;
        if (const int error = disk_->sync_error) return error;
        return file_->sync();
    }
    bool reachable_as(const fs::path& path) const noexcept override { return file_->reachable_as(path); }

private:
    std::unique_ptr<WavSink> file_;
    std::shared_ptr<Disk> disk_;
};

// A row the file cannot take whole is refused, and what of it got there is
// cut off again: the file only ever ends with a whole row, and the next row
// goes on from there once there is room.
TEST(LineFile, ARowCutShortIsRefusedWhole) {
    test::TempHome home;
    const std::string first = "first,row\n";
    const std::string second = "second,row\n";  // 11 bytes
    for (std::size_t budget : {0, 1, 10, 11, 12}) {
        SCOPED_TRACE(budget);
        auto disk = std::make_shared<Disk>();
        const fs::path path = home.root() / ("data" + std::to_string(budget) + ".csv");
        auto created = create_new_file(path);
        ASSERT_TRUE(created.ok());
        LineFile file(std::make_unique<FillingSink>(std::move(created).value(), disk));
        ASSERT_TRUE(file.append(first).ok());
        disk->full = true;
        disk->budget = budget;
        const bool fits = budget >= second.size();
        EXPECT_EQ(file.append(second).ok(), fits);
        EXPECT_EQ(test::read_file(path), fits ? first + second : first);
        disk->full = false;
        ASSERT_TRUE(file.append("third,row\n").ok());
        EXPECT_EQ(test::read_file(path), first + (fits ? second : "") + "third,row\n");
    }
}

class Recording : public ::testing::Test {
protected:
    Recording() {
        clock->wall = test::utc("2024-03-01T13:05:09Z");
        state = std::make_shared<Managed<SessionManager>>(new_session_manager(test::manual_io(clock)));
        fs::create_directories(out);
    }

    Result<fs::path> start(std::optional<std::string> name = "Main hall") {
        return state->lock()->start_recording(name, out, "Hall\nA", "Room 1");
    }
    // One frame per `step`, the clock moving with it; each frame's dB(A) is
    // `db_a` plus `rise` times its number.
    // Each row is written (or lost) before the next frame, as the data
    // file's writer thread keeps up with a disk that answers.
    void frames(int count, std::optional<double> db_a, std::chrono::milliseconds step = 1s, double rise = 0.0) {
        for (int i = 0; i < count; ++i) {
            const auto level = db_a ? std::optional<double>(*db_a + rise * i) : std::nullopt;
            state->lock()->process_frame(frame_at(format_rfc3339_utc(clock->wall), level, 60.0));
            rows_written();
            clock->advance(step);
        }
    }
    // Waits until the data file's writer thread has written every row handed to it.
    void rows_written() {
        auto m = state->lock();
        if (m->active_recording()) m->active_recording()->data_file->wait_idle();
    }
    StopSettings settings() {
        StopSettings s;
        s.time_ranges = {{{"00:00", "24:00"}, records::LimitSettings{90.0, 100.0, {}}}};
        s.octave_offsets_a[2] = 1.5;
        s.venue_name = "Hall\nA";
        s.room_name = "Room 1";
        s.calibration_factor = 3.25;
        return s;
    }
    // The problems told to the page, in order.
    std::shared_ptr<std::vector<RecordingProblem>> told_problems() {
        auto told = std::make_shared<std::vector<RecordingProblem>>();
        state->lock()->set_app_handle(
            host::AppHandle(std::make_shared<host::StateRegistry>(), [told](host::Emission e) {
                if (e.event != event_recording_problem) return;
                auto problem = json::from_json_text<RecordingProblem>(e.payload_json);
                ASSERT_TRUE(problem.ok());
                told->push_back(problem.value());
            }));
        return told;
    }
    void use_disk(std::shared_ptr<Disk> disk) {
        state->lock()->io().create_data_file = [disk](const fs::path& path) -> Result<std::unique_ptr<WavSink>> {
            auto file = create_new_file(path);
            if (!file.ok()) return fail(file.error());
            return std::unique_ptr<WavSink>(std::make_unique<FillingSink>(std::move(file).value(), disk));
        };
    }
    records::UnifiedSessionData read_session_data(const fs::path& folder) {
        auto data =
            records::deserialize_unified_session_data(test::read_file(folder / records::session_data_file_name));
        EXPECT_TRUE(data.ok()) << data.error().message;
        return data.ok() ? data.value() : records::UnifiedSessionData{};
    }

    test::ScopedTimeZone zone{"CET-1"};
    test::TempHome home;
    std::shared_ptr<test::ManualClock> clock = std::make_shared<test::ManualClock>();
    std::shared_ptr<Managed<SessionManager>> state;
    fs::path out = home.root() / "sessions";
};

TEST_F(Recording, WritesEachRowAtOnceSyncsEveryTenSecondsAndTheSessionDataAtTheStop) {
    auto disk = std::make_shared<Disk>();
    use_disk(disk);
    auto folder = start();
    ASSERT_TRUE(folder.ok()) << folder.error().message;
    EXPECT_EQ(folder.value(), out / "Main hall_2024-03-01_14-05-09");
    const fs::path csv = folder.value() / records::data_file_name;
    const std::string head = "venue,Hall A\nroom,Room 1\n" + std::string(data_file_header);
    EXPECT_EQ(test::read_file(csv), head);

    clock->advance(500ms);
    frames(1, 95.0);  // 13:05:09.5
    EXPECT_EQ(lines_of(test::read_file(csv)).size(), 3u + 1u) << "a row is in the file as soon as it is processed";
    EXPECT_EQ(disk->syncs, 0) << "made durable once 10 s have passed";
    frames(2, 95.0);
    frames(3, 103.0);  // over dB(A) 102 for three seconds
    frames(4, 95.0);
    EXPECT_EQ(lines_of(test::read_file(csv)).size(), 3u + 10u);
    frames(1, 95.0);  // 10.5 s after the start
    EXPECT_EQ(disk->syncs, 1);
    frames(2, 104.0);  // over at the stop

    {
        auto m = state->lock();
        EXPECT_EQ(m->active_session_info().start_time, "2024-03-01T13:05:09.500+00:00");
        EXPECT_EQ(m->active_session_info().duration_secs, 13.0);
        EXPECT_EQ(m->stream_invalid_seconds(), 0u) << "every second of this recording was heard";
    }
    testing::internal::CaptureStderr();
    auto stopped = stop_session_recording(*state, settings());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    ASSERT_TRUE(stopped.ok()) << stopped.error().message;
    EXPECT_EQ(disk->syncs, 2) << "and at the stop";
    EXPECT_EQ(stopped.value().data_points, 13u);
    EXPECT_EQ(stopped.value().overflow_events, 3u);
    // The end of the last row's second.
    EXPECT_EQ(stopped.value().session.end_time, std::optional<std::string>("2024-03-01T13:05:22.500+00:00"));

    const auto rows = lines_of(test::read_file(csv));
    ASSERT_EQ(rows.size(), 3u + 13u);
    EXPECT_EQ(rows[3],
              "2024-03-01,14:05:09,50.00,50.00,50.00,50.00,50.00,50.00,50.00,50.00,95.00,60.00,0.0,0.0,0.0,0.0,0.0,"
              "0.0,0.0,0.0,0.0,0.0,0.0,0.0,0");
    EXPECT_EQ(rows[6].substr(0, 19), "2024-03-01,14:05:12");
    EXPECT_EQ(rows.back(),
              "2024-03-01,14:05:21,50.00,50.00,50.00,50.00,50.00,50.00,50.00,50.00,104.00,60.00,0.0,0.0,0.0,0.0,0.0,"
              "0.0,0.0,0.0,5.0,0.0,2.0,0.0,0");

    const records::UnifiedSessionData data = read_session_data(folder.value());
    EXPECT_EQ(data.session, stopped.value().session);
    EXPECT_EQ(data.session.name, std::optional<std::string>("Main hall"));
    EXPECT_EQ(data.session.duration_secs, 13.0);
    ASSERT_EQ(data.overflow_events.size(), 3u);
    EXPECT_EQ(data.overflow_events[0], (records::OverflowEvent{"2024-03-01T13:05:12.500+00:00", "db_a", 103.0, 102.0,
                                                               "2024-03-01T13:05:15.500+00:00", 3.0}));
    // Still over at the stop: closed where the recording ends, as long as
    // the seconds they counted.
    for (const records::OverflowEvent& open : {data.overflow_events[1], data.overflow_events[2]}) {
        EXPECT_EQ(open.end_timestamp, std::optional<std::string>("2024-03-01T13:05:22.500+00:00"));
        EXPECT_EQ(open.duration_secs, std::optional<double>(2.0));
    }
    EXPECT_EQ(data.overflow_events[2].overflow_type, "blinking_db_a");
    EXPECT_EQ(data.overflow_times.db_a, 5.0);
    EXPECT_EQ(data.overflow_times.blinking_db_a, 2.0);
    EXPECT_EQ(data.data_point_count, 13u);
    EXPECT_EQ(data.octave_offsets_a[2], 1.5);
    EXPECT_EQ(data.blinking_offset_a, 1.0);
    EXPECT_EQ(data.venue_name, "Hall\nA");
    EXPECT_EQ(data.stream_invalid_seconds, 0u);
    // Not heard at the start, but heard from its first second on.
    EXPECT_EQ(data.stream_validity_events, std::vector<records::StreamValidityEventData>{});
    EXPECT_EQ(data.calibration_factor, std::optional<double>(3.25));

    // A new background session with the configured periods, results unsaved.
    auto m = state->lock();
    EXPECT_FALSE(m->recording());
    EXPECT_TRUE(m->report_unsaved());
    EXPECT_TRUE(m->overflow_events().empty());
    EXPECT_EQ(m->overflow_times(), records::OverflowTimesData{});
    EXPECT_EQ(m->current_limits().db_a_limit, 90.0);
}

// The seconds not heard are the whole seconds the data file has no row for,
// whatever moved the stamps apart: every second of the span is a row or not
// heard, once.
TEST_F(Recording, SecondsWithoutARowInTheDataFileCountAsInterrupted) {
    ASSERT_TRUE(start().ok());
    auto input = [&](bool valid) { state->lock()->set_stream_validity(valid, clock->wall); };
    input(true);
    frames(3, 95.0);
    input(false);  // where the rows stop
    clock->advance(3s);
    input(true);
    frames(2, 95.0);
    clock->advance(300ms);  // 8.3 s: the row's second follows the last
    frames(1, 95.0);
    clock->advance(1700ms);  // 11 s: seconds 9 and 10 have no row
    frames(1, 95.0);
    input(false);
    clock->advance(1700ms);  // 13.7 s: second 12 has none
    input(true);
    frames(1, 95.0);
    EXPECT_EQ(state->lock()->stream_invalid_seconds(), 3u + 2u + 1u);
    auto stopped = stop_session_recording(*state, settings());
    ASSERT_TRUE(stopped.ok()) << stopped.error().message;
    EXPECT_EQ(stopped.value().data_points, 8u);
}

// Each recording's file holds the interruptions of its own span: an earlier
// recording's outage, or one between recordings, is in no later file.
TEST_F(Recording, EachRecordingCountsOnlyItsOwnInterruptions) {
    using Changes = std::vector<records::StreamValidityEventData>;
    auto validity = [&](bool valid) { state->lock()->set_stream_validity(valid, clock->wall); };
    auto record = [&](const std::function<void()>& body) {
        auto folder = start();
        EXPECT_TRUE(folder.ok()) << folder.error().message;
        body();
        EXPECT_TRUE(stop_session_recording(*state, settings()).ok());
        return read_session_data(folder.value());
    };

    validity(true);
    const auto first = record([&] {
        frames(3, 95.0);
        validity(false);  // lost where the last second heard ends
        clock->advance(5s);
        validity(true);
        frames(2, 95.0);
    });
    EXPECT_EQ(first.stream_invalid_seconds, 5u);
    EXPECT_EQ(first.stream_validity_events,
              (Changes{{"2024-03-01T13:05:12+00:00", false}, {"2024-03-01T13:05:17+00:00", true}}));

    clock->advance(10s);
    validity(false);  // between the recordings
    clock->advance(2s);
    validity(true);
    const auto second = record([&] { frames(4, 95.0); });
    EXPECT_EQ(second.stream_invalid_seconds, 0u);
    EXPECT_EQ(second.stream_validity_events, Changes{});

    // Begun without input and never heard: the state at its start stands.
    validity(false);
    clock->advance(2s);
    const auto third = record([&] { clock->advance(3s); });
    EXPECT_EQ(third.stream_validity_events, (Changes{{"2024-03-01T13:05:37+00:00", false}}));
    EXPECT_EQ(third.session.start_time, "2024-03-01T13:05:37+00:00");
}

// An overflow across an outage: the event and its clip end where the input
// was lost; still over when it returns, a new event and a new clip begin,
// whose lead-in holds nothing from before the outage.
TEST_F(Recording, AnOutageEndsTheOverflowAndItsClip) {
    state->lock()->io().clip_seams.local_time = [c = clock] { return local_time_text(c->wall, "%Y-%m-%d_%H-%M-%S"); };
    // Each second's samples (48 kHz mono), then its frame. Before the outage
    // the audio is positive, after it negative.
    auto second = [&](float sample, double db_a) {
        auto m = state->lock();
        for (int i = 0; i < 48000; ++i) (void)m->write_sample(sample);
        m->process_frame(frame_at(format_rfc3339_utc(clock->wall), db_a, 60.0));
        clock->advance(1s);
    };
    state->lock()->set_stream_validity(true, clock->wall);
    auto folder = start();
    ASSERT_TRUE(folder.ok()) << folder.error().message;
    for (int s = 0; s < 5; ++s) second(0.5f, s < 2 ? 95.0 : 103.0);  // over from 13:05:11
    state->lock()->set_stream_validity(false, clock->wall);          // lost at 13:05:14
    clock->advance(6s);
    state->lock()->set_stream_validity(true, clock->wall);  // back at 13:05:20, still over
    for (int s = 0; s < 9; ++s) second(-0.25f, s < 3 ? 103.0 : 95.0);
    ASSERT_TRUE(stop_session_recording(*state, settings()).ok());

    const records::UnifiedSessionData data = read_session_data(folder.value());
    EXPECT_EQ(data.overflow_events,
              (std::vector<records::OverflowEvent>{
                  {"2024-03-01T13:05:11+00:00", "db_a", 103.0, 102.0, "2024-03-01T13:05:14+00:00", 3.0},
                  {"2024-03-01T13:05:20+00:00", "db_a", 103.0, 102.0, "2024-03-01T13:05:23+00:00", 3.0}}));
    EXPECT_EQ(data.overflow_times.db_a, 6.0);
    EXPECT_EQ(data.stream_invalid_seconds, 6u);
    ASSERT_EQ(data.wav_files.size(), 2u);
    // The first clip: the 2 s before, the 3 s over, nothing after the loss.
    EXPECT_EQ(data.wav_files[0].start_time, "2024-03-01T13:05:11+00:00");
    EXPECT_EQ(data.wav_files[0].sample_count, 5u * 48000u);
    EXPECT_EQ(data.wav_files[0].overflow_event_indices, std::vector<std::uint64_t>{0});
    // The second: the second heard before its frame, then 2 s over, the
    // second that ends it and the 5 s after.
    EXPECT_EQ(data.wav_files[1].start_time, "2024-03-01T13:05:20+00:00");
    EXPECT_EQ(data.wav_files[1].sample_count, (1u + 2u + 1u + 5u) * 48000u);
    EXPECT_EQ(data.wav_files[1].overflow_event_indices, std::vector<std::uint64_t>{1});
    for (int clip = 0; clip < 2; ++clip) {
        auto content = read_wav_file(folder.value() / data.wav_files[clip].filename);
        ASSERT_TRUE(content.ok()) << content.error().message;
        const auto& samples = content.value().samples;
        const auto positive = std::count_if(samples.begin(), samples.end(), [](float x) { return x > 0.0f; });
        EXPECT_EQ(positive, clip == 0 ? static_cast<std::ptrdiff_t>(samples.size()) : 0) << "clip " << clip;
    }
}

// The clocks give nanoseconds; what is written keeps milliseconds.
TEST_F(Recording, EveryStampIsWrittenInMilliseconds) {
    clock->wall = test::utc("2026-12-17T20:39:40Z") + 762312500ns;
    state->lock()->set_stream_validity(true, clock->wall);
    auto folder = start();
    ASSERT_TRUE(folder.ok()) << folder.error().message;
    clock->advance(9s);
    state->lock()->set_stream_validity(false, clock->wall);
    auto stopped = stop_session_recording(*state, settings());
    ASSERT_TRUE(stopped.ok()) << stopped.error().message;

    const std::string json = test::read_file(folder.value() / records::session_data_file_name);
    EXPECT_NE(json.find("\"start_time\": \"2026-12-17T20:39:40.762+00:00\""), std::string::npos) << json;
    EXPECT_NE(json.find("\"end_time\": \"2026-12-17T20:39:49.762+00:00\""), std::string::npos) << json;
    EXPECT_NE(json.find("\"timestamp\": \"2026-12-17T20:39:49.762+00:00\""), std::string::npos) << json;
    EXPECT_FALSE(std::regex_search(json, std::regex(R"(:\d\d\.\d{4,})"))) << json;
}

TEST_F(Recording, AStartWhileRecordingAndAStopWithoutOneChangeNothing) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(stop_session_recording(*state, settings()).error().message, "No recording active");
    EXPECT_FALSE(state->lock()->report_unsaved());
    auto folder = start();
    ASSERT_TRUE(folder.ok());
    frames(2, 103.0);
    EXPECT_EQ(start("other").error().message, "Recording already active");
    auto m = state->lock();
    EXPECT_EQ(m->active_recording()->session.folder_path, folder.value());
    EXPECT_EQ(m->overflow_times().db_a, 2.0);
    EXPECT_EQ(std::distance(fs::directory_iterator(out), fs::directory_iterator()), 1);
    testing::internal::GetCapturedStderr();
}

TEST_F(Recording, AStopAndAStartInTheSameSecondKeepBothDataFiles) {
    ASSERT_TRUE(start().ok());
    frames(1, 95.0, 100ms);
    ASSERT_TRUE(stop_session_recording(*state, settings()).ok());
    auto second = start();
    ASSERT_TRUE(second.ok());
    EXPECT_EQ(second.value().filename(), "Main hall_2024-03-01_14-05-09_2");
    EXPECT_EQ(lines_of(test::read_file(out / "Main hall_2024-03-01_14-05-09" / records::data_file_name)).size(), 4u);
}

TEST_F(Recording, SettingsSavedDuringARecordingReachItsSessionRecord) {
    ASSERT_TRUE(start().ok());
    records::SessionConfig night{{{{"22:00", "06:00"}, records::LimitSettings{80.0, 90.0, {}}}}};
    state->lock()->set_time_periods(night);
    EXPECT_EQ(state->lock()->active_session_info().config, night);
}

TEST_F(Recording, AFullDiskLosesOnlyTheRowsWrittenWhileItIsFull) {
    auto disk = std::make_shared<Disk>();
    use_disk(disk);
    auto told = told_problems();
    auto folder = start();
    ASSERT_TRUE(folder.ok());
    const std::uint64_t invalid_before = state->lock()->stream_invalid_seconds();
    // Every frame has a dB(A) of its own: 90.00, 90.01, ... for the first
    // 40, then 103.00, 103.01, ... and back from 91.00.
    frames(4, 90.0, 250ms, 0.01);
    disk->full = true;
    disk->budget = 100;  // the disk fills in the middle of the next write
    testing::internal::CaptureStderr();
    frames(200, 103.0, 250ms, 0.01);  // 50 s, so 8 KiB of rows cannot all be kept
    // Told once, at the first failed write, with the folder and the cause.
    ASSERT_EQ(told->size(), 1u);
    EXPECT_EQ(told->at(0).session_folder, path_text(folder.value()));
    EXPECT_NE(told->at(0).message.find(quoted_path(folder.value())), std::string::npos) << told->at(0).message;
    EXPECT_NE(told->at(0).message.find("No space left on device (os error 28)"), std::string::npos);
    disk->full = false;
    frames(36, 91.0, 250ms, 0.01);
    auto stopped = stop_session_recording(*state, settings());
    const std::string errors = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(stopped.ok());

    // Every row the file took is whole and in order; the lost ones were counted.
    const auto lines = lines_of(test::read_file(folder.value() / records::data_file_name));
    const std::vector<std::string> reports = lines_of(errors);
    ASSERT_EQ(stopped.value().not_kept.size(), 1u);
    const std::string& summary = stopped.value().not_kept[0];
    const std::uint64_t lost = std::stoull(summary);
    EXPECT_EQ(summary, std::to_string(lost) + " rows of " + quoted_path(folder.value() / records::data_file_name) +
                           " could not be written (Failed to write CSV row: No space left on device (os error 28))");
    EXPECT_EQ(reports.back(), summary);
    EXPECT_EQ(lost, 200u) << "each row is written at once: every row while the disk is full is lost";
    ASSERT_EQ(lines.size(), 3u + 240u - lost);
    std::vector<double> levels;
    for (std::size_t i = 3; i < lines.size(); ++i) {
        ASSERT_EQ(fields_of(lines[i]), 25u) << lines[i];
        std::istringstream fields(lines[i]);
        std::string field;
        for (int f = 0; f < 11; ++f) std::getline(fields, field, ',');
        levels.push_back(std::stod(field));
    }
    // In the order they were made, none twice: 90.xx, then 103.xx, then 91.xx.
    auto order = [](double level) { return level >= 103.0 ? level + 100.0 : level >= 91.0 ? level + 1000.0 : level; };
    for (std::size_t i = 1; i < levels.size(); ++i) EXPECT_LT(order(levels[i - 1]), order(levels[i]));
    // Reported as it happens, but not more than once a second of the 50 s.
    EXPECT_GT(reports.size(), 2u);
    EXPECT_LE(reports.size(), 52u);
    EXPECT_NE(errors.find("Failed to write CSV row: No space left on device (os error 28)"), std::string::npos);

    // The data points are the rows kept; the seconds missing from the file
    // count as an interruption, and not as heard.
    const records::UnifiedSessionData data = read_session_data(folder.value());
    EXPECT_EQ(data.data_point_count, 240u - lost);
    EXPECT_EQ(stopped.value().data_points, 240u - lost);
    EXPECT_EQ(data.session.duration_secs, 240.0 - static_cast<double>(lost));
    EXPECT_EQ(data.stream_invalid_seconds, invalid_before + lost);
    EXPECT_EQ(levels.front(), 90.0);
    EXPECT_EQ(levels.back(), 91.35);
    // The seconds over the limit were all among those lost: the figures
    // count only what the file holds, as its completion would.
    EXPECT_EQ(data.overflow_times.db_a, 0.0);
    EXPECT_EQ(data.overflow_times.total, 0.0);
    EXPECT_TRUE(data.overflow_events.empty());
}

// A recording in the second pass of the hour the clocks go back that lost
// rows to a full disk: the rows kept stand for their own hour, and the
// overflows among them stay.
TEST_F(Recording, RowsKeptInTheRepeatedHourKeepTheirOverflows) {
    test::ScopedTimeZone berlin("CET-1CEST,M3.5.0,M10.5.0/3");
    clock->wall = test::utc("2024-10-27T01:30:00Z");  // 02:30 in winter time, the second time
    auto disk = std::make_shared<Disk>();
    use_disk(disk);
    auto folder = start();
    ASSERT_TRUE(folder.ok());
    testing::internal::CaptureStderr();
    frames(3, 85.0);
    frames(4, 110.0);  // over the limits from 01:30:03
    disk->full = true;
    frames(2, 110.0);
    disk->full = false;
    frames(3, 110.0);
    frames(2, 85.0);
    auto stopped = stop_session_recording(*state, settings());
    testing::internal::GetCapturedStderr();
    ASSERT_TRUE(stopped.ok());
    const records::UnifiedSessionData data = read_session_data(folder.value());
    EXPECT_EQ(data.data_point_count, 12u);
    EXPECT_EQ(data.overflow_times.db_a, 7.0);
    ASSERT_FALSE(data.overflow_events.empty());
    for (const records::OverflowEvent& event : data.overflow_events) {
        const auto begun = parse_rfc3339(event.timestamp);
        ASSERT_TRUE(begun.ok());
        EXPECT_EQ(begun.value(), test::utc("2024-10-27T01:30:03Z")) << event.overflow_type;
        EXPECT_EQ(event.duration_secs, std::optional<double>(9.0)) << event.overflow_type;
    }
}

// A disk that fills again after space came back is told again; one that is
// still full at the stop leaves a file of whole rows, and the stop counts
// the rows it could not keep.
TEST_F(Recording, AFullDiskIsToldEachTimeItFills) {
    auto disk = std::make_shared<Disk>();
    use_disk(disk);
    auto told = told_problems();
    auto folder = start();
    ASSERT_TRUE(folder.ok());
    testing::internal::CaptureStderr();
    for (std::size_t budget : {std::size_t{0}, std::size_t{1}, std::size_t{150}, std::size_t{400}}) {
        SCOPED_TRACE(budget);
        frames(12, 95.0);  // flushed at 10 s
        disk->full = true;
        disk->budget = budget;
        frames(12, 95.0);
        disk->full = false;
    }
    EXPECT_EQ(told->size(), 4u) << "once each time the disk filled";
    // What is lost, and what the person can do about it.
    EXPECT_TRUE(told->at(0).message.ends_with(
        ". Its seconds are not being recorded until the file can be written again: free space on that disk (or make "
        "the folder writable again); the recording goes on writing by itself once it can."))
        << told->at(0).message;
    disk->full = true;
    disk->budget = 250;  // the stop's flush is cut short
    frames(5, 95.0);
    auto stopped = stop_session_recording(*state, settings());
    testing::internal::GetCapturedStderr();
    ASSERT_TRUE(stopped.ok());
    const std::string text = test::read_file(folder.value() / records::data_file_name);
    ASSERT_EQ(text.back(), '\n');
    const auto lines = lines_of(text);
    for (std::size_t i = 3; i < lines.size(); ++i) EXPECT_EQ(fields_of(lines[i]), 25u) << i << ": " << lines[i];
    ASSERT_EQ(stopped.value().not_kept.size(), 1u);
    const std::uint64_t rows = lines.size() - 3;
    EXPECT_EQ(std::stoull(stopped.value().not_kept[0]), 4u * 24u + 5u - rows);

    // The stop's figures are those the completion of the folder finds in it
    // (as when the stop could not write session_data.json): the rows lost
    // between rows kept are an interruption, those after the last row kept
    // end the recording there.
    const records::UnifiedSessionData stopped_data = read_session_data(folder.value());
    EXPECT_EQ(stopped.value().data_points, rows);
    fs::remove(folder.value() / records::session_data_file_name);
    RecoverySettings recovery;
    recovery.time_ranges = settings().time_ranges;
    auto completed = recover_session_folder(folder.value(), recovery);
    ASSERT_TRUE(completed.ok()) << completed.error().message;
    EXPECT_EQ(stopped_data.data_point_count, completed.value().data_point_count);
    EXPECT_EQ(stopped_data.stream_invalid_seconds, completed.value().stream_invalid_seconds);
    EXPECT_EQ(stopped_data.session.start_time, completed.value().session.start_time);
    EXPECT_EQ(stopped_data.session.end_time, completed.value().session.end_time);
    EXPECT_EQ(stopped_data.session.duration_secs, completed.value().session.duration_secs);
    EXPECT_GT(stopped_data.stream_invalid_seconds, 4u * 8u) << "the periods full between rows kept";
}

// A disk whose syncs fail (a failing or pulled disk) still takes every row:
// the rows since the last sync that succeeded may not be on it. That is told
// once while the syncs keep failing, again once they failed anew after one
// succeeded, apart from rows the disk refuses; and the stop names both.
TEST_F(Recording, AFailingSyncIsToldOnceAnEpisodeAndTheStopNamesTheRowsItMayHaveLost) {
    auto disk = std::make_shared<Disk>();
    use_disk(disk);
    auto told = told_problems();
    auto folder = start();
    ASSERT_TRUE(folder.ok());
    const fs::path csv = folder.value() / records::data_file_name;
    testing::internal::CaptureStderr();
    frames(12, 95.0);  // 14:05:09 to 14:05:20 local; synced with the row of 14:05:19
    disk->sync_error = EIO;
    frames(30, 95.0);  // syncs fail with the rows of 14:05:29, :39 and :49
    ASSERT_EQ(told->size(), 1u) << "once, though three syncs failed";
    EXPECT_EQ(told->at(0).message,
              "The recording's data file in the session folder " + quoted_path(folder.value()) +
                  " cannot be made safe on its disk: Failed to sync CSV: Input/output error (os error 5). The rows "
                  "written since 14:05:20 may not be on the disk. The recording goes on writing its rows and tries "
                  "again every 10 s; that disk may be failing or gone.");
    disk->sync_error = 0;
    frames(12, 95.0);  // synced with the row of 14:05:59
    disk->sync_error = EIO;
    frames(12, 95.0);  // the sync with the row of 14:06:09 fails
    ASSERT_EQ(told->size(), 2u) << "a new failure after a sync that succeeded";
    EXPECT_NE(told->at(1).message.find("The rows written since 14:06:00 may not be on the disk."), std::string::npos)
        << told->at(1).message;
    disk->full = true;  // and refuses rows besides
    frames(3, 95.0);
    disk->full = false;
    frames(2, 95.0);
    ASSERT_EQ(told->size(), 3u);
    EXPECT_NE(told->at(2).message.find(": Failed to write CSV row: No space left on device (os error 28). Its seconds "
                                       "are not being recorded until the file can be written again"),
              std::string::npos)
        << told->at(2).message;
    auto stopped = stop_session_recording(*state, settings());
    testing::internal::GetCapturedStderr();
    ASSERT_TRUE(stopped.ok());

    // Every row the disk took is in the file and counted; the 3 refused are an interruption.
    EXPECT_EQ(lines_of(test::read_file(csv)).size(), 3u + 68u);
    EXPECT_EQ(stopped.value().data_points, 68u);
    EXPECT_EQ(read_session_data(folder.value()).stream_invalid_seconds, 3u);
    // The rows covered by a failed sync: 14:05:20 to :49, then 14:06:00 to :09
    // and the 7 after it, whose syncs failed too.
    EXPECT_EQ(stopped.value().not_kept,
              (std::vector<std::string>{
                  "3 rows of " + quoted_path(csv) +
                      " could not be written (Failed to write CSV row: No space left on device (os error 28))",
                  "47 rows of " + quoted_path(csv) +
                      ", the first of 2024-03-01 14:05:20, may not be on the disk (Failed to sync CSV: Input/output "
                      "error (os error 5))"}));
}

// The session folder deleted while recording: told at the next row, the rows
// go on into a new data file in the folder made again, and an overflow that
// goes on continues in a new clip there.
TEST_F(Recording, ASessionFolderDeletedWhileRecordingIsMadeAgain) {
    clock->advance(634ms);  // seconds that begin within a second, as a real input's do
    auto told = told_problems();
    auto folder = start();
    ASSERT_TRUE(folder.ok());
    auto seconds = [&](int count, double db_a) {
        for (int i = 0; i < count; ++i) {
            {
                auto m = state->lock();
                for (int k = 0; k < 48000; ++k) ASSERT_TRUE(m->write_sample(k % 2 ? 0.25f : -0.25f).ok());
            }
            frames(1, db_a);
        }
    };
    seconds(2, 95.0);
    seconds(9, 110.0);  // a clip from the third second on; eleven rows flushed
    fs::remove_all(folder.value());
    testing::internal::CaptureStderr();
    seconds(1, 110.0);
    ASSERT_EQ(told->size(), 1u);
    EXPECT_NE(told->at(0).message.find("was deleted or moved during the recording. It was made again and the recording "
                                       "goes on in a new data file there; the 11 rows written before are not in it."),
              std::string::npos)
        << told->at(0).message;
    EXPECT_NE(told->at(0).message.find(quoted_path(folder.value())), std::string::npos);
    seconds(3, 110.0);
    auto stopped = stop_session_recording(*state, settings());
    testing::internal::GetCapturedStderr();
    ASSERT_TRUE(stopped.ok());
    EXPECT_EQ(told->size(), 1u);

    const auto lines = lines_of(test::read_file(folder.value() / records::data_file_name));
    ASSERT_EQ(lines.size(), 3u + 4u) << "the head and the rows after the folder was made again";
    EXPECT_EQ(lines[0], "venue,Hall A");
    EXPECT_EQ(lines[2] + "\n", data_file_header);
    // The data points are the rows kept; the rows deleted with the folder
    // are an interruption, counted once.
    const records::UnifiedSessionData data = read_session_data(folder.value());
    EXPECT_EQ(data.data_point_count, 4u);
    EXPECT_EQ(stopped.value().data_points, 4u);
    EXPECT_EQ(data.session.duration_secs, 4.0);
    EXPECT_EQ(data.stream_invalid_seconds, 11u);
    ASSERT_EQ(data.wav_files.size(), 1u) << "the overflow goes on in a clip of the folder made again";
    EXPECT_TRUE(fs::exists(folder.value() / data.wav_files[0].filename));
    EXPECT_EQ(data.wav_files[0].sample_count, 7u * 48000u) << "its 5 s pre-roll and the two seconds after it opened";
    const auto& not_kept = stopped.value().not_kept;
    ASSERT_EQ(not_kept.size(), 2u);
    EXPECT_EQ(not_kept[0].rfind("11 rows of ", 0), 0u) << not_kept[0];
    EXPECT_NE(not_kept[1].find("Overflow clip left out of the session: overflow_"), std::string::npos) << not_kept[1];
    // The figures count the seconds recorded: the four rows over the limit,
    // in an overflow that begins at the first of them, with its clip.
    EXPECT_EQ(data.overflow_times.db_a, 4.0);
    EXPECT_EQ(data.overflow_times.total, 4.0);
    EXPECT_GE(data.overflow_times.total_db, data.overflow_times.db_a) << "no total below one of its parts";
    ASSERT_FALSE(data.overflow_events.empty());
    const auto clip_start = parse_rfc3339(data.wav_files[0].start_time);
    ASSERT_TRUE(clip_start.ok());
    std::vector<std::uint64_t> all_events;
    for (const records::OverflowEvent& event : data.overflow_events) {
        const auto begun = parse_rfc3339(event.timestamp);
        ASSERT_TRUE(begun.ok());
        EXPECT_EQ(whole_second(begun.value()), whole_second(clip_start.value()))
            << "an overflow begun in seconds not recorded";
        all_events.push_back(all_events.size());
    }
    EXPECT_EQ(data.wav_files[0].overflow_event_indices, all_events) << "the clip belongs to the overflow";
    // The folder completed after a crash at the same moment counts the same.
    const fs::path copy = out / "completed";
    fs::create_directories(copy);
    fs::copy_file(folder.value() / records::data_file_name, copy / records::data_file_name);
    RecoverySettings recovery;
    recovery.time_ranges = data.session.config.time_ranges;
    auto completed = recover_session_folder(copy, recovery);
    ASSERT_TRUE(completed.ok()) << completed.error().message;
    EXPECT_EQ(completed.value().overflow_times, data.overflow_times);
    EXPECT_EQ(completed.value().data_point_count, data.data_point_count);
}

// Every row had reached the file when the folder went: the stop makes the
// file again, and the recording holds none of its seconds.
TEST_F(Recording, ASessionFolderDeletedJustBeforeTheStopLeavesNoDataPoints) {
    auto folder = start();
    ASSERT_TRUE(folder.ok());
    frames(13, 95.0);
    fs::remove_all(folder.value());
    testing::internal::CaptureStderr();
    auto stopped = stop_session_recording(*state, settings());
    testing::internal::GetCapturedStderr();
    ASSERT_TRUE(stopped.ok());
    EXPECT_EQ(lines_of(test::read_file(folder.value() / records::data_file_name)).size(), 3u);
    const records::UnifiedSessionData data = read_session_data(folder.value());
    EXPECT_EQ(data.data_point_count, 0u);
    EXPECT_EQ(data.session.duration_secs, 0.0);
    EXPECT_EQ(data.session.end_time, std::optional<std::string>(data.session.start_time));
    EXPECT_EQ(data.stream_invalid_seconds, 0u);
    EXPECT_EQ(stopped.value().not_kept,
              std::vector<std::string>{"13 rows of " + quoted_path(folder.value() / records::data_file_name) +
                                       " could not be written (gone with the session folder, deleted or moved)"});
}

// The folder deleted while the disk is full: the data file cannot be made
// again with its head lines, so none is left behind and the rows are lost
// (not counted as written); once there is room it is made again and the
// rows go on.
TEST_F(Recording, ADataFileThatCannotBeMadeAgainLosesItsRowsUntilItCan) {
    auto disk = std::make_shared<Disk>();
    use_disk(disk);
    auto told = told_problems();
    auto folder = start();
    ASSERT_TRUE(folder.ok());
    const fs::path csv = folder.value() / records::data_file_name;
    frames(3, 95.0);
    fs::remove_all(folder.value());
    disk->full = true;
    testing::internal::CaptureStderr();
    frames(2, 95.0);
    ASSERT_EQ(told->size(), 1u);
    EXPECT_NE(told->at(0).message.find("was deleted or moved and cannot be made again: No space left on device"),
              std::string::npos)
        << told->at(0).message;
    EXPECT_FALSE(fs::exists(csv)) << "no data file without its head lines";
    disk->full = false;
    frames(2, 95.0);
    ASSERT_EQ(told->size(), 2u);
    EXPECT_NE(told->at(1).message.find("It was made again"), std::string::npos) << told->at(1).message;
    auto stopped = stop_session_recording(*state, settings());
    testing::internal::GetCapturedStderr();
    ASSERT_TRUE(stopped.ok());
    const auto lines = lines_of(test::read_file(csv));
    ASSERT_EQ(lines.size(), 3u + 2u);
    EXPECT_EQ(lines[2] + "\n", data_file_header);
    const records::UnifiedSessionData data = read_session_data(folder.value());
    EXPECT_EQ(data.data_point_count, 2u);
    EXPECT_EQ(data.stream_invalid_seconds, 5u);
    ASSERT_EQ(stopped.value().not_kept.size(), 1u);
    EXPECT_EQ(stopped.value().not_kept[0].rfind("5 rows of ", 0), 0u) << stopped.value().not_kept[0];
}

// The stop says what becomes of such a clip: left out of a session whose
// data was written, or finished by the next start with a session whose
// data could not be written.
TEST_F(Recording, AClipThatCannotBeFinishedIsLeftOutOfACompleteSession) {
    // The raw clip is written; its normalised copy cannot be created.
    state->lock()->io().clip_seams.create_file = [](const fs::path& path) -> Result<std::unique_ptr<WavSink>, int> {
        if (path.filename().string().starts_with("raw-")) return create_file_exclusively(path);
        return fail(ENOSPC);
    };
    state->lock()->set_app_handle(host::AppHandle(std::make_shared<host::StateRegistry>(), [](host::Emission) {}));
    for (const bool session_data_written : {true, false}) {
        SCOPED_TRACE(session_data_written);
        auto folder = start();
        ASSERT_TRUE(folder.ok());
        // Nothing can take the place of a folder of that name.
        if (!session_data_written) fs::create_directories(folder.value() / records::session_data_file_name / "x");
        auto samples = [&](int seconds) {
            auto m = state->lock();
            for (int i = 0; i < seconds * 48000; ++i) ASSERT_TRUE(m->write_sample(i % 2 ? 0.25f : -0.25f).ok());
        };
        samples(2);
        frames(2, 95.0);
        samples(1);
        frames(1, 110.0);  // a clip opens with the 3 s captured so far
        samples(1);
        testing::internal::CaptureStderr();
        auto stopped = stop_session_recording(*state, settings());
        const std::string errors = testing::internal::GetCapturedStderr();
        ASSERT_TRUE(stopped.ok()) << stopped.error().message;
        EXPECT_TRUE(stopped.value().app_handle) << "the report is still asked for";
        const auto& not_kept = stopped.value().not_kept;
        EXPECT_NE(errors.find(": Failed to create normalized WAV: "), std::string::npos) << errors;
        if (!session_data_written) {
            ASSERT_EQ(not_kept.size(), 2u);
            EXPECT_NE(not_kept[0].find("session_data.json"), std::string::npos) << not_kept[0];
            EXPECT_EQ(not_kept[1].rfind("Overflow clip not finished yet: overflow_", 0), 0u) << not_kept[1];
            EXPECT_TRUE(not_kept[1].ends_with(
                ". Its raw file stays in the session folder; the next start finishes it with the session"))
                << not_kept[1];
            continue;
        }
        ASSERT_EQ(not_kept.size(), 1u) << "the stop says which clip was left out";
        EXPECT_EQ(not_kept[0].rfind("Overflow clip left out of the session: overflow_", 0), 0u) << not_kept[0];
        const records::UnifiedSessionData data = read_session_data(folder.value());
        EXPECT_TRUE(data.wav_files.empty());
        EXPECT_EQ(data.data_point_count, 3u);
        EXPECT_EQ(data.overflow_events.size(), 2u);
        EXPECT_TRUE(state->lock()->report_unsaved());
    }
}

// A disk that fills while a clip is written: told at once, with the folder
// and the cause, and the stop names the clip that lost its end.
TEST_F(Recording, AClipThatCannotBeWrittenIsToldAtOnce) {
    state->lock()->io().clip_seams.create_file = [](const fs::path& path) -> Result<std::unique_ptr<WavSink>, int> {
        auto file = create_file_exclusively(path);
        if (!file.ok()) return file;
        // The header, the 1 s pre-roll and two buffers more.
        return std::unique_ptr<WavSink>(
            std::make_unique<test::FullDiskSink>(std::move(file).value(), 68 + 48000 * 4 + 2 * 8192));
    };
    auto told = told_problems();
    auto folder = start();
    ASSERT_TRUE(folder.ok());
    auto samples = [&](int count) {
        auto m = state->lock();
        for (int i = 0; i < count; ++i) (void)m->write_sample(i % 2 ? 0.25f : -0.25f);
    };
    samples(48000);
    testing::internal::CaptureStderr();
    frames(1, 110.0);  // a clip opens with the second captured so far
    EXPECT_TRUE(told->empty());
    // The clip's writer thread meets the full disk; the next sample after
    // that hears of it.
    ASSERT_TRUE(test::wait_until([&] {
        samples(480);
        return !told->empty();
    }));
    ASSERT_EQ(told->size(), 1u);
    EXPECT_EQ(told->at(0).message, "An overflow clip cannot be written to the session folder " +
                                       quoted_path(folder.value()) +
                                       ": Failed to write sample: No space left on device (os error 28)");
    frames(3, 110.0);
    samples(3 * 48000);
    EXPECT_EQ(told->size(), 1u) << "the clip ended at its first failed write";
    auto stopped = stop_session_recording(*state, settings());
    testing::internal::GetCapturedStderr();
    ASSERT_TRUE(stopped.ok());
    ASSERT_EQ(stopped.value().not_kept.size(), 1u);
    EXPECT_EQ(stopped.value().not_kept[0].rfind("Overflow clip overflow_", 0), 0u) << stopped.value().not_kept[0];
    EXPECT_NE(stopped.value().not_kept[0].find(" ends early, after "), std::string::npos);
}

// A disk that stalls mid-recording: the audio path (samples into the open
// clip) and the frame step (rows, a clip opening) go on, and the session's
// lock stays free for the window's close check; once the disk goes on,
// every row and every sample reaches the files.
TEST_F(Recording, AStalledDiskHoldsUpNeitherTheAudioNorTheSessionLock) {
    auto disk = std::make_shared<test::StalledDisk>();
    {
        auto m = state->lock();
        m->io().create_data_file = [disk](const fs::path& path) -> Result<std::unique_ptr<WavSink>> {
            auto file = create_new_file(path);
            if (!file.ok()) return fail(file.error());
            return std::unique_ptr<WavSink>(std::make_unique<test::StallingSink>(std::move(file).value(), disk));
        };
        // A slow or network disk stalls the clip file's creation too.
        m->io().clip_seams.create_file = [disk](const fs::path& path) -> Result<std::unique_ptr<WavSink>, int> {
            disk->pass();
            auto file = create_file_exclusively(path);
            if (!file.ok()) return file;
            return std::unique_ptr<WavSink>(std::make_unique<test::StallingSink>(std::move(file).value(), disk));
        };
    }
    auto folder = start();
    ASSERT_TRUE(folder.ok());
    auto sink = std::static_pointer_cast<SessionSink>(session_sink(state));
    sink->stream_format(48000, 1);
    const std::vector<float> block(4800, 0.25f);  // 0.1 s
    auto audio_second = [&] {
        for (int i = 0; i < 10; ++i) sink->samples(block);
    };
    audio_second();
    frames(2, 95.0);
    disk->stall();
    // The capture side on a thread of its own, as the audio callback runs:
    // three seconds over the limit open a clip and write into it.
    auto capture = std::async(std::launch::async, [&] {
        for (int second = 0; second < 3; ++second) {
            audio_second();
            sink->frame(frame_at(format_rfc3339_utc(clock->wall), 110.0, 60.0));
            clock->advance(1s);
        }
    });
    const bool capture_went_on = capture.wait_for(20s) == std::future_status::ready;
    EXPECT_TRUE(test::wait_until([&] { return disk->waiting() > 0; })) << "the writers meet the stalled disk";
    // The window's close check takes the session's lock.
    auto close_check = std::async(std::launch::async, [&] { return state->lock()->recording(); });
    const bool lock_free = close_check.wait_for(20s) == std::future_status::ready;
    disk->go_on();
    capture.wait();
    close_check.wait();
    EXPECT_TRUE(sink->wait_recorded(60s));
    EXPECT_TRUE(capture_went_on) << "the capture side waited on the disk";
    EXPECT_TRUE(lock_free) << "the session's lock was held while the disk stalled";

    testing::internal::CaptureStderr();
    auto stopped = stop_session_recording(*state, settings());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    ASSERT_TRUE(stopped.ok());
    EXPECT_EQ(lines_of(test::read_file(folder.value() / records::data_file_name)).size(), 3u + 5u);
    const records::UnifiedSessionData data = read_session_data(folder.value());
    EXPECT_EQ(data.data_point_count, 5u);
    ASSERT_EQ(data.wav_files.size(), 1u);
    // The two seconds before it opened, and the two after.
    EXPECT_EQ(data.wav_files[0].sample_count, 4u * 48000u);
}

// A clip's file creation stalls the session thread longer than any limit
// while eight seconds wait in its queue: the stop says it waits, then keeps
// every one of them and ends where the last one ends.
TEST_F(Recording, TheStopKeepsEverySecondHeardBeforeItHoweverLongTheDiskHoldsTheSessionUp) {
    auto disk = std::make_shared<test::StalledDisk>();
    state->lock()->io().clip_seams.create_file = [disk](const fs::path& path) -> Result<std::unique_ptr<WavSink>, int> {
        disk->pass();
        return create_file_exclusively(path);
    };
    auto told = std::make_shared<std::vector<std::string>>();
    auto told_mutex = std::make_shared<std::mutex>();
    host::AppHandle app(std::make_shared<host::StateRegistry>(), [told, told_mutex](host::Emission e) {
        if (e.event != event_recording_problem) return;
        std::lock_guard lock(*told_mutex);
        told->push_back(json::from_json_text<RecordingProblem>(e.payload_json).value().message);
    });
    auto told_count = [&] {
        std::lock_guard lock(*told_mutex);
        return told->size();
    };
    state->lock()->set_app_handle(app);
    auto sink = std::static_pointer_cast<SessionSink>(session_sink(state, app));
    sink->stream_format(48000, 1);
    sink->stream_validity(true, "connected", clock->wall);
    ASSERT_TRUE(sink->wait_recorded(60s));
    auto folder = start();
    ASSERT_TRUE(folder.ok());
    disk->stall();
    const std::string first = format_rfc3339_utc(clock->wall);
    for (int second = 0; second < 8; ++second) {
        sink->frame(frame_at(format_rfc3339_utc(clock->wall), second == 0 ? 110.0 : 60.0, 60.0));
        clock->advance(1s);
    }
    ASSERT_TRUE(test::wait_until([&] { return disk->waiting() > 0; })) << "the first second opens a clip";
    clock->advance(300ms);  // the stop comes a moment after the last second ended

    StopSettings stop_settings = settings();
    stop_settings.slow_notice = 0ms;
    testing::internal::CaptureStderr();
    auto stop = std::async(std::launch::async, [&] { return stop_session_recording(*state, stop_settings); });
    const bool told_waiting = test::wait_until([&] { return told_count() > 0; }, 60s);
    disk->go_on();
    auto stopped = stop.get();
    testing::internal::GetCapturedStderr();
    ASSERT_TRUE(stopped.ok());
    EXPECT_TRUE(told_waiting) << "the stop did not say it waits for the disk";
    {
        std::lock_guard lock(*told_mutex);
        ASSERT_FALSE(told->empty());
        EXPECT_NE(told->front().find("The stop waits for the seconds heard before it"), std::string::npos)
            << told->front();
    }
    EXPECT_EQ(lines_of(test::read_file(folder.value() / records::data_file_name)).size(), 3u + 8u);
    const records::UnifiedSessionData data = read_session_data(folder.value());
    EXPECT_EQ(data.data_point_count, 8u);
    EXPECT_EQ(data.stream_invalid_seconds, 0u);
    EXPECT_EQ(data.session.end_time, format_rfc3339_utc(test::utc("2024-03-01T13:05:17Z")));
    EXPECT_TRUE(stopped.value().not_kept.empty());
    ASSERT_FALSE(data.overflow_events.empty());
    for (const records::OverflowEvent& event : data.overflow_events) EXPECT_EQ(event.timestamp, first);
    ASSERT_EQ(data.wav_files.size(), 1u);
    EXPECT_EQ(data.wav_files[0].start_time, first);
    EXPECT_TRUE(sink->wait_recorded(60s));
    EXPECT_FALSE(state->lock()->recording()) << "the seconds after the stop went to the background session";
}

// The watchdog publishes a change of the input ahead of the second that the
// capture thread claimed room for first: the wake-up it posts finds that
// second not yet published. Once it is, both reach the page at that wake-up;
// the session thread's idle look is a day, so no time-out can bring them.
TEST_F(Recording, MessagesPublishedOutOfOrderReachThePageAtTheNextWakeUp) {
    std::mutex mutex;
    std::condition_variable changed;
    bool claimed = false;
    bool publish = false;
    int waits = 0;
    std::vector<std::string> page;
    std::atomic<bool> one_held{false};
    host::AppHandle app(std::make_shared<host::StateRegistry>(), [&](host::Emission e) {
        std::lock_guard lock(mutex);
        page.push_back(e.event);
        changed.notify_all();
    });
    CaptureQueueHooks hooks;
    hooks.claimed = [&] {
        if (one_held.exchange(true)) return;
        std::unique_lock lock(mutex);
        claimed = true;
        changed.notify_all();
        changed.wait(lock, [&] { return publish; });
    };
    hooks.waiting = [&] {
        std::lock_guard lock(mutex);
        ++waits;
        changed.notify_all();
    };
    auto sink = std::static_pointer_cast<SessionSink>(session_sink(state, app));
    sink->set_queue_hooks(std::move(hooks), 24h);
    sink->stream_format(48000, 1);

    auto capture =
        std::async(std::launch::async, [&] { sink->frame(frame_at(format_rfc3339_utc(clock->wall), 70.0, 60.0)); });
    {
        std::unique_lock lock(mutex);
        EXPECT_TRUE(changed.wait_for(lock, 60s, [&] { return claimed; })) << "the capture thread claims its room";
    }
    sink->stream_validity(false, "no_samples", clock->wall);
    {
        // Its second wait: the session thread has spent the watchdog's wake-up.
        // The capture thread is let go whatever happened, so that the test ends.
        std::unique_lock lock(mutex);
        EXPECT_TRUE(changed.wait_for(lock, 60s, [&] { return waits >= 2; }));
        EXPECT_TRUE(page.empty()) << "the change went ahead of the second heard before it";
        publish = true;
        changed.notify_all();
    }
    capture.get();
    std::unique_lock lock(mutex);
    EXPECT_TRUE(changed.wait_for(lock, 60s, [&] { return page.size() >= 2; }))
        << "a message published after its wake-up was spent waits for the idle look";
    EXPECT_EQ(page, (std::vector<std::string>{records::event_analysis, records::event_stream_status}));
    EXPECT_TRUE(sink->wait_recorded(0ms));
}

// Overflow after overflow on a disk that never finishes a clip: a few clips
// wait for it, each further one is left out and told at once, and no thread
// or queue is added for a clip.
TEST_F(Recording, ClipsWaitingForAStalledDiskAreBoundedAndTheRestAreLeftOutAndTold) {
    auto disk = std::make_shared<test::StalledDisk>();
    state->lock()->io().clip_seams.create_file = [disk](const fs::path& path) -> Result<std::unique_ptr<WavSink>, int> {
        auto file = create_file_exclusively(path);
        if (!file.ok()) return file;
        return std::unique_ptr<WavSink>(std::make_unique<test::StallingSink>(std::move(file).value(), disk));
    };
    auto told = std::make_shared<std::vector<RecordingProblem>>();
    auto told_mutex = std::make_shared<std::mutex>();
    host::AppHandle app(std::make_shared<host::StateRegistry>(), [told, told_mutex](host::Emission e) {
        if (e.event != event_recording_problem) return;
        std::lock_guard lock(*told_mutex);
        told->push_back(json::from_json_text<RecordingProblem>(e.payload_json).value());
    });
    auto folder = start();
    ASSERT_TRUE(folder.ok());
    auto sink = std::static_pointer_cast<SessionSink>(session_sink(state, app));
    sink->stream_format(48000, 1);
    auto threads = [] { return std::distance(fs::directory_iterator("/proc/self/task"), fs::directory_iterator{}); };
    const auto threads_at_start = threads();
    disk->stall();
    testing::internal::CaptureStderr();
    const std::vector<float> second(48000, 0.25f);
    for (int overflow = 0; overflow < 10; ++overflow) {
        // A second over the limit, then more than the post-roll under it.
        for (int s = 0; s < 7; ++s) {
            sink->samples(second);
            sink->frame(frame_at(format_rfc3339_utc(clock->wall), s == 0 ? 110.0 : 60.0, 60.0));
            ASSERT_TRUE(sink->wait_recorded(60s));
            clock->advance(1s);
        }
    }
    EXPECT_EQ(threads(), threads_at_start) << "threads added while clips wait for the disk";
    std::size_t left_out = 0;
    {
        std::lock_guard lock(*told_mutex);
        for (const RecordingProblem& problem : *told)
            left_out += problem.message.find("earlier clips are still waiting for the disk") != std::string::npos;
    }
    EXPECT_EQ(left_out, 7u) << "three clips wait, the other seven are told left out";
    disk->go_on();
    auto stopped = stop_session_recording(*state, settings());
    testing::internal::GetCapturedStderr();
    ASSERT_TRUE(stopped.ok());
    const records::UnifiedSessionData data = read_session_data(folder.value());
    EXPECT_EQ(data.wav_files.size(), 3u);
    EXPECT_EQ(
        std::count_if(stopped.value().not_kept.begin(), stopped.value().not_kept.end(),
                      [](const std::string& t) { return t.find("still waiting for the disk") != std::string::npos; }),
        7);
}

// A start that fails on a full disk takes back its folder: left with its
// data file, the next start would complete it as a recording and queue it.
TEST_F(Recording, AStartThatFailsLeavesNothingToComplete) {
    const std::string metadata = "venue,Hall A\nroom,Room 1\n";
    struct Case {
        const char* name;
        std::optional<std::size_t> room;  // bytes the data file takes; none: it cannot be created
        std::string error;
    };
    const Case cases[] = {
        {"the data file cannot be created", std::nullopt,
         "Failed to create CSV: No space left on device (os error 28)"},
        {"its metadata cut short", 10, "Failed to write CSV metadata: No space left on device (os error 28)"},
        {"its header cut short", metadata.size() + 40,
         "Failed to write CSV header: No space left on device (os error 28)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        state->lock()->io().create_data_file = [&c](const fs::path& path) -> Result<std::unique_ptr<WavSink>> {
            auto file = create_new_file(path);
            if (!file.ok()) return fail(file.error());
            if (!c.room) return fail(os_error_text(ENOSPC));
            auto disk = std::make_shared<Disk>();
            disk->full = true;
            disk->budget = *c.room;
            return std::unique_ptr<WavSink>(std::make_unique<FillingSink>(std::move(file).value(), disk));
        };
        testing::internal::CaptureStderr();
        auto refused = start();
        const std::string log = testing::internal::GetCapturedStderr();
        ASSERT_FALSE(refused.ok());
        EXPECT_EQ(refused.error().message, c.error);
        EXPECT_EQ(log, "The recording could not start: " + c.error + "\n");
        EXPECT_FALSE(state->lock()->recording());
        EXPECT_TRUE(fs::is_empty(out)) << "the session folder was left";
        testing::internal::CaptureStderr();
        EXPECT_TRUE(recover_interrupted_sessions(unfinished_session_folders({out}), {}).empty());
        testing::internal::GetCapturedStderr();
    }
}

}  // namespace
}  // namespace tarvo::session
