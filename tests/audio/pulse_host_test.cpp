// The PulseAudio host against a real server. The PulseLive tests need the
// server that tests/suites/pulse_audio.sh starts (a null sink "venue" playing
// a 1 kHz tone at half of full scale) and skip themselves otherwise.
#include "platform/audio/pulse_host.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include "src/audio/devices.hpp"
#include "tests/support/silent_server.hpp"
#include "tests/support/temp_home.hpp"

namespace tarvo::audio {
namespace {

// Each listing test puts its own "Failed to enumerate ..." prefix before this text and compares
// the whole message, so a change of wording in the host has to be made here too.
const std::string no_server_text =
    "No PulseAudio-compatible sound server is running; one starts with the desktop session, or by hand with "
    "'pulseaudio --start' (PulseAudio) or 'systemctl --user start pipewire-pulse' (PipeWire)";

// The listing as the page gets it: CI is set on the build machines, and it
// empties the lists by design.
class ListingVariablesUnset {
public:
    // The variables are unset as the object is built, so it must exist before the listing call it
    // is meant for.
    ListingVariablesUnset() {
        env_.unset("CI");
        env_.unset("NO_HW_AUDIO");
    }
    // Lets a test set further variables through the same scoped object, as the PULSE_SERVER pass
    // below does.
    test::ScopedEnv& env() { return env_; }

private:
    test::ScopedEnv env_;
};

// Whether the address comes from the program or from the user's environment,
// the person learns that no server runs and how to start one.
TEST(PulseHostWithoutServer, ListingSaysSoAndHowToStartOne) {
    test::TempHome home;
    const std::string missing = "unix:" + (home.root() / "no-server" / "native").string();
    // The first pass names the server in the options; the second leaves the option at its default
    // and puts the same address in PULSE_SERVER. Both must end in the same messages.
    for (bool from_environment : {false, true}) {
        SCOPED_TRACE(from_environment ? "PULSE_SERVER" : "server option");
        ListingVariablesUnset variables;
        PulseOptions options;
        if (from_environment)
            variables.env().set("PULSE_SERVER", missing);
        else
            options.server = missing;
        // Built after the variable is set, so the address is in place whether the host reads it on
        // construction or only when it lists.
        PulseHost host(options);

        auto inputs = list_input_devices(host);
        ASSERT_FALSE(inputs.ok());
        EXPECT_EQ(inputs.error().message, "Failed to enumerate input devices: " + no_server_text);
        auto outputs = list_output_devices(host);
        ASSERT_FALSE(outputs.ok());
        EXPECT_EQ(outputs.error().message, "Failed to enumerate output devices: " + no_server_text);
        // The default-device lookups return a bare pointer with no error beside it, so a missing
        // server shows here only as null.
        EXPECT_EQ(host.default_input_device(), nullptr);
        EXPECT_EQ(host.default_output_device(), nullptr);
    }
}

// A server that takes the connection and never answers (stopped, or hung)
// holds the window for one time-out per listing, not one per question.
TEST(PulseHostStuckServer, ListingWaitsOneTimeOutAndSaysWhy) {
    test::TempHome home;
    test::SilentServer server(home.root());
    ASSERT_TRUE(server.ok());
    ListingVariablesUnset variables;
    PulseHost host(PulseOptions{.server = server.address()});

    auto inputs = list_input_devices(host);
    ASSERT_FALSE(inputs.ok());
    EXPECT_EQ(inputs.error().message,
              "Failed to enumerate input devices: The PulseAudio-compatible sound server did not answer within "
              "1000 ms; it may be hung and need a restart");
    // The server is new to this test and has seen a single listing, so the absolute count is
    // enough. A second connection could cost the window another 1000 ms.
    EXPECT_EQ(server.connections(), 1u) << "the listing asked the stuck server more than once";
}

// Only the variable's presence counts: an empty value or "0" turns the live tests on as well.
bool live_server() {
    return std::getenv("TARVO_PULSE_LIVE") != nullptr;
}

// A macro, because GTEST_SKIP returns from the function it stands in; inside a helper function it
// would leave only the helper and the test would run on.
#define REQUIRE_LIVE_SERVER() \
    if (!live_server()) GTEST_SKIP() << "needs the sound server of tests/suites/pulse_audio.sh"

// Null stands for a failed listing as well as for a name that is not there. Devices whose name
// cannot be read are passed over, and the first match wins.
DevicePtr find(const Result<std::vector<DevicePtr>>& listed, const std::string& name) {
    if (!listed.ok()) return nullptr;
    for (const auto& device : listed.value()) {
        auto n = device->name();
        if (n.ok() && n.value() == name) return device;
    }
    return nullptr;
}

TEST(PulseLive, ListsTheNullSinkAndItsMonitor) {
    REQUIRE_LIVE_SERVER();
    PulseHost host;
    auto monitor = find(host.input_devices(), "venue.monitor");
    ASSERT_NE(monitor, nullptr);
    EXPECT_NE(find(host.output_devices(), "venue"), nullptr);
    EXPECT_EQ(find(host.input_devices(), "venue"), nullptr) << "a sink is no input";

    auto config = monitor->default_input_config();
    ASSERT_TRUE(config.ok());
    EXPECT_EQ(config.value().format, SampleFormat::F32);
    EXPECT_EQ(config.value().channels, 2);

    // The lambda limits the changed environment to this one listing: the guard is destroyed when
    // it returns.
    auto listed = [&host] {
        ListingVariablesUnset variables;
        return list_input_devices(host);
    }();
    ASSERT_TRUE(listed.ok());
    const auto& infos = listed.value();
    auto info = std::find_if(infos.begin(), infos.end(), [](const DeviceInfo& d) { return d.name == "venue.monitor"; });
    ASSERT_NE(info, infos.end());
    EXPECT_EQ(info->max_input_channels, 2);
    EXPECT_EQ(info->default_sample_rate, config.value().sample_rate);
    EXPECT_TRUE(info->is_default);  // the server's default source
}

// Captures channel 0 of the monitor, converted to full scale 1.0.
struct Capture {
    // Guards left, which the stream's callback appends to while the test searches it. The call
    // counter is atomic because the test reads it without this lock.
    std::mutex mutex;
    std::vector<double> left;
    std::atomic<int> calls{0};
    // The step from one frame to the next, so it must equal the stream's channel count before
    // capturing begins. With 0 the loop in take would never advance.
    std::uint16_t channels = 2;

