#include "src/session/recovery.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>

#include "platform/sys/file_lock.hpp"
#include "src/commands/pdf/report_data.hpp"
#include "src/session/frame.hpp"
#include "src/session/recording.hpp"
#include "tests/session/manager_probe.hpp"
#include "tests/session/session_fixture.hpp"
#include "tests/support/file_text.hpp"
#include "tests/support/session_fixture.hpp"
#include "tests/support/temp_home.hpp"
#include "tests/support/time_zone.hpp"
#include "tests/support/wait_until.hpp"

namespace tarvo::session {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

records::UnifiedSessionData read_session_data(const fs::path& folder) {
    auto data = records::deserialize_unified_session_data(test::read_file(folder / records::session_data_file_name));
    EXPECT_TRUE(data.ok()) << data.error().message;
    return data.ok() ? data.value() : records::UnifiedSessionData{};
}

std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// The data length a clip file's header states.
std::uint32_t stated_data_bytes(const fs::path& clip) {
    const std::string bytes = test::read_file(clip);
    std::uint32_t stated = 0;
    if (bytes.size() >= wav_header_size) std::memcpy(&stated, bytes.data() + 64, 4);
    return stated;
}

float peak_of(const fs::path& clip) {
    auto content = read_wav_file(clip);
    EXPECT_TRUE(content.ok()) << content.error().message;
    float peak = 0.0f;
    for (float x : content.ok() ? content.value().samples : std::vector<float>{}) peak = std::max(peak, std::fabs(x));
    return peak;
}

// One recording through the session manager: 48 kHz mono, one frame a
// second after the second's samples; over dB(A) and its blinking threshold
// at seconds 5-7 and 10-15 (a clip that ends where the input is lost) and
// from second 17 to the end (a clip opened when the input returns, still
// open at the end); the input not heard at seconds 12 and 13. Either stopped, or dropped as a killed process leaves
// it: the data file never closed, no clip finished.
class Recorded {
public:
    explicit Recorded(const fs::path& out) {
        clock->wall = test::utc("2024-03-01T13:05:09Z");
        SessionIo io = test::manual_io(clock);
        // A frame is processed once its second has ended: its clip is named then.
        io.clip_seams.local_time = [c = clock] { return local_time_text(c->wall + 1s, "%Y-%m-%d_%H-%M-%S"); };
        // Clips written on the capturing thread: the kill below stops every
        // write at once, as the death of the process does.
        io.clip_seams.write_on_own_thread = false;
        state = std::make_shared<Managed<SessionManager>>(new_session_manager(io));
        fs::create_directories(out);
        auto started = state->lock()->start_recording("Hall", out, "Venue", "Room 1");
        EXPECT_TRUE(started.ok());
        folder = started.ok() ? started.value() : fs::path();
        for (int second = 0; second <= 20; ++second) {
            auto m = state->lock();
            if (second == 0 || second == 14) m->set_stream_validity(true, clock->wall);
            if (second == 12) m->set_stream_validity(false, clock->wall);
            if (second == 12 || second == 13) {
                clock->advance(1s);
                continue;
            }
            for (int i = 0; i < 48000; ++i) (void)m->write_sample(0.25f * std::sin(0.01f * i));
            const bool over = (second >= 5 && second <= 7) || (second >= 10 && second <= 15) || second >= 17;
            m->process_frame(test::frame_at(format_rfc3339_utc(clock->wall), over ? 104.0 : 95.0, 60.0));
            clock->advance(1s);
        }
    }

    records::UnifiedSessionData stop() {
        StopSettings settings;
        settings.time_ranges = records::default_session_config().time_ranges;
        settings.venue_name = "Venue";
        settings.room_name = "Room 1";
        EXPECT_TRUE(stop_session_recording(*state, settings).ok());
        return read_session_data(folder);
    }

