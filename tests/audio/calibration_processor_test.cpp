/*
 * Runs calibrations against a fake audio host and judges them by the events they send, the lines
 * they write to standard error and the streams they leave open. A scripted device delivers sound,
 * silence, gaps or errors; the capture works on other threads, and the cleanup event marks its
 * end. The tests cover the resulting factor, the number of frames needed, the time-out, failures
 * reported at the start and extreme durations.
 */
#include "src/audio/calibration_processor.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <vector>

#include "platform/audio/fake_host.hpp"
#include "platform/json/json.hpp"
#include "src/audio/octave_bands.hpp"
#include "tests/support/status_text.hpp"

namespace tarvo::audio {
namespace {

using namespace std::chrono_literals;
using audio::FakeDeviceSpec;
using audio::SampleFormat;
using audio::Segment;

// The events a calibration sends, in order, with a wait for the last one.
class EventLog {
public:
    // The handler keeps a pointer to this log and is called from the calibration's threads. The
    // log must therefore outlive the handles it gives out, and the event list is touched only
    // under the mutex.
    host::AppHandle app() {
        return host::AppHandle(std::make_shared<host::StateRegistry>(), [this](host::Emission e) {
            std::lock_guard<std::mutex> lock(mutex_);
            events_.push_back(std::move(e));
            changed_.notify_all();
        });
    }

    // Waits for "calibration-cleanup-complete"; false when it does not come.
    bool wait_cleanup(std::chrono::milliseconds limit = 10s) {
        std::unique_lock<std::mutex> lock(mutex_);
        // The condition is tested under the lock before any waiting, so an event that came earlier
        // is not missed. It looks at the last event alone: cleanup has to be the final thing sent,
        // and an event after it could hide it.
        return changed_.wait_for(
            lock, limit, [this] { return !events_.empty() && events_.back().event == "calibration-cleanup-complete"; });
    }

    // Returns a copy, so callers can go through the events without holding the lock while more
    // arrive.
    std::vector<host::Emission> events() {
        std::lock_guard<std::mutex> lock(mutex_);
        return events_;
    }

    std::vector<std::string> names() {
        std::vector<std::string> out;
        for (const auto& e : events()) out.push_back(e.event);
        return out;
    }

    std::vector<CalibrationProgress> progress() {
        std::vector<CalibrationProgress> out;
        for (const auto& e : events()) {
            if (e.event == "calibration-progress")
                out.push_back(json::from_json_text<CalibrationProgress>(e.payload_json).value());
        }
        return out;
    }

    // Gives the profile of the first completion event, or nothing when the run ended in an error
    // or a time-out.
    std::optional<records::BandCalibrationProfile> profile() {
        for (const auto& e : events()) {
            if (e.event == "calibration-complete")
                return json::from_json_text<CalibrationComplete>(e.payload_json).value().profile;
        }
        return std::nullopt;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<host::Emission> events_;
};

// One calibration from device to result: add() the device, start(), then finish() if start() gave
// no error. Standard error is captured from start() to finish(), and GoogleTest allows just one
// capture at a time, so a second start() must not come in between.
struct Rig {
    std::shared_ptr<audio::FakeHost> host = std::make_shared<audio::FakeHost>();
    EventLog log;

    std::shared_ptr<audio::FakeDevice> add(std::string name, std::vector<Segment> script, std::uint16_t channels = 1,
                                           std::uint32_t rate = 48000, SampleFormat format = SampleFormat::F32) {
        FakeDeviceSpec spec = FakeDeviceSpec::input_device(std::move(name), {channels, rate, format});
        spec.script = std::move(script);
        return host->add(std::move(spec));
    }

    std::optional<std::string> start(const std::string& device, double level, double duration) {
        testing::internal::CaptureStderr();
        auto result = test::error_text(start_calibration_capture(log.app(), host, device, level, duration));
        // After a failed start nobody calls finish(), so the capture is ended here. Left open, it
        // would abort the next start().
        if (result) testing::internal::GetCapturedStderr();
        return result;
    }

