// The session commands as the page calls them, on a fake input device whose
// analysed seconds the session takes from the capture stream itself: no page
// sends anything back.
#include "src/commands/session_commands.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>

#include "platform/audio/fake_host.hpp"
#include "platform/json/json.hpp"
#include "platform/sys/paths.hpp"
#include "platform/sys/rfc3339.hpp"
#include "src/commands/config_store.hpp"
#include "src/commands/pdf/generate_event.hpp"
#include "src/main/startup.hpp"
#include "src/session/recording.hpp"
#include "src/session/recovery.hpp"
#include "src/sync/queue.hpp"
#include "tests/support/command_call.hpp"
#include "tests/support/event_recorder.hpp"
#include "tests/support/file_size_limit.hpp"
#include "tests/support/file_text.hpp"
#include "tests/support/status_text.hpp"
#include "tests/support/temp_home.hpp"
#include "tests/support/tone_calibration.hpp"
#include "tests/support/wait_until.hpp"

namespace tarvo::commands {
namespace {

namespace fs = std::filesystem;
using audio::FakeDeviceSpec;
using audio::SampleFormat;
using audio::Segment;
using namespace std::chrono_literals;

constexpr std::uint32_t rate = 48000;
constexpr std::uint16_t channels = 2;
// A 1 kHz sine of this amplitude reads 110 dB; 0.01 reads about 76 dB.
constexpr double loud = 0.5;
constexpr double quiet = 0.01;

// Reads a 32-bit float WAV clip: its format fields and samples.
struct Clip {
    std::uint16_t channels = 0;
    std::uint32_t rate = 0;
    std::vector<float> samples;
};

Clip read_clip(const fs::path& path) {
    const std::string bytes = test::read_file(path);
    Clip clip;
    if (bytes.size() < 68) return clip;
    std::memcpy(&clip.channels, bytes.data() + 22, 2);
    std::memcpy(&clip.rate, bytes.data() + 24, 4);
    std::uint32_t data_bytes = 0;
    std::memcpy(&data_bytes, bytes.data() + 64, 4);
    clip.samples.resize(std::min<std::size_t>(data_bytes, bytes.size() - 68) / 4);
    std::memcpy(clip.samples.data(), bytes.data() + 68, clip.samples.size() * 4);
    return clip;
}

class SessionCommands : public ::testing::Test {
protected:
    SessionCommands() {
        home.env().unset("CI");
        home.env().unset("NO_HW_AUDIO");
        stream->lock()->timings.watchdog_interval = 25ms;
        stream->lock()->timings.no_samples_after = std::chrono::hours(1);
        states->manage(stream);
        states->manage(std::make_shared<DeviceManagerState>(audio::DeviceManager{host}));
        states->manage(calibration);
        states->manage(session);
        states->manage(config);
        states->manage(std::make_shared<AdminSessionState>());
        {
            auto cfg = config->lock();
            // Every level over the last second only, so each second stands for itself.
            cfg->global_integration_duration = cfg->per_band_integration_duration =
                cfg->secondary_integration_duration = 1;
            cfg->venue_name = "Hall";
            cfg->output_path = (home.root() / "sessions").string();
        }
        mic = host->add(FakeDeviceSpec::input_device("Mic", {channels, rate, SampleFormat::F32}));
        records::BandCalibrationProfile profile = records::make_band_calibration_profile("Mic", 94.0, rate, 1.0);
        profile.calibration_factor = test::factor_for_tone(loud, 110.0, rate);
        EXPECT_EQ(test::error_text(save_band_calibration_file(*calibration->lock(), profile)), std::nullopt);
    }
    ~SessionCommands() override {
        call("stop_audio_capture");
        if (auto ended = stream->lock()->capture_ended) ended->wait_for(5s);
    }

    test::CommandAnswer call(const std::string& name, const std::string& args = "{}") {
        test::CommandAnswer a = test::call_command(states, recorder.sink(), name, args);
        EXPECT_TRUE(a.handled && a.settled) << name;
        return a;
    }
    void start_capture() {
        ASSERT_TRUE(call("init_background_session").resolved);
        start_stream();
    }
    void start_stream() {
        ASSERT_TRUE(call("start_audio_capture", R"({"deviceName":"Mic"})").resolved);
        // The device stream is built just after the start has answered.
        ASSERT_TRUE(test::wait_until([&] { return mic->open_streams() == 1; }));
    }
    // One second of a 1 kHz tone, until its "analysis" has gone out (after
    // the session took it); answers the second's stamp.
    std::string second_of(double amplitude) {
        const std::size_t before = recorder.count(records::event_analysis);
        EXPECT_TRUE(mic->push(Segment::sine(1000, amplitude, 1.0)));
        EXPECT_TRUE(mic->wait_idle());
        EXPECT_TRUE(recorder.wait_for(records::event_analysis, before + 1));
        return json::from_json_text<records::AnalysisResult>(recorder.payloads(records::event_analysis).at(before))
            .value()
            .timestamp;
    }
    bool close_refused() {
        host::WindowEvent event(host::WindowEventKind::CloseRequested);
        main::on_window_event(host::Window("main", host::AppHandle(states, recorder.sink())), event);
        return event.close_prevented();
    }