    void kill() {
        // The clip finished while recording is on the disk before the kill.
        EXPECT_TRUE(test::wait_until([&] {
            int raw = 0;
            for (const auto& name : names_in(folder)) raw += name.starts_with("raw-");
            return raw == 1;
        }));
        auto m = state->lock();
        std::optional<ActiveRecording>& recording = SessionManagerProbe::recording(*m);
        ActiveRecording& rec = *recording;
        rec.data_file->wait_idle();                // each row reached the file as it was processed
        killed_writer = std::move(rec.data_file);  // and the file is never closed while the test looks
        // The open clip is never finalised: its recorder is left as a killed process leaves it.
        (void)new std::shared_ptr<ClipRecorder>(std::move(rec.clips));
        rec.folder_lock.reset();  // the system lets go of a dead process's lock
        recording.reset();
    }

    test::ScopedTimeZone zone{"CET-1"};
    std::shared_ptr<test::ManualClock> clock = std::make_shared<test::ManualClock>();
    std::shared_ptr<Managed<SessionManager>> state;
    fs::path folder;
    std::unique_ptr<DataFileWriter> killed_writer;
};

TEST(Recovery, AKilledRecordingIsCompletedAsItsStopWouldHaveDoneIt) {
    test::TempHome home;
    const records::UnifiedSessionData stopped = Recorded(home.root() / "stopped").stop();

    Recorded killed(home.root() / "killed");
    // While it records, a start of another instance leaves its folder alone.
    testing::internal::CaptureStderr();
    EXPECT_TRUE(recover_interrupted_sessions({killed.folder}, RecoverySettings{}).empty());
    testing::internal::GetCapturedStderr();
    EXPECT_FALSE(fs::exists(killed.folder / records::session_data_file_name));
    killed.kill();
    const fs::path folder = killed.folder;
    const std::string raw_name = "raw-" + stopped.wav_files.at(1).filename;
    ASSERT_EQ(names_in(folder),
              (std::vector<std::string>{stopped.wav_files[0].filename, raw_name, "session_data.csv"}));
    // The open clip's header states nearly all it holds: at most 2 s of audio
    // and what its buffer held behind.
    const std::uint64_t held = fs::file_size(folder / raw_name) - wav_header_size;
    EXPECT_LE(stated_data_bytes(folder / raw_name), held);
    EXPECT_GE(stated_data_bytes(folder / raw_name) + 2 * 48000 * 4 + wav_buffer_size, held);

    testing::internal::CaptureStderr();
    const auto recovered = recover_interrupted_sessions({folder, folder}, RecoverySettings{});
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(recovered, (std::vector<RecoveredSession>{{folder.string(), true, std::nullopt}}));
    EXPECT_NE(log.find("Completed the interrupted recording in"), std::string::npos) << log;

    // Everything but the folder and the audio lost with the open clip's
    // buffer is what the stop wrote.
    records::UnifiedSessionData data = read_session_data(folder);
    EXPECT_EQ(data.session.folder_path, folder);
    data.session.folder_path = stopped.session.folder_path;
    ASSERT_EQ(data.wav_files.size(), 2u);
    EXPECT_LE(data.wav_files[1].sample_count, stopped.wav_files[1].sample_count);
    EXPECT_GT(data.wav_files[1].sample_count + wav_buffer_size / 4, stopped.wav_files[1].sample_count);
    EXPECT_EQ(data.wav_files[1].sample_count * 4, held);
    data.wav_files[1].sample_count = stopped.wav_files[1].sample_count;
    // Both know the interruption inside the recording, and only it.
    const std::vector<records::StreamValidityEventData> gap = {{"2024-03-01T13:05:21+00:00", false},
                                                               {"2024-03-01T13:05:23+00:00", true}};
    EXPECT_EQ(stopped.stream_validity_events, gap);
    EXPECT_EQ(data.stream_validity_events, gap);
    EXPECT_EQ(data, stopped);
    EXPECT_EQ(data.session.end_time, std::optional<std::string>("2024-03-01T13:05:30+00:00"));
    EXPECT_EQ(data.stream_invalid_seconds, 2u);
    EXPECT_EQ(data.data_point_count, 19u);
    // The overflow across the interruption is two, each as long as its
    // seconds over the limit, and the second one has a clip of its own.
    ASSERT_EQ(data.overflow_events.size(), 8u);
    EXPECT_EQ(data.overflow_events[2], (records::OverflowEvent{"2024-03-01T13:05:19+00:00", "db_a", 104.0, 102.0,
                                                               "2024-03-01T13:05:21+00:00", 2.0}));
    EXPECT_EQ(data.overflow_events[4], (records::OverflowEvent{"2024-03-01T13:05:23+00:00", "db_a", 104.0, 102.0,
                                                               "2024-03-01T13:05:25+00:00", 2.0}));
    double db_a_seconds = 0.0;
    for (const auto& event : data.overflow_events) {
        if (event.overflow_type == "db_a") db_a_seconds += event.duration_secs.value_or(0.0);
    }
    EXPECT_EQ(db_a_seconds, data.overflow_times.db_a);
    EXPECT_EQ(data.wav_files[1].start_time, "2024-03-01T13:05:23+00:00");
    EXPECT_EQ(data.wav_files[1].overflow_event_indices, (std::vector<std::uint64_t>{4, 5, 6, 7}));

    // The clip is finished under its own name and plays for its length.
    EXPECT_EQ(names_in(folder), (std::vector<std::string>{stopped.wav_files[0].filename, stopped.wav_files[1].filename,
                                                          "session_data.csv", "session_data.json"}));
    EXPECT_EQ(stated_data_bytes(folder / data.wav_files[1].filename), held);
    EXPECT_NEAR(peak_of(folder / data.wav_files[1].filename), 0.891f, 1e-6);

    // Done once: a second start finds nothing to do.
    EXPECT_TRUE(recover_interrupted_sessions({folder}, RecoverySettings{}).empty());
}

// A data row as the recording writes it, with the seconds over the limits
// so far: `band3` for 250 Hz, `db_a` for dB(A) and `blinking_a` for its
// blinking threshold.
std::string row(const std::string& time, const std::string& db_a, double band3, double db_a_s, double blinking_a,
                bool valid = true) {
    char seconds[200];
    std::snprintf(seconds, sizeof seconds, "0.0,0.0,%.1f,0.0,0.0,0.0,0.0,0.0,%.1f,0.0,%.1f,0.0", band3, db_a_s,
                  blinking_a);
    return "2026-03-01," + time + ",60.00,61.50,101.25,63.40,64.00,65.00,66.00,67.00," + db_a + ",80.00," + seconds +
           (valid ? ",1" : ",0");
}

TEST(Recovery, AFolderIsCompletedFromItsTornDataFileAndItsUnfinishedClips) {
    test::ScopedTimeZone zone("UTC0");
    test::TempHome home;
    const fs::path folder = home.root() / "Friday gig_2026-03-01_19-00-00";
    fs::create_directories(folder);
    const std::string whole = test::csv_text({
        row("19:00:00", "95.00", 0, 0, 0),
        row("19:00:01", "103.50", 1, 1, 1, false),  // band 3 over, dB(A) and its blinking threshold too
        row("19:00:02", "", 2, 1, 1),               // no dB(A) level: dB(A) stays over, uncounted
        row("19:00:03", "95.00", 3, 1, 1),          // dB(A) back under
        row("19:00:06", "95.00", 3, 1, 1, false),   // two seconds not heard; band 3 back under
    });
    test::write_file(folder / "session_data.csv", whole + "2026-03-01,19:00:05,60.00,61.50,62.25,63.40,64.00,65.00,6");
    // The clip the kill left: 1.5 s of stereo, lengths 0, a torn frame at the end.
    const fs::path raw = folder / "raw-overflow_2026-03-01_19-00-01.wav";
    test::write_wav(raw, 2, 8000, 12000,
                    [](std::uint64_t f, unsigned c) { return (c ? 0.25f : -0.5f) * std::sin(0.02f * f); });
    {
        std::fstream file(raw, std::ios::in | std::ios::out | std::ios::binary);
        const char zeros[4] = {};
        file.seekp(4);
        file.write(zeros, 4);
        file.seekp(64);
        file.write(zeros, 4);
        file.seekp(0, std::ios::end);
        file.write("\x01\x02\x03\x04", 4);
    }
    test::write_file(folder / "overflow_2026-03-01_19-00-01.wav", "RIFF");  // its copy, cut short by the kill
    test::write_wav(folder / "raw-overflow_2026-03-01_19-00-04.wav", 1, 8000, 0, [](auto, auto) { return 0.0f; });
    // The undo file of a clip whose finishing was cut short after its rename.
    test::write_file(folder / "raw-overflow_2026-03-01_19-00-05.wav.undo", "clip undo 1\n3f800000\n68\n");
    // Temporaries of writes the kill cut short: an undo file and session_data.json.
    test::write_file(folder / "raw-overflow_2026-03-01_19-00-01.wav.undo.tmp-Ab12Z9", std::string(4096, 'u'));
    test::write_file(folder / "session_data.json.tmp-Xy34W5", "{\"session\":");

    RecoverySettings settings;
    settings.blinking_offset_a = 1.25;
    testing::internal::CaptureStderr();
    const auto recovered = recover_interrupted_sessions({folder}, settings);
    testing::internal::GetCapturedStderr();
    ASSERT_EQ(recovered, (std::vector<RecoveredSession>{{folder.string(), true, std::nullopt}}));

    EXPECT_EQ(test::read_file(folder / "session_data.csv"), whole) << "the torn row is cut off";
    EXPECT_EQ(names_in(folder),
              (std::vector<std::string>{"overflow_2026-03-01_19-00-01.wav", "session_data.csv", "session_data.json"}));
    const fs::path clip = folder / "overflow_2026-03-01_19-00-01.wav";
    EXPECT_EQ(stated_data_bytes(clip), 12000u * 2 * 4);
    EXPECT_NEAR(peak_of(clip), 0.891f, 1e-6);

    const records::UnifiedSessionData data = read_session_data(folder);
    EXPECT_EQ(data.session.name, std::optional<std::string>("Friday gig"));
    EXPECT_EQ(data.session.start_time, "2026-03-01T19:00:00+00:00");
    EXPECT_EQ(data.session.end_time, std::optional<std::string>("2026-03-01T19:00:07+00:00"));
    EXPECT_EQ(data.session.duration_secs, 5.0);
    EXPECT_EQ(data.data_point_count, 5u);
    EXPECT_EQ(data.venue_name, "Hall");
    EXPECT_EQ(data.room_name, "Main");
    EXPECT_EQ(data.calibration_factor, std::nullopt);
    const std::vector<records::OverflowEvent> events = {
        // Ends where the input was lost, as long as its seconds over the limit.
        {"2026-03-01T19:00:01+00:00", "band_3", 101.25, 100.0, "2026-03-01T19:00:04+00:00", 3.0},
        {"2026-03-01T19:00:01+00:00", "db_a", 103.5, 102.0, "2026-03-01T19:00:03+00:00", 2.0},
        {"2026-03-01T19:00:01+00:00", "blinking_db_a", 103.5, 103.25, "2026-03-01T19:00:03+00:00", 2.0},
    };
    EXPECT_EQ(data.overflow_events, events);
    EXPECT_EQ(data.overflow_times.per_band[3], 3.0);
    EXPECT_EQ(data.overflow_times.db_a, 1.0);
    EXPECT_EQ(data.overflow_times.total_db, 2.0);
    EXPECT_EQ(data.overflow_times.total_blinking_db, 2.0);
    EXPECT_EQ(data.overflow_times.total_custom_band, 3.0);
    EXPECT_EQ(data.overflow_times.total, 3.0);
    EXPECT_EQ(data.wav_files,
              (std::vector<records::WavFileInfo>{
                  {"overflow_2026-03-01_19-00-01.wav", 24000, 2, "2026-03-01T19:00:01+00:00", {0, 1, 2}}}));
    EXPECT_EQ(data.stream_invalid_seconds, 2u);
    EXPECT_EQ(data.stream_validity_events,
              (std::vector<records::StreamValidityEventData>{{"2026-03-01T19:00:04+00:00", false},
                                                             {"2026-03-01T19:00:06+00:00", true}}));

    // The report's data is there, as for any stopped recording.
    auto report = commands::get_session_pdf_data(folder.string());
    ASSERT_TRUE(report.ok()) << report.error().message;
    EXPECT_EQ(report.value().data_points, 5u);
    EXPECT_EQ(report.value().statistics.max_db_a, std::optional<double>(103.5));
}

// A stop that could not write session_data.json leaves its data file
// marked read-only. Its owner's completion (run as a user a mode stops, not
// as the superuser) still cuts a torn row off, tells the folder as stopped,
// and leaves the file writable, as any stopped recording leaves it.
TEST(Recovery, ADataFileMarkedByItsStopIsCompletedByItsOwner) {
    test::ScopedTimeZone zone("UTC0");
    test::TempHome home;
    const fs::path folder = home.root() / "2026-03-01_19-00-00";
    fs::create_directories(folder);
    const fs::path data_file = folder / "session_data.csv";
    const std::string whole = test::csv_text({row("19:00:00", "95.00", 0, 0, 0), row("19:00:01", "95.00", 0, 0, 0)});
    test::write_file(data_file, whole + "2026-03-01,19:00:02,60.00,61.5");
    ASSERT_TRUE(mark_ended_by_stop(data_file).has_value());
    EXPECT_TRUE(ended_by_stop(data_file));
    constexpr uid_t nobody = 65534;
    if (::geteuid() == 0) {
        fs::permissions(home.root(), fs::perms(0755));
        for (const fs::path& p : {folder, data_file}) ASSERT_EQ(::chown(p.c_str(), nobody, nobody), 0);
    }
    testing::internal::CaptureStderr();
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (::geteuid() == 0 && (::setgid(nobody) != 0 || ::setuid(nobody) != 0)) ::_exit(2);
        const auto recovered = recover_interrupted_sessions({folder}, {});
        ::_exit(recovered.size() == 1 && recovered[0].completed && recovered[0].ended_by_stop ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    const std::string log = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << log;
    EXPECT_EQ(test::read_file(data_file), whole) << "the torn row is cut off";
    EXPECT_FALSE(ended_by_stop(data_file));
    EXPECT_TRUE(fs::exists(folder / "session_data.json"));
}

// The clip opened on the overflow from 10:03:16 was named two seconds later
// (its frame processed late), when the overflow had risen again in its
// post-roll: it still starts at 10:03:16 and holds both.
TEST(Recovery, AClipOpenedLateStartsAtTheRiseItOpenedOn) {
    test::ScopedTimeZone zone("UTC0");
    test::TempHome home;
    const fs::path folder = home.root() / "2026-03-01_10-03-09";
    fs::create_directories(folder);
    test::write_file(folder / "session_data.csv", test::csv_text({
                                                      row("10:03:09", "95.00", 0, 0, 0),
                                                      row("10:03:10", "103.50", 0, 1, 1),
                                                      row("10:03:11", "95.00", 0, 1, 1),
                                                      row("10:03:12", "95.00", 0, 1, 1),
                                                      row("10:03:13", "95.00", 0, 1, 1),
                                                      row("10:03:14", "95.00", 0, 1, 1),
                                                      row("10:03:15", "95.00", 0, 1, 1),
                                                      row("10:03:16", "103.50", 0, 2, 2),
                                                      row("10:03:17", "95.00", 0, 2, 2),
                                                      row("10:03:18", "103.50", 0, 3, 3),
                                                      row("10:03:19", "95.00", 0, 3, 3),
                                                  }));
    for (const char* name : {"raw-overflow_2026-03-01_10-03-11.wav", "raw-overflow_2026-03-01_10-03-18.wav"})
        test::write_wav(folder / name, 1, 8000, 8000,
                        [](std::uint64_t f, unsigned) { return 0.5f * std::sin(0.02f * f); });
    testing::internal::CaptureStderr();
    ASSERT_EQ(recover_interrupted_sessions({folder}, {}).size(), 1u);
    testing::internal::GetCapturedStderr();
    const records::UnifiedSessionData data = read_session_data(folder);
    ASSERT_EQ(data.overflow_events.size(), 6u);
    EXPECT_EQ(data.wav_files,
              (std::vector<records::WavFileInfo>{
                  {"overflow_2026-03-01_10-03-11.wav", 8000, 1, "2026-03-01T10:03:10+00:00", {0, 1}},
                  {"overflow_2026-03-01_10-03-18.wav", 8000, 1, "2026-03-01T10:03:16+00:00", {2, 3, 4, 5}},
              }));
}

// The rows are read by the names in the header: a data file whose columns
// stand in another order completes to the same session.
TEST(Recovery, ColumnsInAnotherOrderAreReadByTheirNames) {
    test::ScopedTimeZone zone("UTC0");
    test::TempHome home;
    const std::string text = test::csv_text({
        row("19:00:00", "95.00", 0, 0, 0),
        row("19:00:01", "103.50", 1, 1, 1),
        row("19:00:02", "103.50", 2, 2, 2, false),
        row("19:00:03", "95.00", 3, 2, 2),
    });
    auto recovered = [&](const std::string& parent, const std::string& data_file) {
        const fs::path folder = home.root() / parent / "Friday gig_2026-03-01_19-00-00";
        fs::create_directories(folder);
        test::write_file(folder / records::data_file_name, data_file);
        testing::internal::CaptureStderr();
        auto data = recover_session_folder(folder, {});
        testing::internal::GetCapturedStderr();
        EXPECT_TRUE(data.ok()) << data.error().message;
        records::UnifiedSessionData out = data.ok() ? data.value() : records::UnifiedSessionData{};
        out.session.folder_path.clear();
        return out;
    };
    const records::UnifiedSessionData expected = recovered("written", text);
    ASSERT_EQ(expected.data_point_count, 4u);
    ASSERT_EQ(expected.overflow_events.size(), 3u);
    const std::pair<const char*, const char*> swaps[] = {
        {"dBA", "overflow_dBA(sec)"}, {"250Hz", "overflow_250Hz(sec)"}, {"date", "stream_valid"}, {"time", "dBC"}};
    for (const auto& [first, second] : swaps) {
        SCOPED_TRACE(std::string(first) + " <-> " + second);
        EXPECT_EQ(recovered(std::string(first) + second, test::swap_csv_columns(text, first, second)), expected);
    }
}

// Rows lost to a full disk: the rows after them carry the lost seconds in
// every counter, and each kind counts only the seconds it kept.
TEST(Recovery, EveryKindCountsTheSecondsOfTheRowsKept) {
    test::ScopedTimeZone zone("UTC0");
    test::TempHome home;
    const fs::path folder = home.root() / "2026-03-01_19-00-00";
    fs::create_directories(folder);
    auto all_over = [](const char* time, int counter) {
        std::string line = std::string("2026-03-01,") + time;
        for (int level = 0; level < 10; ++level) line += ",130.00";
        for (int kind = 0; kind < 12; ++kind) line += "," + std::to_string(counter) + ".0";
        return line + ",1";
    };
    test::write_file(folder / "session_data.csv", test::csv_text({all_over("19:00:00", 1), all_over("19:00:01", 2),
                                                                  all_over("19:00:10", 11), all_over("19:00:11", 12)}));
    testing::internal::CaptureStderr();
    ASSERT_EQ(recover_interrupted_sessions({folder}, {}).size(), 1u);
    testing::internal::GetCapturedStderr();
    const records::OverflowTimesData times = read_session_data(folder).overflow_times;
    for (std::size_t band = 1; band <= 8; ++band) EXPECT_EQ(times.per_band[band], 4.0) << "band " << band;
    EXPECT_EQ(times.db_a, 4.0);
    EXPECT_EQ(times.db_c, 4.0);
    EXPECT_EQ(times.blinking_db_a, 4.0);
    EXPECT_EQ(times.blinking_db_c, 4.0);
    EXPECT_EQ(times.total, 4.0);
}

TEST(Recovery, LeavesAloneWhatIsNotAnInterruptedRecording) {
    test::ScopedTimeZone zone("UTC0");
    test::TempHome home;
    const fs::path recording = home.root() / "2026-03-01_19-00-00";
    fs::create_directories(recording);
    test::write_file(recording / "session_data.csv", test::csv_text({}));
    const fs::path stopped = test::make_session_folder(home.root() / "stopped");
    const std::string stopped_json = test::read_file(stopped / "session_data.json");
    const fs::path no_data_file = home.root() / "empty";
    fs::create_directories(no_data_file);

    {
        auto held = FolderLock::try_lock(recording);  // a second instance records into it
        ASSERT_TRUE(held.ok());
        testing::internal::CaptureStderr();
        EXPECT_TRUE(recover_interrupted_sessions({recording, stopped, no_data_file, home.root() / "gone"}, {}).empty());
        EXPECT_NE(testing::internal::GetCapturedStderr().find("another process is recording into it"),
                  std::string::npos);
        EXPECT_EQ(names_in(recording), (std::vector<std::string>{"session_data.csv"}));
        EXPECT_EQ(test::read_file(stopped / "session_data.json"), stopped_json);
        EXPECT_TRUE(fs::is_empty(no_data_file));
    }

    // Once that instance has gone, its folder is completed, without rows.
    testing::internal::CaptureStderr();
    EXPECT_EQ(recover_interrupted_sessions({recording}, {}).size(), 1u);
    testing::internal::GetCapturedStderr();
    const records::UnifiedSessionData data = read_session_data(recording);
    EXPECT_EQ(data.session.name, std::nullopt);
    EXPECT_EQ(data.data_point_count, 0u);
    EXPECT_EQ(data.session.start_time, "2026-03-01T19:00:00+00:00");  // the folder's name
}

TEST(Recovery, RowsAcrossTheHourTheClocksGoBackKeepTheirOrder) {
    test::ScopedTimeZone zone("CET-1CEST,M3.5.0,M10.5.0/3");
    test::TempHome home;
    const fs::path folder = home.root() / "2024-10-27_02-59-58";
    fs::create_directories(folder);
    std::vector<std::string> rows;
    for (const char* time : {"02:59:58", "02:59:59", "02:00:00", "02:00:01"}) {
        rows.push_back("2024-10-27," + std::string(time) +
                       ",50.00,50.00,50.00,50.00,50.00,50.00,50.00,50.00,95.00,60.00," +
                       "0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,1");
    }
    test::write_file(folder / "session_data.csv", test::csv_text(rows));
    testing::internal::CaptureStderr();
    ASSERT_EQ(recover_interrupted_sessions({folder}, {}).size(), 1u);
    testing::internal::GetCapturedStderr();
    const records::UnifiedSessionData data = read_session_data(folder);
    EXPECT_EQ(data.session.start_time, "2024-10-27T00:59:58+00:00");
    EXPECT_EQ(data.session.end_time, std::optional<std::string>("2024-10-27T01:00:02+00:00"));
}

// A recording begun in the hour the clocks go back has rows whose local
// times stand for two instants: the rows running one a second, the upload
// queue's entry or the data file's last change place it.
TEST(Recovery, ARecordingBegunInTheRepeatedHourIsPlacedByATimeWithItsOffset) {
    test::ScopedTimeZone zone("CET-1CEST,M3.5.0,M10.5.0/3");  // Berlin's rules
    using Clock = std::chrono::system_clock;
    struct Case {
        const char* what;
        const char* folder;
        std::vector<const char*> times;
        std::optional<const char*> queued_at;
        std::optional<const char*> file_changed;
        const char* start;
        const char* end;
    };
    const Case cases[] = {
        {"runs past the change back",
         "2024-10-27_02-59-57",
         {"02:59:58", "02:59:59", "03:00:00", "03:00:01"},
         std::nullopt,
         std::nullopt,
         "2024-10-27T01:59:58+00:00",
         "2024-10-27T02:00:02+00:00"},
        {"queued in winter time",
         "2024-10-27_02-29-59",
         {"02:30:00", "02:30:01", "02:30:02"},
         "2024-10-27T01:29:59.500+00:00",
         std::nullopt,
         "2024-10-27T01:30:00+00:00",
         "2024-10-27T01:30:03+00:00"},
        {"queued in summer time",
         "2024-10-27_02-29-59",
         {"02:30:00", "02:30:01", "02:30:02"},
         "2024-10-27T00:29:59.500+00:00",
         std::nullopt,
         "2024-10-27T00:30:00+00:00",
         "2024-10-27T00:30:03+00:00"},
        {"no entry, last written in winter time",
         "2024-10-27_02-29-59",
         {"02:30:00", "02:30:01", "02:30:02"},
         std::nullopt,
         "2024-10-27T01:30:03+00:00",
         "2024-10-27T01:30:00+00:00",
         "2024-10-27T01:30:03+00:00"},
        {"no rows",
         "2024-10-27_02-30-00",
         {},
         "2024-10-27T01:30:00.200+00:00",
         std::nullopt,
         "2024-10-27T01:30:00+00:00",
         "2024-10-27T01:30:00+00:00"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::TempHome home;
        const fs::path folder = home.root() / c.folder;
        fs::create_directories(folder);
        std::vector<std::string> rows;
        for (const char* time : c.times) {
            rows.push_back("2024-10-27," + std::string(time) +
                           ",50.00,50.00,50.00,50.00,50.00,50.00,50.00,50.00,95.00,60.00," +
                           "0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,1");
        }
        test::write_file(folder / "session_data.csv", test::csv_text(rows));
        if (c.file_changed) {
            const auto at = Clock::to_time_t(test::utc(*c.file_changed));
            const timespec times[2] = {{at, 0}, {at, 0}};
            ASSERT_EQ(::utimensat(AT_FDCWD, (folder / "session_data.csv").c_str(), times, 0), 0);
        }
        RecoverySettings settings;
        if (c.queued_at) settings.queued_at[folder] = test::utc(*c.queued_at);
        testing::internal::CaptureStderr();
        ASSERT_EQ(recover_interrupted_sessions({folder}, settings).size(), 1u);
        testing::internal::GetCapturedStderr();
        const records::UnifiedSessionData data = read_session_data(folder);
        EXPECT_EQ(data.session.start_time, c.start);
        EXPECT_EQ(data.session.end_time, std::optional<std::string>(c.end));
        EXPECT_EQ(data.stream_invalid_seconds, 0u);
        EXPECT_EQ(data.stream_validity_events, std::vector<records::StreamValidityEventData>{});
    }
}

}  // namespace
}  // namespace tarvo::session