    // Standard error of the whole calibration, once it has been released.
    std::string finish() {
        // Waiting first lets the lines of the other threads arrive before the text is taken. The
        // check is non-fatal so that the capture is closed even when the wait runs out.
        EXPECT_TRUE(log.wait_cleanup());
        return testing::internal::GetCapturedStderr();
    }
};

// The band-17 level of a one-second block read by an analyser using `factor`,
// after a second of the same tone has settled the filters.
double calibrated_level(double factor, double amplitude, double rate) {
    Analyzer analyzer(rate);
    analyzer.set_calibration_factor(factor);
    const auto samples = Segment::sine(1000.0, amplitude, 2.0).render(static_cast<std::uint32_t>(rate), 1);
    std::vector<float> block(samples.begin(), samples.end());
    const std::size_t second = static_cast<std::size_t>(rate);
    // The frame of the first second is dropped; this call is there for the filter states it
    // leaves, since the onset of the tone would distort the level.
    analyzer.analyze_block(std::span<const float>(block).first(second), "");
    const AnalysisFrame& frame = analyzer.analyze_block(std::span<const float>(block).subspan(second, second), "");
    return frame.band_levels[calibration_band];
}

// The fraction may be missing or have exactly 3, 6 or 9 digits, and the offset must be spelled
// "+00:00"; a trailing "Z" does not match.
const char* const rfc3339_utc =
    "[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}(\\.[0-9]{3}|\\.[0-9]{6}|\\.[0-9]{9})?\\+00:00";

TEST(PushCalibrationSample, CompletesAFrameAtEverySecondOfSamples) {
    // At 100 samples a second a frame is due after 100 pushes, so 1500 samples give 15 frames
    // without much work.
    const double fs = 100.0;
    CalibrationBlocks blocks(fs);
    std::vector<float> samples(1500);
    for (std::size_t n = 0; n < samples.size(); ++n)
        samples[n] = static_cast<float>(0.5 * std::sin(2 * 3.141592653589793 * 20.0 * static_cast<double>(n) / fs));
    std::size_t results = 0;
    for (std::size_t n = 0; n < samples.size(); ++n) {
        const auto result = blocks.push_calibration_sample(samples[n]);
        // A result comes with the sample that fills the second, at n = 99, 199 and so on, and at
        // no other sample.
        ASSERT_EQ(result.has_value(), (n + 1) % 100 == 0) << n;
        if (!result) continue;
        ++results;
        // The average grows to ten frames and then stays there: the third result reports 3, and
        // the eleventh to fifteenth all report 10.
        EXPECT_EQ(result->second.frames_averaged, static_cast<double>(std::min<std::size_t>(results, 10)));
        EXPECT_FALSE(result->first.db_a) << "calibration runs uncalibrated";
        EXPECT_GT(result->first.band_energies[0], 0.0);
        EXPECT_THAT(result->first.timestamp, testing::MatchesRegex(rfc3339_utc));
        EXPECT_EQ(blocks.pending_samples(), 0u);
    }
    EXPECT_EQ(results, 15u);
}

TEST(CalibrationCapture, ToneGivesAFactorThatReadsTheReferenceLevel) {
    // The channels are averaged into one signal, and all three cases come to an amplitude of 0.05:
    // alone, as 0.1 / 2, and as (0.1 + 0.1) / 4. That is why they share the same expected level
    // and factor.
    struct Case {
        const char* what;
        std::vector<audio::Tone> tones;  // per channel
        std::uint16_t channels;
    } cases[] = {
        {"mono", {{1000.0, 0.05}}, 1},
        {"stereo, tone on one channel", {{1000.0, 0.1}}, 2},
        {"four channels, averaged", {{1000.0, 0.1}, {1000.0, 0.1}}, 4},
    };
    for (const auto& c : cases) {
        Rig rig;
        // The script runs half a second longer than the calibration, so the fifth frame is sure to
        // be filled.
        rig.add("Front Mic", {Segment::tones(c.tones, 5.5)}, c.channels);
        ASSERT_EQ(rig.start("Front Mic", 94.0, 5.0), std::nullopt) << c.what;
        const std::string err = rig.finish();

        EXPECT_EQ(rig.log.names(),
                  (std::vector<std::string>{"calibration-progress", "calibration-progress", "calibration-progress",
                                            "calibration-progress", "calibration-progress", "calibration-complete",
                                            "calibration-cleanup-complete"}))
            << c.what;
        auto progress = rig.log.progress();
        ASSERT_EQ(progress.size(), 5u);
        double energy_sum = 0.0;
        for (std::size_t i = 0; i < progress.size(); ++i) {
            EXPECT_EQ(progress[i].samples_collected, i + 1);
            EXPECT_DOUBLE_EQ(progress[i].progress, 0.2 * static_cast<double>(i + 1));
            EXPECT_NEAR(progress[i].current_1khz_level, 60.0, 1.0) << c.what;
            energy_sum += progress[i].current_1khz_level;
        }
        auto profile = rig.log.profile();
        ASSERT_TRUE(profile) << c.what;
        EXPECT_EQ(profile->device_id, "Front Mic");
        EXPECT_EQ(profile->reference_level_db, 94.0);
        EXPECT_EQ(profile->reference_frequency, 1000.0);
        EXPECT_EQ(profile->sample_rate, 48000.0);
        // Whatever the field's name suggests, it holds the mean of the five levels reported as
        // progress.
        EXPECT_DOUBLE_EQ(profile->measured_rms_squared_1000hz, energy_sum / 5.0);
        // A sine of amplitude 0.05 has a mean square of 0.00125, or -29 dB. Reading it as 94 dB
        // takes 123 dB more, which is an amplitude ratio of about 1.42e6.
        EXPECT_NEAR(profile->calibration_factor, 1.42e6, 0.02e6);
        // Closes the circle: a new analyser given this factor must read the same tone at the
        // reference level.
        EXPECT_NEAR(calibrated_level(profile->calibration_factor, 0.05, 48000.0), 94.0, 0.05) << c.what;
        EXPECT_EQ(err,
                  "Calibration stream started\nCalibration complete signal received\n"
                  "Calibration stream dropped - device released\n");
    }
}

TEST(CalibrationCapture, FramesNeededFollowTheDurationAndNothingCountsAfterTheResult) {
    // Frames come once a second, so a duration is in effect rounded up to whole frames. For 2.5 s
    // the progress is 0.4, 0.8 and then 3 / 2.5, held at 1.0; for 0.5 s one full frame is still
    // needed, and its 2.0 is held at 1.0 as well.
    struct Case {
        double duration;
        std::uint32_t rate;
        std::vector<double> progress;
    } cases[] = {
        {2.5, 48000, {1.0 / 2.5, 2.0 / 2.5, 1.0}},
        {1.0, 44100, {1.0}},
        {0.5, 8000, {1.0}},
    };
    for (const auto& c : cases) {
        Rig rig;
        // Far more audio than needed: whatever arrives after the result changes nothing.
        rig.add("Mic", {Segment::sine(1000.0, 0.05, 6.0)}, 1, c.rate);
        ASSERT_EQ(rig.start("Mic", 94.0, c.duration), std::nullopt);
        rig.finish();
        auto progress = rig.log.progress();
        ASSERT_EQ(progress.size(), c.progress.size()) << c.duration;
        for (std::size_t i = 0; i < progress.size(); ++i) EXPECT_DOUBLE_EQ(progress[i].progress, c.progress[i]);
        auto names = rig.log.names();
        // The device goes on delivering after the last frame needed, so a second completion would
        // show up here.
        EXPECT_EQ(std::count(names.begin(), names.end(), "calibration-complete"), 1);
        EXPECT_EQ(names.back(), "calibration-cleanup-complete");
    }
}

TEST(CalibrationCapture, SilenceEndsWithTheNoSignalError) {
    Rig rig;
    rig.add("Mic", {Segment::silence(3.0)});
    ASSERT_EQ(rig.start("Mic", 94.0, 2.0), std::nullopt);
    rig.finish();
    auto events = rig.log.events();
    // Two seconds of silence still report their progress, which puts the error third and the
    // cleanup last.
    ASSERT_EQ(events.size(), 4u);
    EXPECT_EQ(events[2].event, "calibration-error");
    // Advice a person can follow on this system: the calibrator, the device, the cable, the input level.
    EXPECT_EQ(
        events[2].payload_json,
        "{\"error\":\"No audio signal detected at 1 kHz. Make sure the calibrator is switched on, set to its level "
        "and held firmly against the microphone; that the chosen input device is the one the microphone is "
        "connected to; and that the microphone's cable is plugged in and the input is neither muted nor turned "
        "down in the system's sound settings.\"}");
    EXPECT_EQ(events[3].event, "calibration-cleanup-complete");
    EXPECT_EQ(events[3].payload_json, "null");
    EXPECT_FALSE(rig.log.profile());
}

TEST(CalibrationCapture, KeeperReleasesTheDeviceAfterTheTimeOut) {
    Rig rig;
    // The device reports an error and then delivers nothing, so no frame is ever filled and only
    // the time-out can end the run. For 0.2 s that is 300 ms, far less than the gap.
    auto device = rig.add("Mic", {Segment::error("device hiccup"), Segment::gap(5s)});
    const auto started = std::chrono::steady_clock::now();
    ASSERT_EQ(rig.start("Mic", 94.0, 0.2), std::nullopt);
    const std::string err = rig.finish();
    const auto took = std::chrono::steady_clock::now() - started;

    EXPECT_EQ(rig.log.names(), std::vector<std::string>{"calibration-cleanup-complete"});
    // The device's error comes from the audio thread and may be written before or after the
    // starting thread's line; the keeper's two lines follow both. Every line stays whole.
    std::vector<std::string> lines;
    for (std::size_t from = 0, to; (to = err.find('\n', from)) != std::string::npos; from = to + 1)
        lines.push_back(err.substr(from, to - from));
    // The count has to be right before the sort, which takes the first two lines for granted. Only
    // these two may come in either order; the last two are compared where they stand.
    ASSERT_EQ(lines.size(), 4u) << err;
    std::sort(lines.begin(), lines.begin() + 2);
    EXPECT_EQ(lines, (std::vector<std::string>{"Calibration stream error: device hiccup", "Calibration stream started",
                                               "Calibration timeout or channel closed",
                                               "Calibration stream dropped - device released"}));
    EXPECT_LT(took, 4s);  // released long before the gap ends, not a timing bound on the work
    EXPECT_EQ(device->open_streams(), 0u);
}

TEST(CalibrationCapture, TheTimeAllowedCountsFromTheFirstBuffer) {
    Rig rig;
    // A 3-s calibration is allowed 4.5 s; this device delivers its first
    // buffer after 3 s, then at the real rate: done 6 s after the request.
    FakeDeviceSpec spec = FakeDeviceSpec::input_device("Slow Mic", {1, 48000, SampleFormat::F32});
    // Counted from the request, the 4.5 s would run out after 1.5 s of tone. Counted from the
    // first buffer, the three seconds needed fit easily.
    spec.script = {Segment::gap(3s), Segment::sine(1000.0, 0.05, 3.5)};
    spec.pace = 1.0;
    rig.host->add(std::move(spec));
    ASSERT_EQ(rig.start("Slow Mic", 94.0, 3.0), std::nullopt);
    const std::string err = rig.finish();
    EXPECT_TRUE(rig.log.profile()) << err;
    EXPECT_NE(err.find("Calibration complete signal received"), std::string::npos) << err;
}

TEST(CalibrationCapture, FailuresBeforeTheStreamRunsAreReturned) {
    // Starts from a working device and lets each case spoil one thing, so the expected message has
    // a single cause.
    auto with = [](auto change) {
        FakeDeviceSpec spec = FakeDeviceSpec::input_device("Mic", {1, 48000, SampleFormat::F32});
        change(spec);
        return spec;
    };
    struct Case {
        const char* device;
        std::optional<FakeDeviceSpec> spec;
        std::optional<std::string> enumeration_error;
        std::string error;
    } cases[] = {
        {"default", with([](auto&) {}), std::nullopt, "No default input device available"},
        {"Other", with([](auto&) {}), std::nullopt, "Device 'Other' not found"},
        {"Mic", with([](auto& s) { s.name_error = "gone"; }), std::nullopt, "Device 'Mic' not found"},
        {"Mic", with([](auto&) {}), "server down", "Failed to enumerate devices: server down"},
        {"Mic", with([](auto& s) { s.default_input.reset(); }), std::nullopt, "Failed to get default input config: "},
        {"Mic", with([](auto& s) { s.default_input->format = SampleFormat::I16; }), std::nullopt,
         "Unsupported sample format"},
        {"Mic", with([](auto& s) { s.build_error = "busy"; }), std::nullopt, "Failed to build input stream: busy"},
        {"Mic", with([](auto& s) { s.play_error = "denied"; }), std::nullopt, "Failed to start stream: denied"},
    };
    for (const auto& c : cases) {
        Rig rig;
        auto device = rig.host->add(*c.spec);
        rig.host->fail_input_enumeration(c.enumeration_error);
        auto result = rig.start(c.device, 94.0, 1.0);
        ASSERT_TRUE(result) << c.error;
        // Only the beginning is compared, because some messages go on with text from the host, as
        // the one about the input configuration does.
        EXPECT_EQ(result->substr(0, c.error.size()), c.error);
        // Matters most for the last case, where the stream has already been built when playing
        // fails and must be let go again.
        EXPECT_EQ(device->open_streams(), 0u) << c.error;
        EXPECT_TRUE(rig.log.events().empty());
    }

    EventLog log;
    // Without a host the answers are the same as from a host that lacks the device. These calls do
    // not go through the rig, so nothing is captured.
    EXPECT_EQ(test::error_text(start_calibration_capture(log.app(), nullptr, "default", 94.0, 1.0)),
              "No default input device available");
    EXPECT_EQ(test::error_text(start_calibration_capture(log.app(), nullptr, "Mic", 94.0, 1.0)),
              "Device 'Mic' not found");
}

TEST(CalibrationCapture, DefaultDeviceIsTheHostsDefaultInput) {
    Rig rig;
    rig.add("Desk Mic", {Segment::sine(1000.0, 0.05, 1.5)});
    rig.host->set_default_input("Desk Mic");
    ASSERT_EQ(rig.start("default", 94.0, 1.0), std::nullopt);
    rig.finish();
    auto profile = rig.log.profile();
    ASSERT_TRUE(profile);
    // The profile keeps the name that was asked for, "default", and not the name of the device it
    // led to.
    EXPECT_EQ(profile->device_id, "default");
}

TEST(CalibrationCapture, CountsAndTimeOutsSaturateInsteadOfOverflowing) {
    constexpr auto most = std::numeric_limits<std::uint64_t>::max();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        double duration;
        double rate;
        std::uint64_t target;
        std::uint64_t timeout_ms;
    } cases[] = {
        {5.0, 48000.0, 240000, 7500}, {2.5, 44100.0, 110250, 3750}, {0.2, 48000.0, 9600, 300},
        {0.0, 48000.0, 0, 0},         {-1.0, 48000.0, 0, 0},        {nan, 48000.0, 0, 0},
        {1e300, 48000.0, most, most}, {inf, 48000.0, most, most},   {1e16, 48000.0, most, 15000000000000000000u},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(calibration_target_samples(c.duration, c.rate), c.target) << c.duration;
        EXPECT_EQ(calibration_timeout_ms(c.duration), c.timeout_ms) << c.duration;
    }
}

// A duration of zero allows 0 ms, so the device is released during its opening gap. The start
// still succeeds, and the run ends with the cleanup event alone, without a result or an error
// event.
TEST(CalibrationCapture, ZeroDurationReleasesAtOnce) {
    Rig rig;
    rig.add("Mic", {Segment::gap(5s)});
    ASSERT_EQ(rig.start("Mic", 94.0, 0.0), std::nullopt);
    rig.finish();
    EXPECT_EQ(rig.log.names(), std::vector<std::string>{"calibration-cleanup-complete"});
}

}  // namespace
}  // namespace tarvo::audio
