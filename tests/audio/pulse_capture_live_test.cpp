// The capture stream on a real sound server: the live suite
// (tests/suites/pulse_audio.sh) plays a 1 kHz tone at half of full scale into
// the null sink "venue"; captured from its monitor with a calibration for that
// amplitude, the stream must report the calibrated level. The suite's control
// script lets a test kill and restart the server and reload the sink. Without a
// server, or with one that never answers, the start and get_device_info must
// say why.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/audio/pulse_host.hpp"
#include "src/audio/calibration_processor.hpp"
#include "src/audio/stream.hpp"
#include "src/commands/states.hpp"
#include "src/records/stream_events.hpp"
#include "tests/support/event_recorder.hpp"
#include "tests/support/silent_server.hpp"
#include "tests/support/temp_home.hpp"
#include "tests/support/tone_calibration.hpp"

namespace tarvo::audio {
namespace {

using namespace std::chrono_literals;

TEST(PulseLiveCapture, AnalysesTheMonitoredToneAtItsCalibratedLevel) {
    if (!std::getenv("TARVO_PULSE_LIVE")) GTEST_SKIP() << "needs the sound server of tests/suites/pulse_audio.sh";
    auto pulse = std::make_shared<audio::PulseHost>();
    std::optional<audio::StreamConfig> native;
    auto listed = pulse->input_devices();
    ASSERT_TRUE(listed.ok());
    for (const auto& device : listed.value()) {
        auto name = device->name();
        if (name.ok() && name.value() == "venue.monitor") native = device->default_input_config().value();
    }
    ASSERT_TRUE(native) << "no monitor source of the null sink";

    test::EventRecorder recorder;
    auto states = std::make_shared<host::StateRegistry>();
    states->manage(std::make_shared<commands::DeviceManagerState>(DeviceManager{pulse}));
    auto session = std::make_shared<commands::SessionManagerState>();
    states->manage(session);
    host::AppHandle app(states, recorder.sink());
    commands::AudioStreamState stream(new_audio_stream_state());

    const double factor = test::factor_for_tone(0.5, 94.0, native->sample_rate);
    {
        auto s = stream.lock();
        auto started = start_stream(*s, commands::stream_peers(app), "venue.monitor", factor, 1, 1, 1, {}, {});
        ASSERT_TRUE(started.ok()) << started.error().message;
    }
    // The monitor's first buffer comes about 1.5 s after the stream starts;
    // the first block may hold the start of the capture, so judge the third.
    const bool analysed = recorder.wait_for(records::event_analysis, 3, 15s);
    std::shared_ptr<OneShot> ended;
    {
        auto s = stream.lock();
        stop_stream(*s);
        ended = s->capture_ended;
    }
    ASSERT_TRUE(ended->wait_for(5s));
    ASSERT_TRUE(analysed) << "fewer than three analysis frames within 15 s";

    auto third = json::from_json_text<records::AnalysisResult>(recorder.payloads(records::event_analysis)[2]);
    ASSERT_TRUE(third.ok());
    const records::AnalysisResult& frame = third.value();
    ASSERT_TRUE(frame.instant_db_a && frame.db_c);
    EXPECT_NEAR(*frame.instant_db_a, 94.0, 0.2);
    EXPECT_NEAR(*frame.db_c, 94.0, 0.2);
    EXPECT_NEAR(frame.db_per_band[5], 94.0, 0.2);
    EXPECT_LT(frame.db_per_band[3], 60.0) << "nothing of the tone in the 250 Hz octave";

    const auto statuses = recorder.payloads(records::event_stream_status);
    ASSERT_EQ(statuses.size(), 2u);
    const auto first = json::from_json_text<records::StreamStatusEvent>(statuses.front());
    const auto last = json::from_json_text<records::StreamStatusEvent>(statuses.back());
    ASSERT_TRUE(first.ok() && last.ok());
    EXPECT_TRUE(first.value().valid && first.value().reason == "connected") << statuses.front();
    EXPECT_TRUE(!last.value().valid && last.value().reason == "stopped") << statuses.back();
    EXPECT_EQ(session->lock()->sample_rate(), native->sample_rate);
    EXPECT_EQ(session->lock()->channels(), native->channels);
}

// Without a server to talk to, the start and the description of a device say
// why, and a stuck server is asked once by a start: the window waits for it.
TEST(PulseCaptureWithoutServer, StartAndDescriptionTellWhy) {
    test::TempHome home;
    test::SilentServer stuck(home.root());
    ASSERT_TRUE(stuck.ok());
    const std::string missing = "unix:" + (home.root() / "no-server" / "native").string();
    const std::string no_server =
        "No PulseAudio-compatible sound server is running; one starts with the desktop session, or by hand with "
        "'pulseaudio --start' (PulseAudio) or 'systemctl --user start pipewire-pulse' (PipeWire)";
    const std::string no_answer =
        "The PulseAudio-compatible sound server did not answer within 1000 ms; it may be hung and need a restart";
    // The server is named, never a device said to be missing.
    struct Case {
        std::string server;
        std::optional<std::string> device;
        std::string answer;
    } cases[] = {
        {missing, std::nullopt, "Failed to enumerate input devices: " + no_server},
        {missing, "venue.monitor", "Failed to enumerate input devices: " + no_server},
        {stuck.address(), std::nullopt, "Failed to enumerate input devices: " + no_answer},
        {stuck.address(), "venue.monitor", "Failed to enumerate input devices: " + no_answer},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer);
        const audio::PulseOptions options{.server = c.server};
        if (c.device) {
            audio::PulseHost pulse(options);
            auto described = get_device_info(pulse, *c.device);
            ASSERT_FALSE(described.ok());
            EXPECT_EQ(described.error().message, c.answer);
        }
        test::EventRecorder recorder;
        auto states = std::make_shared<host::StateRegistry>();
        states->manage(
            std::make_shared<commands::DeviceManagerState>(DeviceManager{std::make_shared<audio::PulseHost>(options)}));
        host::AppHandle app(states, recorder.sink());
        commands::AudioStreamState stream(new_audio_stream_state());
        const std::size_t asked_before = stuck.connections();

        testing::internal::CaptureStderr();
        auto started = [&] {
            auto s = stream.lock();
            return start_stream(*s, commands::stream_peers(app), c.device, std::nullopt, 1, 1, 1, {}, {});
        }();
        ASSERT_TRUE(stream.lock()->capture_ended->wait_for(5s));
        const std::string logged = testing::internal::GetCapturedStderr();
        ASSERT_TRUE(!started.ok());
        EXPECT_EQ(started.error().message, "Audio stream failed to initialize: " + c.answer);
        EXPECT_EQ(logged, "Audio stream error: " + c.answer + "\n");
        if (c.server == stuck.address()) {
            EXPECT_EQ(stuck.connections() - asked_before, 1u);
        }
    }
}

// Runs a command of the suite's server control script ("kill", "start", ...).
void control(const std::string& command) {
    const char* script = std::getenv("TARVO_PULSE_CONTROL");
    ASSERT_NE(script, nullptr);
    const std::string line = "'" + std::string(script) + "' " + command;
    ASSERT_EQ(std::system(line.c_str()), 0) << line;
}

// The server goes away and comes back, or the monitored sink is unloaded and
// loaded again: the stream runs on and reports "connected" once buffers come
// again; a stop while the device is away still stops.
TEST(PulseLiveCapture, RunsOnWhileTheServerOrTheDeviceComesBack) {
    if (!std::getenv("TARVO_PULSE_LIVE") || !std::getenv("TARVO_PULSE_CONTROL"))
        GTEST_SKIP() << "needs the sound server of tests/suites/pulse_audio.sh";
    test::EventRecorder recorder;
    auto states = std::make_shared<host::StateRegistry>();
    states->manage(std::make_shared<commands::DeviceManagerState>(DeviceManager{std::make_shared<audio::PulseHost>()}));
    states->manage(std::make_shared<commands::SessionManagerState>());
    host::AppHandle app(states, recorder.sink());
    commands::AudioStreamState stream(new_audio_stream_state());
    auto reasons = [&] {
        std::vector<std::string> out;
        for (const auto& payload : recorder.payloads(records::event_stream_status))
            out.push_back(json::from_json_text<records::StreamStatusEvent>(payload).value().reason);
        return out;
    };
    {
        auto s = stream.lock();
        auto started = start_stream(*s, commands::stream_peers(app), "venue.monitor", std::nullopt, 1, 1, 1, {}, {});
        ASSERT_TRUE(started.ok()) << started.error().message;
    }
    ASSERT_TRUE(recorder.wait_for(records::event_stream_status, 1, 15s));

    // The person is told which one went: the sound server or the device.
    struct Case {
        const char* name;
        const char* take_away;
        const char* reason;
        const char* bring_back;
    };
    const Case cases[] = {{"server restarted", "kill", "server_lost", "start"},
                          {"sink reloaded", "unload-sink", "stream_error", "load-sink"}};
    std::vector<std::string> expected = {"connected"};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        control(c.take_away);
        expected.push_back(c.reason);
        ASSERT_TRUE(recorder.wait_for(records::event_stream_status, expected.size(), 15s));
        EXPECT_TRUE(stream.lock()->running());

        const auto back = std::chrono::steady_clock::now();
        control(c.bring_back);
        expected.push_back("connected");
        ASSERT_TRUE(recorder.wait_for(records::event_stream_status, expected.size(), 15s)) << "not connected again";
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - back).count();
        RecordProperty(std::string("seconds_to_connected_after_") + c.bring_back, std::to_string(seconds));
        EXPECT_EQ(reasons(), expected);
        const std::size_t frames = recorder.count(records::event_analysis);
        EXPECT_TRUE(recorder.wait_for(records::event_analysis, frames + 2, 15s)) << "analysis goes on";
    }

    control("unload-sink");
    expected.push_back("stream_error");
    ASSERT_TRUE(recorder.wait_for(records::event_stream_status, expected.size(), 15s));
    std::shared_ptr<OneShot> ended;
    {
        auto s = stream.lock();
        stop_stream(*s);
        ended = s->capture_ended;
    }
    const bool stopped = ended->wait_for(15s);
    control("load-sink");
    ASSERT_TRUE(stopped) << "a stop during the outage must end the stream";
    EXPECT_FALSE(stream.lock()->running());
    EXPECT_EQ(reasons(), expected) << "lost input reports no stop";
}

// The null sink's monitor delivers its first buffer only when the sink next
// renders, up to two seconds after the start with a player holding two
// seconds of buffer: a short calibration must still get its full time.
TEST(PulseLiveCalibration, TenThreeSecondCalibrationsInARowComplete) {
    if (!std::getenv("TARVO_PULSE_LIVE")) GTEST_SKIP() << "needs the sound server of tests/suites/pulse_audio.sh";
    auto pulse = std::make_shared<audio::PulseHost>();
    for (int attempt = 0; attempt < 10; ++attempt) {
        SCOPED_TRACE(attempt);
        test::EventRecorder recorder;
        host::AppHandle app(std::make_shared<host::StateRegistry>(), recorder.sink());
        auto started = start_calibration_capture(app, pulse, "venue.monitor", 94.0, 3.0);
        ASSERT_TRUE(started.ok()) << started.error().message;
        ASSERT_TRUE(recorder.wait_for("calibration-cleanup-complete", 1, 30s));
        EXPECT_EQ(recorder.count("calibration-complete"), 1u);
        EXPECT_EQ(recorder.count("calibration-progress"), 3u);
    }
}

}  // namespace
}  // namespace tarvo::audio
