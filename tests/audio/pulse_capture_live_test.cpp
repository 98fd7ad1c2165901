// The capture stream on a real sound server: the live suite
// (tests/suites/pulse_audio.sh) plays a 1 kHz tone at half of full scale into
// the null sink "venue"; captured from its monitor with a calibration for that
// amplitude, the stream must report the calibrated level.
#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/audio/pulse_host.hpp"
#include "src/audio/stream.hpp"
#include "src/audio/stream_events.hpp"
#include "src/commands/states.hpp"
#include "tests/support/event_recorder.hpp"
#include "tests/support/tone_calibration.hpp"

namespace tarvo {
namespace {

using namespace std::chrono_literals;

TEST(PulseLiveCapture, AnalysesTheMonitoredToneAtItsCalibratedLevel) {
    if (!std::getenv("TARVO_PULSE_LIVE")) GTEST_SKIP() << "needs the sound server of tests/suites/pulse_audio.sh";
    auto pulse = std::make_shared<audio::PulseHost>();
    std::optional<audio::StreamConfig> native;
    auto listed = pulse->input_devices();
    ASSERT_TRUE(std::holds_alternative<std::vector<audio::DevicePtr>>(listed));
    for (const auto& device : std::get<std::vector<audio::DevicePtr>>(listed)) {
        auto name = device->name();
        if (std::holds_alternative<std::string>(name) && std::get<std::string>(name) == "venue.monitor")
            native = std::get<audio::StreamConfig>(device->default_input_config());
    }
    ASSERT_TRUE(native) << "no monitor source of the null sink";

    test::EventRecorder recorder;
    auto states = std::make_shared<host::StateRegistry>();
    states->manage(std::make_shared<DeviceManagerState>(DeviceManager{pulse}));
    auto session = std::make_shared<SessionManagerState>();
    states->manage(session);
    host::AppHandle app(states, recorder.sink());
    AudioStreamState stream(new_audio_stream_state());

    const double factor = test::factor_for_tone(0.5, 94.0, native->sample_rate);
    {
        auto s = stream.lock();
        auto started = start_stream(*s, app, "venue.monitor", factor, 1, 1, 1, {}, {});
        ASSERT_TRUE(std::holds_alternative<std::string>(started)) << std::get<Error>(started).message;
    }
    // The monitor's first buffer comes about 1.5 s after the stream starts;
    // the first block may hold the start of the capture, so judge the third.
    const bool analysed = recorder.wait_for(event_analysis, 3, 15s);
    std::shared_ptr<OneShot> ended;
    {
        auto s = stream.lock();
        stop_stream(*s);
        ended = s->capture_ended;
    }
    ASSERT_TRUE(ended->wait_for(5s));
    ASSERT_TRUE(analysed) << "fewer than three analysis frames within 15 s";

    auto third = json::from_json_text<AnalysisResult>(recorder.payloads(event_analysis)[2]);
    ASSERT_TRUE(std::holds_alternative<AnalysisResult>(third));
    const AnalysisResult& frame = std::get<AnalysisResult>(third);
    ASSERT_TRUE(frame.instant_db_a && frame.db_c);
    EXPECT_NEAR(*frame.instant_db_a, 94.0, 0.2);
    EXPECT_NEAR(*frame.db_c, 94.0, 0.2);
    EXPECT_NEAR(frame.db_per_band[5], 94.0, 0.2);
    EXPECT_LT(frame.db_per_band[3], 60.0) << "nothing of the tone in the 250 Hz octave";

    const auto statuses = recorder.payloads(event_stream_status);
    ASSERT_EQ(statuses.size(), 2u);
    EXPECT_EQ(statuses.front(), "{\"valid\":true,\"reason\":\"connected\"}");
    EXPECT_EQ(statuses.back(), "{\"valid\":false,\"reason\":\"stopped\"}");
    EXPECT_EQ(session->lock()->sample_rate, native->sample_rate);
    EXPECT_EQ(session->lock()->channels, native->channels);
}

}  // namespace
}  // namespace tarvo