    test::TempHome home;
    test::EventRecorder recorder;
    std::shared_ptr<audio::FakeHost> host = std::make_shared<audio::FakeHost>();
    std::shared_ptr<audio::FakeDevice> mic;
    std::shared_ptr<host::StateRegistry> states = std::make_shared<host::StateRegistry>();
    std::shared_ptr<AudioStreamState> stream = std::make_shared<AudioStreamState>(audio::new_audio_stream_state());
    std::shared_ptr<CalibrationManagerState> calibration =
        std::make_shared<CalibrationManagerState>(new_calibration_manager().value());
    std::shared_ptr<SessionManagerState> session = std::make_shared<SessionManagerState>();
    std::shared_ptr<AppConfigState> config = std::make_shared<AppConfigState>();
};

TEST_F(SessionCommands, AToneOverTheLimitIsRecordedWithItsRowsClipAndSessionData) {
    start_capture();
    EXPECT_FALSE(close_refused());
    auto started = call("start_recording", R"({"name":"Tone"})");
    ASSERT_TRUE(started.resolved) << started.json;
    const fs::path folder = json::parse(started.json).value().as_string();
    EXPECT_EQ(folder.parent_path(), home.root() / "sessions");
    EXPECT_TRUE(close_refused());

    // 6 s quiet, 3 s over the limits, 8 s quiet: one overflow, begun in the
    // 7th second. Nothing sends the seconds back: the stream hands them over.
    std::vector<std::string> stamps;
    for (int s = 0; s < 17; ++s) stamps.push_back(second_of(s >= 6 && s < 9 ? loud : quiet));

    auto stopped = call("stop_recording");
    ASSERT_TRUE(stopped.resolved) << stopped.json;
    auto summary = json::parse(stopped.json).value();
    EXPECT_EQ(summary.find("name")->as_string(), "Tone");
    EXPECT_EQ(summary.find("data_points")->as_integer().magnitude, 17u);
    EXPECT_EQ(summary.find("duration_secs")->as_double(), 17.0);
    EXPECT_EQ(summary.find("folder_path")->as_string(), path_text(folder));

    // The data file: venue, room, header and one row per second.
    std::ifstream csv(folder / records::data_file_name);
    std::vector<std::string> lines;
    for (std::string line; std::getline(csv, line);) lines.push_back(line);
    ASSERT_EQ(lines.size(), 3u + 17u);
    EXPECT_EQ(lines[0], "venue,Hall");
    EXPECT_EQ(lines[1], "room,");
    // Each row is the second captured in its place: the rows' times (to the
    // second) are those of the analysed seconds, in capture order.
    for (std::size_t s = 0; s < stamps.size(); ++s) {
        const auto heard = parse_rfc3339(stamps[s]);
        ASSERT_TRUE(heard.ok()) << stamps[s];
        EXPECT_EQ(lines[3 + s].substr(0, 19), local_time_text(heard.value(), "%Y-%m-%d,%H:%M:%S")) << "row " << s;
    }

    auto data = records::deserialize_unified_session_data(test::read_file(folder / records::session_data_file_name));
    ASSERT_TRUE(data.ok()) << data.error().message;
    const records::UnifiedSessionData& d = data.value();
    EXPECT_EQ(d.data_point_count, 17u);
    EXPECT_EQ(d.overflow_times.db_a, 3.0);
    ASSERT_FALSE(d.overflow_events.empty());
    EXPECT_EQ(d.overflow_events[0].overflow_type, "band_5");  // 1 kHz is over its band limit first in order
    for (const records::OverflowEvent& e : d.overflow_events) {
        EXPECT_EQ(e.timestamp, stamps[6]) << e.overflow_type;
        EXPECT_EQ(e.end_timestamp, std::optional<std::string>(stamps[9])) << e.overflow_type;
    }
    EXPECT_EQ(d.calibration_factor, std::optional<double>(test::factor_for_tone(loud, 110.0, rate)));
    EXPECT_EQ(d.venue_name, "Hall");

    // One clip: 5 s before the overflow was seen, the 3 s until its end was
    // seen, then 5 s after, peak-normalised, with every event of the overflow.
    ASSERT_EQ(d.wav_files.size(), 1u);
    const records::WavFileInfo& info = d.wav_files[0];
    EXPECT_EQ(info.channels, channels);
    EXPECT_EQ(info.sample_count, 13u * rate * channels);
    EXPECT_EQ(info.overflow_event_indices.size(), d.overflow_events.size());
    const Clip clip = read_clip(folder / info.filename);
    EXPECT_EQ(clip.rate, rate);
    EXPECT_EQ(clip.channels, channels);
    ASSERT_EQ(clip.samples.size(), info.sample_count);
    float peak = 0.0f;
    for (float x : clip.samples) peak = std::max(peak, std::fabs(x));
    EXPECT_NEAR(peak, 0.891f, 1e-6);
    for (const auto& entry : fs::directory_iterator(folder)) {
        EXPECT_FALSE(entry.path().filename().string().starts_with("raw-")) << entry.path();
    }

    // The page is asked for the report, the upload queue holds the session,
    // and the window stays open until the report is saved.
    EXPECT_EQ(recorder.payloads(event_generate_pdf), std::vector<std::string>{host::json_string(path_text(folder))});
    const auto queue = sync::load_sync_queue();
    ASSERT_EQ(queue.size(), 1u);
    EXPECT_EQ(queue[0].session_folder, path_text(folder));
    EXPECT_TRUE(close_refused());
    EXPECT_EQ(call("mark_session_saved").json, "null");
    EXPECT_FALSE(close_refused());
}

// A stop whose session_data.json the disk could not take (here a file size
// limit that the data file is under) says so first, asks the page for no
// report that could only fail on reading it, and lets the window close: the
// folder is what an interrupted recording leaves, and the next start
// completes it.
TEST_F(SessionCommands, AStopThatCouldNotWriteItsSessionDataSaysSoAndAsksForNoReport) {
    start_capture();
    auto started = call("start_recording", R"({"name":"Full"})");
    ASSERT_TRUE(started.resolved) << started.json;
    const fs::path folder = json::parse(started.json).value().as_string();
    second_of(quiet);
    {
        auto m = session->lock();
        ASSERT_TRUE(m->active_recording());
        m->active_recording()->data_file->wait_idle();
    }
    test::CommandAnswer stopped;
    {
        test::FileSizeLimit disk(fs::file_size(folder / records::data_file_name) + 16);
        stopped = call("stop_recording");
    }
    ASSERT_TRUE(stopped.resolved) << stopped.json;
    auto summary = json::parse(stopped.json).value();
    const json::Value* not_kept = summary.find("not_kept");
    ASSERT_TRUE(not_kept && not_kept->is_array() && !not_kept->as_array().empty()) << stopped.json;
    const fs::path json_path = folder / records::session_data_file_name;
    EXPECT_EQ(not_kept->as_array()[0].as_string(),
              quoted_path(json_path) +
                  " could not be written (File too large (os error 27)). The session has no session data and no "
                  "report yet; its data file and clips stay in " +
                  quoted_path(folder) + ". The next start completes the session from them and makes its report");
    EXPECT_FALSE(fs::exists(json_path));
    EXPECT_TRUE(recorder.payloads(event_generate_pdf).empty());
    EXPECT_FALSE(close_refused());

    testing::internal::CaptureStderr();
    const auto completed =
        session::recover_interrupted_sessions(session::unfinished_session_folders({folder.parent_path()}), {});
    testing::internal::GetCapturedStderr();
    ASSERT_EQ(completed.size(), 1u);
    EXPECT_TRUE(completed[0].completed) << completed[0].error.value_or("");
    EXPECT_TRUE(fs::exists(json_path));
}

TEST_F(SessionCommands, ASecondStartIsRefusedBeforeTheAnalyserIsTouched) {
    start_capture();
    ASSERT_TRUE(call("start_recording", R"({"name":null})").resolved);
    for (int s = 0; s < 3; ++s) second_of(quiet);
    auto stored_frames = [&] { return stream->lock()->analyzer->lock()->frames().size(); };
    const std::size_t before = stored_frames();
    ASSERT_GT(before, 0u);
    auto again = call("start_recording", R"({"name":"other"})");
    EXPECT_FALSE(again.resolved);
    EXPECT_EQ(again.json, "\"Recording already active\"");
    EXPECT_EQ(stored_frames(), before);
    EXPECT_EQ(std::distance(fs::directory_iterator(home.root() / "sessions"), fs::directory_iterator()), 1);
    EXPECT_EQ(sync::load_sync_queue().size(), 1u);
}

// Nothing would reach a recording without a capture stream: the start is
// refused, with nothing made, until one runs again. A stream that has lost
// its device still runs (it reopens the device): the recording starts.
TEST_F(SessionCommands, ARecordingNeedsARunningCaptureStream) {
    const std::string refusal = host::json_string("No input device is running: choose one under Configure.");
    auto refused_with_nothing_made = [&](const char* when) {
        auto refused = call("start_recording", R"({"name":"Empty"})");
        EXPECT_FALSE(refused.resolved) << when;
        EXPECT_EQ(refused.json, refusal) << when;
        EXPECT_FALSE(fs::exists(home.root() / "sessions")) << when;
        EXPECT_TRUE(sync::load_sync_queue().empty()) << when;
        EXPECT_EQ(call("is_recording_active").json, "false") << when;
    };
    ASSERT_TRUE(call("init_background_session").resolved);
    refused_with_nothing_made("before any capture");
    start_stream();
    ASSERT_TRUE(call("stop_audio_capture").resolved);
    refused_with_nothing_made("after the capture stopped");

    start_stream();
    mic->unplug();
    ASSERT_TRUE(test::wait_until([&] { return !stream->lock()->valid(); }));
    auto started = call("start_recording", R"({"name":"Unplugged"})");
    ASSERT_TRUE(started.resolved) << started.json;
    EXPECT_EQ(call("is_recording_active").json, "true");
    const fs::path folder = json::parse(started.json).value().as_string();
    ASSERT_TRUE(call("stop_recording").resolved);
    EXPECT_TRUE(fs::exists(folder / records::session_data_file_name));
}

TEST_F(SessionCommands, AnOutputFolderThatCannotHoldTheSessionIsRefusedAtTheStart) {
    start_stream();
    test::write_file(home.root() / "file", "x");
    struct Case {
        std::string output;
        std::string error;
    };
    const Case cases[] = {
        {(home.root() / "bad\xff").string(),
         "The output folder '" + path_text(home.root() / "bad\xff") +
             "' is not valid UTF-8 text, so the session data cannot name it. Please choose a different location in "
             "Settings."},
        {(home.root() / "file" / "sessions").string(),
         "Failed to create output directory '" + (home.root() / "file" / "sessions").string() +
             "': Not a directory (os error 20). Please check permissions or choose a different location in Settings."},
    };
    for (const Case& c : cases) {
        config->lock()->output_path = c.output;
        auto refused = call("start_recording", "{}");
        EXPECT_FALSE(refused.resolved);
        EXPECT_EQ(refused.json, host::json_string(c.error));
        EXPECT_FALSE(fs::exists(c.output));
    }
    EXPECT_EQ(call("is_recording_active").json, "false");
    EXPECT_TRUE(sync::load_sync_queue().empty());
    EXPECT_EQ(call("stop_recording").json, "\"No recording active\"");
}

TEST_F(SessionCommands, QueriesAnswerFromTheBackgroundSessionAndTheRecording) {
    EXPECT_EQ(call("is_session_active").json, "true");  // also before init_background_session
    EXPECT_EQ(
        call("get_current_limits").json,
        R"({"db_a_limit":102.0,"db_c_limit":118.0,"per_band_limits":[100.0,100.0,100.0,100.0,100.0,100.0,100.0,100.0,100.0,100.0]})");
    records::AnalysisResult frame;
    frame.timestamp = "2024-03-01T10:00:00+00:00";
    frame.db_a = 103.0;
    for (int s = 0; s < 2; ++s) session->lock()->process_frame(frame);
    EXPECT_EQ(
        call("get_session_overflow_times").json,
        R"({"per_band":[0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0],"db_a":2.0,"db_c":0.0,"blinking_db_a":0.0,"blinking_db_c":0.0})");
    auto info = json::from_json_text<records::Session>(call("get_active_session_info").json).value();
    EXPECT_EQ(info.start_time, "2024-03-01T10:00:00+00:00");
    EXPECT_EQ(info.name, std::nullopt);
    EXPECT_EQ(info.folder_path, fs::path());
    EXPECT_EQ(info.duration_secs, 2.0);

    // Settings saved during a recording reach the recording's own copy.
    start_stream();
    ASSERT_TRUE(call("start_recording", R"({"name":"Hall"})").resolved);
    EXPECT_EQ(call("is_recording_active").json, "true");
    ASSERT_TRUE(call("save_session_settings",
                     R"({"settings":{"time_ranges":[[{"start_time":"00:00","end_time":"24:00"},)"
                     R"({"db_a_limit":90.0,"db_c_limit":100.0,"per_band_limits":[1,1,1,1,1,1,1,1,1,1]}]]},)"
                     R"("outputPath":null})")
                    .resolved);
    info = json::from_json_text<records::Session>(call("get_active_session_info").json).value();
    EXPECT_EQ(info.name, std::optional<std::string>("Hall"));
    ASSERT_EQ(info.config.time_ranges.size(), 1u);
    EXPECT_EQ(info.config.time_ranges[0].second.db_a_limit, 90.0);
}

}  // namespace
}  // namespace tarvo::commands