    // Samples are interleaved, so stepping by the channel count picks the first of each frame:
    // indices 0, 2, 4 for stereo. This relies on each buffer starting at a frame boundary.
    template <class T>
    void take(std::span<const T> samples, double scale) {
        std::lock_guard<std::mutex> lock(mutex);
        for (std::size_t i = 0; i < samples.size(); i += channels) left.push_back(samples[i] * scale);
        calls++;
    }
    // Picks the scale by format: an I16 sample of 16384 becomes 0.5, the same as in F32. Other
    // formats store nothing and are not counted. The lock is taken in the overload above, not
    // here, since a std::mutex must not be locked twice by one thread.
    void take(const InputBuffer& buffer) {
        if (buffer.format() == SampleFormat::F32) take(buffer.as<float>(), 1.0);
        if (buffer.format() == SampleFormat::I16) take(buffer.as<std::int16_t>(), 1.0 / 32768.0);
    }
};

// Channels labelled aux0, aux1 (no front-left or front-right) must come
// through as they are, not be remapped to a stereo layout they have no place in.
TEST(PulseLive, MonitorDeliversTheToneAtItsLevel) {
    REQUIRE_LIVE_SERVER();
    PulseHost host;
    for (const char* source : {"venue.monitor", "venue_aux.monitor"}) {
        SCOPED_TRACE(source);
        auto monitor = find(host.input_devices(), source);
        ASSERT_NE(monitor, nullptr);
        StreamConfig native = monitor->default_input_config().value();
        const double rate = native.sample_rate;

        for (SampleFormat format : {SampleFormat::F32, SampleFormat::I16}) {
            SCOPED_TRACE(sample_format_text(format));
            // Both capture and errors are declared ahead of the stream, so they outlive it even
            // when an ASSERT leaves early; the callbacks hold references to them.
            Capture capture;
            capture.channels = native.channels;
            std::vector<std::string> errors;
            // Only the sample format departs from the device's own configuration, so the rate
            // taken above still holds for the frequency sum below.
            StreamConfig config = native;
            config.format = format;
            auto built = monitor->build_input_stream(
                config, [&capture](const InputBuffer& b) { capture.take(b); },
                [&errors](const StreamError& e) { errors.push_back(e.text); });
            ASSERT_TRUE(built.ok()) << built.error().message;
            auto stream = std::move(built.value());
            auto played = stream->play();
            ASSERT_TRUE(played.ok()) << played.error().message;

            // Skip whatever silence comes before the tone, then measure 0.5 s of it.
            const auto skip = static_cast<std::size_t>(0.1 * rate), span = static_cast<std::size_t>(0.5 * rate);
            std::vector<double> measured;
            auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (measured.empty() && std::chrono::steady_clock::now() < give_up) {
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
                std::lock_guard<std::mutex> lock(capture.mutex);
                // The threshold is a tenth of the tone's peak of 0.5. The search starts afresh on
                // each poll, because appending may move the vector and leave old iterators
                // invalid. At 48000 Hz it needs 4800 + 24000 = 28800 samples from the onset on.
                auto onset =
                    std::find_if(capture.left.begin(), capture.left.end(), [](double x) { return std::abs(x) > 0.05; });
                auto have = static_cast<std::size_t>(capture.left.end() - onset);
                if (onset != capture.left.end() && have >= skip + span)
                    measured.assign(onset + skip, onset + skip + span);
            }
            stream->stop();
            // Read only after stop has returned: from then on the count must stand still, which
            // the short sleep gives a late callback time to disprove.
            int calls_at_stop = capture.calls;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            EXPECT_EQ(capture.calls, calls_at_stop) << "a callback ran after stop returned";
            ASSERT_FALSE(measured.empty()) << "no tone within 10 s";
            // The error list has no lock, so it is looked at only once the stream has stopped.
            EXPECT_TRUE(errors.empty());

            double energy = 0.0;
            int crossings = 0;
            for (std::size_t i = 0; i < measured.size(); ++i) {
                energy += measured[i] * measured[i];
                // Zero counts as positive, so a sample exactly on zero is not counted twice: -0.1,
                // 0, 0.1 gives one crossing. A 1 kHz tone crosses twice a cycle, about 1000 times
                // in 0.5 s, and 1000 / (2 * 0.5 s) is 1000 Hz.
                if (i > 0 && (measured[i - 1] < 0.0) != (measured[i] < 0.0)) crossings++;
            }
            double rms = std::sqrt(energy / measured.size());
            EXPECT_NEAR(rms, 0.5 / std::sqrt(2.0), 0.01);                           // within 0.25 dB
            EXPECT_NEAR(crossings / (2.0 * measured.size() / rate), 1000.0, 10.0);  // Hz
        }
    }
}

// Each case has one thing wrong: the sample format, the channel count or the direction of the
// device. The refusal must come from building the stream, before any play.
TEST(PulseLive, RefusesWhatItCannotDeliver) {
    REQUIRE_LIVE_SERVER();
    PulseHost host;
    auto monitor = find(host.input_devices(), "venue.monitor");
    ASSERT_NE(monitor, nullptr);
    auto sink = find(host.output_devices(), "venue");
    ASSERT_NE(sink, nullptr);
    struct {
        DevicePtr device;
        StreamConfig config;
        const char* error;
    } cases[] = {
        {monitor, {2, 48000, SampleFormat::U16}, "PulseAudio cannot deliver u16 samples"},
        {monitor, {0, 48000, SampleFormat::F32}, "Invalid stream configuration: 0 channels at 48000 Hz"},
        {sink, {2, 48000, SampleFormat::F32}, "'venue' has no input"},
    };
    for (const auto& c : cases) {
        auto built = c.device->build_input_stream(
            c.config, [](const InputBuffer&) {}, [](const StreamError&) {});
        ASSERT_FALSE(built.ok());
        EXPECT_EQ(built.error().message, c.error);
    }
}

}  // namespace
}  // namespace tarvo::audio
