#include "src/audio/stream.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/audio/fake_host.hpp"
#include "platform/sys/echo_input.hpp"
#include "src/audio/capture_callback.hpp"
#include "src/commands/states.hpp"
#include "src/records/stream_events.hpp"
#include "src/session/session_sink.hpp"
#include "tests/session/manager_probe.hpp"
#include "tests/support/event_recorder.hpp"
#include "tests/support/status_text.hpp"
#include "tests/support/tone_calibration.hpp"
#include "tests/support/wait_until.hpp"

namespace tarvo::audio {
namespace {

using audio::FakeDeviceSpec;
using audio::SampleFormat;
using audio::Segment;
using audio::StreamConfig;
using namespace std::chrono_literals;
using test::factor_for_tone;

// No test waits on a time limit of the stream's own: "no_samples" only comes
// where a test asks for it, and waits for an old stream's end are generous.
StreamTimings test_timings() {
    StreamTimings t;
    t.watchdog_interval = 25ms;
    t.no_samples_after = std::chrono::hours(1);
    t.previous_stream_limit = 20s;
    t.reconnect_first = 10ms;
    t.reconnect_longest = 40ms;
    return t;
}

// Exactly one buffer of the fake device's default size (10 ms at 48 kHz, mono),
// so that it makes one callback whatever the load of the machine.
Segment one_buffer(double value = 0.1) {
    return Segment::samples(std::vector<double>(480, value));
}

using test::wait_until;

// Reads back a timestamp of the form the stream writes ("...T22:13:20.5+00:00").
std::chrono::system_clock::time_point read_utc_timestamp(const std::string& text) {
    int year = 0;
    unsigned month = 0, day = 0, hour = 0, minute = 0, second = 0;
    int consumed = 0;
    if (std::sscanf(text.c_str(), "%4d-%2u-%2uT%2u:%2u:%2u%n", &year, &month, &day, &hour, &minute, &second,
                    &consumed) != 6) {
        ADD_FAILURE() << "not a timestamp: " << text;
    }
    std::chrono::nanoseconds fraction{0};
    std::size_t at = static_cast<std::size_t>(consumed);
    if (at < text.size() && text[at] == '.') {
        long long scale = 100000000;
        for (++at; at < text.size() && std::isdigit(static_cast<unsigned char>(text[at])); ++at, scale /= 10)
            fraction += std::chrono::nanoseconds((text[at] - '0') * scale);
    }
    EXPECT_EQ(text.substr(at), "+00:00");
    const std::chrono::sys_days date{std::chrono::year{year} / month / day};
    return std::chrono::time_point_cast<std::chrono::system_clock::duration>(
        date + std::chrono::hours(hour) + std::chrono::minutes(minute) + std::chrono::seconds(second) + fraction);
}

class CaptureStream : public ::testing::Test {
protected:
    CaptureStream() {
        states->manage(std::make_shared<commands::DeviceManagerState>(DeviceManager{host}));
        states->manage(session);
        stream.lock()->timings = test_timings();
    }
    ~CaptureStream() override { stop_and_wait(); }

    std::shared_ptr<audio::FakeDevice> add(FakeDeviceSpec spec) { return host->add(std::move(spec)); }
    std::shared_ptr<audio::FakeDevice> add_mic(const std::string& name, std::vector<Segment> script = {},
                                               StreamConfig config = {1, 48000, SampleFormat::F32}) {
        FakeDeviceSpec spec = FakeDeviceSpec::input_device(name, config);
        spec.script = std::move(script);
        return add(std::move(spec));
    }

    Result<std::string> start(std::optional<std::string> name, std::optional<double> factor = {},
                              std::uint64_t seconds = 1) {
        auto s = stream.lock();
        return start_stream(*s, commands::stream_peers(app), std::move(name), factor, seconds, seconds, seconds, {},
                            {});
    }

    // Stops the stream and waits until its threads have ended.
    void stop_and_wait() {
        std::shared_ptr<OneShot> ended;
        {
            auto s = stream.lock();
            stop_stream(*s);
            ended = s->capture_ended;
        }
        if (ended) {
            ASSERT_TRUE(ended->wait_for(20s));
        }
    }
    void wait_for_end() {
        auto ended = stream.lock()->capture_ended;
        ASSERT_TRUE(ended && ended->wait_for(20s));
    }
    // A case of its own: nothing reported or recorded yet, input not valid,
    // and a new microphone.
    std::shared_ptr<audio::FakeDevice> next_case_mic(const std::string& name) {
        recorder.clear();
        session::SessionManagerProbe::validity_events(*session->lock()).clear();
        session::SessionManagerProbe::stream_valid(*session->lock()) = false;
        return add_mic(name);
    }
    // The device stream is built just after the start has answered.
    static void wait_until_open(audio::FakeDevice& device, std::size_t streams = 1) {
        ASSERT_TRUE(wait_until([&] { return device.open_streams() == streams; }));
    }
    // The device delivered what was pushed, and the session recorded (and
    // sent on) everything the stream handed it.
    bool settled(audio::FakeDevice& device, std::chrono::milliseconds limit = 20s) {
        if (!device.wait_idle(limit)) return false;
        auto drain = session->lock()->capture_drain().lock();
        return !drain || drain->wait_recorded(limit);
    }
    bool wait_for_reasons(std::size_t n) { return recorder.wait_for(records::event_stream_status, n, 20s); }

    std::vector<std::string> reasons() const {
        std::vector<std::string> out;
        for (const auto& payload : recorder.payloads(records::event_stream_status)) {
            auto event = json::from_json_text<records::StreamStatusEvent>(payload);
            out.push_back(event.value().reason);
        }
        return out;
    }
    // From when each reported change holds, as the page is told.
    std::vector<std::string> reported_times() const {
        std::vector<std::string> out;
        for (const auto& payload : recorder.payloads(records::event_stream_status))
            out.push_back(json::from_json_text<records::StreamStatusEvent>(payload).value().at);
        return out;
    }
    std::vector<std::string> recorded_times() {
        std::vector<std::string> out;
        for (const auto& e : session->lock()->stream_validity_events()) out.push_back(e.timestamp);
        return out;
    }
    std::vector<records::AnalysisResult> analyses() const {
        std::vector<records::AnalysisResult> out;
        for (const auto& payload : recorder.payloads(records::event_analysis))
            out.push_back(json::from_json_text<records::AnalysisResult>(payload).value());
        return out;
    }
    std::vector<bool> recorded_validity() {
        std::vector<bool> out;
        for (const auto& e : session->lock()->stream_validity_events()) out.push_back(e.valid);
        return out;
    }
    bool running() { return stream.lock()->running(); }
    bool valid() { return stream.lock()->valid(); }

    test::EventRecorder recorder;
    std::shared_ptr<audio::FakeHost> host = std::make_shared<audio::FakeHost>();
    std::shared_ptr<host::StateRegistry> states = std::make_shared<host::StateRegistry>();
    std::shared_ptr<commands::SessionManagerState> session = std::make_shared<commands::SessionManagerState>();
    host::AppHandle app{states, recorder.sink()};
    commands::AudioStreamState stream{new_audio_stream_state()};
};

TEST_F(CaptureStream, ReportsEachChangeOfTheInputOnce) {
    // Each step pushes its segments and waits for the reasons reported so far.
    struct Step {
        std::vector<Segment> push;
        std::vector<std::string> reasons;
    };
    struct Case {
        const char* name;
        std::chrono::milliseconds no_samples_after;
        std::vector<Step> steps;
        std::vector<std::string> after_stop;
        const char* errors;
        // What the session records: input back where it was lost, with no
        // sample missing, was never interrupted and is not listed.
        std::vector<bool> recorded;
    };
    const std::vector<Case> cases = {
        {"failed and back",
         std::chrono::hours(1),
         {{{one_buffer()}, {"connected"}},
          {{Segment::error("unplugged"), Segment::error("still unplugged"), one_buffer()},
           {"connected", "stream_error", "connected"}}},
         {"connected", "stream_error", "connected", "stopped"},
         "Stream error: unplugged\nStream error: still unplugged\n",
         {true, false}},
        {"lost, back and lost again",
         100ms,
         {{{one_buffer()}, {"connected", "no_samples"}},
          {{one_buffer()}, {"connected", "no_samples", "connected", "no_samples"}}},
         {"connected", "no_samples", "connected", "no_samples"},
         "",
         {true, false}},
        {"never delivers", 100ms, {{{}, {}}}, {}, "", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto mic = next_case_mic(c.name);
        stream.lock()->timings.no_samples_after = c.no_samples_after;

        testing::internal::CaptureStderr();
        ASSERT_TRUE(start(c.name).ok());
        wait_until_open(*mic);
        for (const Step& step : c.steps) {
            for (const Segment& segment : step.push) ASSERT_TRUE(mic->push(segment));
            ASSERT_TRUE(settled(*mic));
            ASSERT_TRUE(wait_for_reasons(step.reasons.size()));
            if (step.reasons.empty()) std::this_thread::sleep_for(300ms);  // room for a wrong report
            EXPECT_EQ(reasons(), step.reasons);
            EXPECT_EQ(valid(), !step.reasons.empty() && step.reasons.back() == "connected");
            EXPECT_TRUE(running()) << "lost input does not stop the stream";
        }
        EXPECT_EQ(mic->streams_built(), 1u) << "an error after which buffers still come needs no new stream";

        stop_and_wait();
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.errors);
        EXPECT_EQ(reasons(), c.after_stop);
        EXPECT_FALSE(running());
        EXPECT_FALSE(valid());
        EXPECT_EQ(recorded_validity(), c.recorded);
        // The page is told the times the session records.
        const std::vector<std::string> reported = reported_times();
        for (const std::string& at : recorded_times())
            EXPECT_NE(std::find(reported.begin(), reported.end(), at), reported.end()) << at;
    }
}

// The whole program held still: its watchdog wakes late, before the callback
// thread delivers the sound that the sound server kept meanwhile. That wake
// proves no silence; the next one, on time, still reports input that stays away.
TEST_F(CaptureStream, AWakeThatComesLateReportsNoSilenceOfItsOwn) {
    struct Case {
        const char* name;
        bool buffers_resume;  // after the hold; otherwise the input stays away
        std::vector<std::string> reasons;
    };
    const std::vector<Case> cases = {
        {"held, then the kept sound delivered", true, {"connected", "stopped"}},
        {"held, and the input gone", false, {"connected", "no_samples"}},
    };
    // The watchdog's clock, which jumps 2 h ahead at the wake numbered `late`
    // (twice the silence that counts as lost input): for that wake alone when
    // the buffers resume, as their times are the steady clock's; for good when
    // they do not.
    struct WatchdogClock {
        std::mutex mutex;
        std::size_t reads = 0;
        std::size_t late = SIZE_MAX;
        std::vector<bool> valid_at;  // the input's validity at each read
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto mic = next_case_mic(c.name);
        auto clock = std::make_shared<WatchdogClock>();
        {
            auto s = stream.lock();
            s->timings.watchdog_clock = [clock, cells = s->cells, for_good = !c.buffers_resume] {
                const auto now = std::chrono::steady_clock::now();
                std::lock_guard lock(clock->mutex);
                const std::size_t read = clock->reads++;
                clock->valid_at.push_back(cells->flags.valid());
                const bool ahead = for_good ? read >= clock->late : read == clock->late;
                return ahead ? now + 2h : now;
            };
        }
        const auto reads = [&] {
            std::lock_guard lock(clock->mutex);
            return clock->reads;
        };

        ASSERT_TRUE(start(c.name).ok());
        wait_until_open(*mic);
        ASSERT_TRUE(mic->push(one_buffer()));
        ASSERT_TRUE(settled(*mic));
        ASSERT_TRUE(wait_for_reasons(1));
        // The first read starts the watchdog; the next one ends a wait.
        ASSERT_TRUE(wait_until([&] { return reads() >= 1; }));
        std::size_t late = 0;
        {
            std::lock_guard lock(clock->mutex);
            late = clock->late = clock->reads;
        }
        // The wake after the late one has begun, so the late one has judged.
        ASSERT_TRUE(wait_until([&] { return reads() >= late + 2; }));
        if (c.buffers_resume) {
            ASSERT_TRUE(mic->push(one_buffer()));
            ASSERT_TRUE(settled(*mic));
        } else {
            ASSERT_TRUE(wait_for_reasons(2));
        }
        stop_and_wait();
        EXPECT_EQ(reasons(), c.reasons);
        std::lock_guard lock(clock->mutex);
        EXPECT_TRUE(clock->valid_at[late + 1]) << "the late wake reported the input lost";
    }
}

// A buffer that passed the running check just before a stop must not turn the
// input valid again after the stop: the order of the validity's changes holds
// it there while the stop runs.
TEST_F(CaptureStream, ABufferInFlightDuringTheStopChangesNothing) {
    auto mic = add_mic("Mic");
    ASSERT_TRUE(start("Mic").ok());
    wait_until_open(*mic);
    std::shared_ptr<StreamCells> cells = stream.lock()->cells;
    const auto started = cells->last_data();
    {
        std::lock_guard order(cells->report_order);
        ASSERT_TRUE(mic->push(one_buffer()));
        // The buffer has passed the running check once it touched last_data;
        // it now waits to report "connected".
        ASSERT_TRUE(wait_until([&] { return cells->last_data() != started; }));
        stop_stream(*stream.lock());
    }
    stop_and_wait();
    EXPECT_FALSE(valid());
    EXPECT_TRUE(reasons().empty());
    EXPECT_TRUE(recorded_validity().empty());
}

// The device of a running stream goes away and comes back, or its stream fails
// for good while the device stays (as when the sound server restarts): the
// capture thread opens the same device again, and its first buffer reports the
// input back. Every new device stream plays the device's script: one buffer.
TEST_F(CaptureStream, ReconnectsOnceTheDeviceIsBack) {
    struct Case {
        const char* name;
        bool as_default;  // started without a name
        bool unplug;      // else only the stream fails
        const char* errors;
    };
    const Case cases[] = {
        {"Mic A", false, true,
         "Stream error: The device was unplugged\n"
         "Audio stream cannot reconnect to 'Mic A': Device 'Mic A' not found\n"
         "Audio stream reconnected to 'Mic A'\n"},
        {"Mic B", true, true,
         "Stream error: The device was unplugged\n"
         "Audio stream cannot reconnect to 'Mic B': Device 'Mic B' not found\n"
         "Audio stream reconnected to 'Mic B'\n"},
        {"Mic C", false, false, "Stream error: server gone\nAudio stream reconnected to 'Mic C'\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        recorder.clear();
        session::SessionManagerProbe::validity_events(*session->lock()).clear();
        auto mic = add_mic(c.name, {one_buffer()});
        host->set_default_input(c.name);

        testing::internal::CaptureStderr();
        auto started = start(c.as_default ? std::nullopt : std::optional<std::string>(c.name));
        ASSERT_TRUE(started.ok());
        ASSERT_TRUE(wait_for_reasons(1));
        const std::size_t lookups = host->input_lookups();
        if (c.unplug) {
            mic->unplug();
        } else {
            ASSERT_TRUE(mic->push(Segment::failure("server gone")));
        }
        ASSERT_TRUE(wait_for_reasons(2));
        if (c.unplug) {
            // Several attempts fail while the device is away; the stream runs on.
            ASSERT_TRUE(wait_until([&] { return host->input_lookups() >= lookups + 3; }));
            EXPECT_TRUE(running());
            EXPECT_EQ(started.value(), stream.lock()->stream_id);
            EXPECT_EQ(mic->streams_built(), 1u);
            mic->plug();
        }
        ASSERT_TRUE(wait_for_reasons(3));
        EXPECT_EQ(reasons(), (std::vector<std::string>{"connected", "stream_error", "connected"}));
        EXPECT_TRUE(valid());
        EXPECT_EQ(mic->streams_built(), 2u);
        EXPECT_EQ(mic->open_streams(), 1u) << "the failed stream was released";

        // The new stream analyses from its own start.
        ASSERT_TRUE(mic->push(Segment::sine(1000, 0.1, 1.0)));
        ASSERT_TRUE(recorder.wait_for(records::event_analysis, 1));
        ASSERT_TRUE(settled(*mic));
        EXPECT_EQ(recorder.count(records::event_analysis), 1u);

        stop_and_wait();
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.errors);
        EXPECT_EQ(reasons(), (std::vector<std::string>{"connected", "stream_error", "connected", "stopped"}));
        EXPECT_EQ(recorded_validity(), (std::vector<bool>{true, false, true, false}));
    }
}

TEST_F(CaptureStream, AStopDuringAnOutageStopsForGood) {
    struct Case {
        const char* name;
        std::chrono::milliseconds pause;  // before each attempt to reconnect
    };
    const Case cases[] = {{"while it pauses", std::chrono::hours(1)}, {"between quick attempts", 10ms}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        recorder.clear();
        auto mic = add_mic(c.name, {one_buffer()});
        stream.lock()->timings.reconnect_first = c.pause;
        stream.lock()->timings.reconnect_longest = c.pause;
        ASSERT_TRUE(start(c.name).ok());
        ASSERT_TRUE(wait_for_reasons(1));
        const std::size_t lookups = host->input_lookups();
        testing::internal::CaptureStderr();
        mic->unplug();
        ASSERT_TRUE(wait_for_reasons(2));
        if (c.pause < 1s) {
            ASSERT_TRUE(wait_until([&] { return host->input_lookups() >= lookups + 2; }));
        }
        stop_and_wait();
        testing::internal::GetCapturedStderr();
        EXPECT_FALSE(running());
        EXPECT_EQ(reasons(), (std::vector<std::string>{"connected", "stream_error"})) << "lost input reports no stop";
    }
}

TEST_F(CaptureStream, ARestartedStreamNeverActsAgain) {
    const std::uint32_t rate = 48000;
    const double factor = factor_for_tone(0.5, 94.0, rate);
    FakeDeviceSpec loud = FakeDeviceSpec::input_device("Loud", {1, rate, SampleFormat::F32});
    loud.script = {Segment::sine(1000, 0.5, 0.5)};
    loud.repeat_script = true;
    loud.pace = 4.0;  // keeps delivering while the restart happens
    auto loud_device = add(loud);
    FakeDeviceSpec quiet = loud;
    quiet.name = "Quiet";
    quiet.script = {Segment::sine(1000, 0.005, 0.5)};
    add(quiet);

    auto first = start("Loud", factor);
    ASSERT_TRUE(first.ok());
    ASSERT_TRUE(recorder.wait_for(records::event_analysis, 2));

    // A busy session manager holds the old stream's callback, so the old
    // stream ends well after the restart pause.
    OneShot held;
    std::thread busy([&] {
        auto manager = session->lock();
        held.raise();
        std::this_thread::sleep_for(400ms);
    });
    held.wait();
    auto second = start("Quiet", factor);
    busy.join();
    ASSERT_TRUE(second.ok());
    EXPECT_NE(second.value(), first.value());
    EXPECT_EQ(loud_device->open_streams(), 0u) << "the old device stream is released before the new one starts";
    const std::size_t old_frames = recorder.count(records::event_analysis);

    ASSERT_TRUE(recorder.wait_for(records::event_analysis, old_frames + 3));
    std::this_thread::sleep_for(400ms);  // room for a stray watchdog or capture-thread act
    std::vector<records::AnalysisResult> frames = analyses();
    for (std::size_t i = 0; i < frames.size(); ++i) {
        ASSERT_TRUE(frames[i].instant_db_a);
        EXPECT_NEAR(*frames[i].instant_db_a, i < old_frames ? 94.0 : 54.0, 0.5) << "frame " << i;
    }
    EXPECT_EQ(reasons(), (std::vector<std::string>{"connected", "stopped", "connected"}));
    EXPECT_EQ(recorded_validity(), (std::vector<bool>{true, false, true}));
    EXPECT_TRUE(running()) << "the old capture thread's end must not clear the new stream's flag";
    EXPECT_TRUE(valid());
}

// Holds the callback thread where it hands a second over, when asked.
struct GatedSink final : CaptureSink {
    std::shared_ptr<CaptureSink> inner;
    std::mutex mutex;
    std::condition_variable changed;
    bool hold = false;
    bool holding = false;
    bool stopped_seen = false;
    void stream_format(std::uint32_t rate, std::uint16_t channels) override { inner->stream_format(rate, channels); }
    void stream_validity(bool valid, const char* reason, std::chrono::system_clock::time_point at) override {
        {
            std::lock_guard lock(mutex);
            stopped_seen = stopped_seen || std::string(reason) == "stopped";
        }
        changed.notify_all();
        inner->stream_validity(valid, reason, at);
    }
    void samples(std::span<const float> interleaved) override { inner->samples(interleaved); }
    void frame(const records::AnalysisResult& frame) override {
        {
            std::unique_lock lock(mutex);
            holding = hold;
            changed.notify_all();
            changed.wait(lock, [&] { return !hold; });
        }
        inner->frame(frame);
    }
};

// The old stream's session thread is held up (a clip's file on a slow disk)
// with its last seconds and its stop still queued, and the next stream starts
// without waiting for it: everything of the old stream reaches the session
// and the page before anything of the new one.
TEST_F(CaptureStream, TheNextStreamIsRecordedOnlyAfterEverythingOfTheOneBefore) {
    const std::uint32_t rate = 48000;
    const double factor = factor_for_tone(0.5, 94.0, rate);
    FakeDeviceSpec loud = FakeDeviceSpec::input_device("Loud", {1, rate, SampleFormat::F32});
    loud.script = {Segment::sine(1000, 0.5, 0.5)};
    loud.repeat_script = true;
    loud.pace = 4.0;
    add(loud);
    FakeDeviceSpec quiet = FakeDeviceSpec::input_device("Quiet", {1, rate, SampleFormat::F32});
    quiet.script = {Segment::sine(1000, 0.005, 3.5)};
    auto quiet_device = add(quiet);
    stream.lock()->timings.previous_stream_limit = 0ms;

    std::mutex gate_mutex;
    std::condition_variable gate_changed;
    bool hold = false;
    bool holding = false;
    auto old_sink = std::static_pointer_cast<session::SessionSink>(session::session_sink(session, app));
    auto seen = std::make_shared<GatedSink>();  // tells when the old stream handed its stop over
    seen->inner = old_sink;
    old_sink->set_before_record([&] {
        std::unique_lock lock(gate_mutex);
        holding = hold;
        gate_changed.notify_all();
        gate_changed.wait(lock, [&] { return !hold; });
    });
    Result<std::string> first = fail("");
    {
        auto s = stream.lock();
        first = start_stream(*s, StreamPeers{app, seen, states->get<commands::DeviceManagerState>()}, "Loud", factor, 1,
                             1, 1, {}, {});
    }
    old_sink.reset();
    ASSERT_TRUE(first.ok());
    ASSERT_TRUE(recorder.wait_for(records::event_analysis, 2));
    {
        std::unique_lock lock(gate_mutex);
        hold = true;
        ASSERT_TRUE(gate_changed.wait_for(lock, 20s, [&] { return holding; }));
    }
    // The old stream ends while its session thread is held; the next one
    // starts without waiting for that thread.
    {
        auto s = stream.lock();
        stop_stream(*s);
    }
    ASSERT_TRUE(wait_until([&] {
        std::lock_guard lock(seen->mutex);
        return seen->stopped_seen;
    }));
    auto second = start("Quiet", factor);
    ASSERT_TRUE(second.ok());
    wait_until_open(*quiet_device);
    ASSERT_TRUE(quiet_device->wait_idle(20s)) << "the new stream heard its three seconds";
    {
        std::lock_guard lock(gate_mutex);
        hold = false;
    }
    gate_changed.notify_all();

    ASSERT_TRUE(wait_for_reasons(3));
    ASSERT_TRUE(settled(*quiet_device));
    EXPECT_EQ(reasons(), (std::vector<std::string>{"connected", "stopped", "connected"}));
    EXPECT_EQ(recorded_validity(), (std::vector<bool>{true, false, true}));
    const std::vector<records::AnalysisResult> frames = analyses();
    std::size_t old_frames = 0;
    while (old_frames < frames.size() && frames[old_frames].instant_db_a &&
           std::abs(*frames[old_frames].instant_db_a - 94.0) < 0.5)
        ++old_frames;
    EXPECT_GE(old_frames, 2u);
    EXPECT_EQ(frames.size() - old_frames, 3u) << "each of the new stream's seconds once, after the old ones";
    for (std::size_t i = old_frames; i < frames.size(); ++i) {
        ASSERT_TRUE(frames[i].instant_db_a);
        EXPECT_NEAR(*frames[i].instant_db_a, 54.0, 0.5) << "frame " << i;
    }
}

// The stop comes while the callback hands over the second its buffer just
// completed: that second is recorded before "stopped", which holds from its
// end, and nothing reports the input back after the stop.
TEST_F(CaptureStream, AStopRacingTheSecondBeingCompletedComesAfterIt) {
    const std::uint32_t rate = 48000;
    FakeDeviceSpec loud = FakeDeviceSpec::input_device("Loud", {1, rate, SampleFormat::F32});
    loud.script = {Segment::sine(1000, 0.5, 0.5)};
    loud.repeat_script = true;
    loud.pace = 4.0;
    auto device = add(loud);
    auto gated = std::make_shared<GatedSink>();
    gated->inner = session::session_sink(session, app);
    {
        auto s = stream.lock();
        ASSERT_TRUE(start_stream(*s, StreamPeers{app, gated, states->get<commands::DeviceManagerState>()}, "Loud",
                                 factor_for_tone(0.5, 94.0, rate), 1, 1, 1, {}, {})
                        .ok());
    }
    ASSERT_TRUE(recorder.wait_for(records::event_analysis, 1));
    {
        std::unique_lock lock(gated->mutex);
        gated->hold = true;
        ASSERT_TRUE(gated->changed.wait_for(lock, 20s, [&] { return gated->holding; }));
    }
    {
        auto s = stream.lock();
        stop_stream(*s);
    }
    // The capture thread either reports the stop at once or first releases
    // the device, whose callback is held: wait for whichever comes.
    ASSERT_TRUE(wait_until([&] {
        std::lock_guard lock(gated->mutex);
        return gated->stopped_seen || device->open_streams() == 0;
    }));
    {
        std::lock_guard lock(gated->mutex);
        gated->hold = false;
    }
    gated->changed.notify_all();
    wait_for_end();
    auto drain = session->lock()->capture_drain().lock();
    ASSERT_TRUE(!drain || drain->wait_recorded(20s));

    const std::vector<std::string> events = recorder.events();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back(), records::event_stream_status) << "a second was recorded after the stop";
    EXPECT_EQ(reasons().back(), "stopped");
    const std::vector<records::AnalysisResult> frames = analyses();
    ASSERT_FALSE(frames.empty());
    EXPECT_EQ(reported_times().back(),
              format_rfc3339_utc(read_utc_timestamp(frames.back().timestamp) + std::chrono::seconds(1)));
    EXPECT_FALSE(valid());
    EXPECT_EQ(recorded_validity().back(), false);
}

TEST_F(CaptureStream, AnalysesOneSampleOfEveryFrameWhateverTheFormat) {
    // Every device carries the same 1 kHz signal of amplitude 0.2 once its
    // channels are averaged; its levels must equal those of a mono float device.
    struct Case {
        const char* name;
        StreamConfig config;
        std::vector<audio::Tone> tones;
    };
    const std::vector<Case> cases = {
        {"mono f32", {1, 48000, SampleFormat::F32}, {{1000, 0.2}}},
        {"mono i16", {1, 48000, SampleFormat::I16}, {{1000, 0.2}}},
        {"mono u16", {1, 48000, SampleFormat::U16}, {{1000, 0.2}}},
        {"stereo", {2, 48000, SampleFormat::F32}, {{1000, 0.3}, {1000, 0.1}}},
        {"four channels", {4, 48000, SampleFormat::F32}, {{1000, 0.4}, {1000, 0.4}, {1000, 0.0}, {1000, 0.0}}},
    };
    const double factor = factor_for_tone(0.5, 94.0, 48000);
    std::optional<double> reference;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        recorder.clear();
        auto mic = add_mic(c.name, {Segment::tones(c.tones, 3.0)}, c.config);
        ASSERT_TRUE(start(c.name, factor).ok());
        ASSERT_TRUE(recorder.wait_for(records::event_analysis, 3));
        ASSERT_TRUE(settled(*mic));
        std::vector<records::AnalysisResult> frames = analyses();
        ASSERT_EQ(frames.size(), 3u) << "three seconds of audio make three blocks";
        ASSERT_TRUE(frames[2].instant_db_a);
        const double level = *frames[2].instant_db_a;
        EXPECT_NEAR(level, 94.0 + 20 * std::log10(0.2 / 0.5), 0.05);
        if (!reference) reference = level;
        EXPECT_NEAR(level, *reference, 1e-3);
        stop_and_wait();
    }
}

TEST_F(CaptureStream, CutsBlocksOfOneSecondAcrossBuffers) {
    FakeDeviceSpec spec = FakeDeviceSpec::input_device("Mic", {1, 48000, SampleFormat::F32});
    spec.buffer_frames = 28800;  // 0.6 s
    auto mic = add(spec);
    ASSERT_TRUE(start("Mic").ok());
    wait_until_open(*mic);

    const std::pair<double, std::size_t> steps[] = {{0.6, 0}, {0.6, 1}, {1.8, 3}};
    for (const auto& [seconds, blocks] : steps) {
        ASSERT_TRUE(mic->push(Segment::sine(1000, 0.1, seconds)));
        ASSERT_TRUE(settled(*mic));
        EXPECT_EQ(recorder.count(records::event_analysis), blocks) << "after " << seconds << " s more";
    }
}

// Block k of a stream is stamped with the wall-clock time at which the stream
// was set up plus k seconds of audio, whatever the channel count; a block whose
// time still lies ahead when it is analysed takes the time of its analysis.
// Every bound below comes from an instant the test observed, so a slow or busy
// machine only widens them; the slack covers the millisecond resolution of the
// stamps and the slewing of the wall clock.
// The fake device captures on a timeline of its own that starts with its
// first buffer: its gaps move it on, however fast the buffers come.
TEST_F(CaptureStream, StampsEachBlockWhenItsFirstSampleWasHeard) {
    using std::chrono::system_clock;
    struct Case {
        const char* name;
        StreamConfig config;
    };
    const Case cases[] = {{"mono", {1, 48000, SampleFormat::F32}}, {"stereo 44.1 kHz", {2, 44100, SampleFormat::I16}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        recorder.clear();
        auto mic = add_mic(c.name, {}, c.config);
        ASSERT_TRUE(start(c.name).ok());
        wait_until_open(*mic);
        // The device says nothing for a while first: a stamp counted from the
        // start would be early.
        const auto pushed = system_clock::now();
        ASSERT_TRUE(mic->push(Segment::gap(300ms)));
        ASSERT_TRUE(mic->push(Segment::sine(1000, 0.1, 3.0)));
        ASSERT_TRUE(settled(*mic, 60s));
        const auto delivered = system_clock::now();

        const std::vector<records::AnalysisResult> frames = analyses();
        ASSERT_EQ(frames.size(), 3u);
        const auto first = read_utc_timestamp(frames[0].timestamp);
        EXPECT_GE(first, pushed + 300ms - 5ms) << frames[0].timestamp;
        EXPECT_LE(first, delivered) << frames[0].timestamp;
        for (std::size_t k = 1; k < frames.size(); ++k)
            EXPECT_EQ(read_utc_timestamp(frames[k].timestamp) - first, std::chrono::seconds(k))
                << "whole seconds apart, to the nanosecond: " << frames[k].timestamp;
        stop_and_wait();
    }
}

TEST_F(CaptureStream, AGapInTheInputIsAGapInTheStampsAndARecordedInterruption) {
    // 1.5 s of audio (its last half second never makes a block), 2 s without
    // buffers, then 2 s: the watchdog is off, so the stamps alone must tell.
    auto mic = add_mic("Mic");
    ASSERT_TRUE(start("Mic").ok());
    wait_until_open(*mic);
    for (const Segment& part : {Segment::sine(1000, 0.1, 1.5), Segment::gap(2000ms), Segment::sine(1000, 0.1, 2.0)})
        ASSERT_TRUE(mic->push(part));
    ASSERT_TRUE(settled(*mic, 60s));
    const std::vector<records::AnalysisResult> frames = analyses();
    ASSERT_EQ(frames.size(), 3u);
    // Across a gap the count starts again from the clocks. Each anchor reads the
    // wall and monotonic clocks one after the other, and a busy machine may
    // pause between the readings: a generous margin, far from the 1 s a count
    // that ignored the gap would give.
    const auto t0 = read_utc_timestamp(frames[0].timestamp);
    auto near = [](std::chrono::system_clock::duration d, std::chrono::milliseconds expected) {
        return d > expected - 100ms && d < expected + 100ms;
    };
    EXPECT_TRUE(near(read_utc_timestamp(frames[1].timestamp) - t0, 3500ms)) << "1.5 s heard, 2 s not";
    EXPECT_EQ(read_utc_timestamp(frames[2].timestamp) - read_utc_timestamp(frames[1].timestamp), 1s);
    EXPECT_EQ(reasons(), (std::vector<std::string>{"connected", "no_samples", "connected"}));

    // The interruption runs from the end of the last analysed second to the
    // first sample heard again: every second is a block or inside it.
    const auto events = session->lock()->stream_validity_events();
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(read_utc_timestamp(events[0].timestamp), t0);
    EXPECT_EQ(read_utc_timestamp(events[1].timestamp), t0 + 1s);
    EXPECT_FALSE(events[1].valid);
    EXPECT_EQ(events[2].timestamp, frames[1].timestamp);
    EXPECT_TRUE(events[2].valid);
    // The page is told these times, not when the loss was noticed.
    EXPECT_EQ(reported_times(), recorded_times());
}

TEST_F(CaptureStream, UncalibratedDevicesSendNullLevelsAndZeroBands) {
    add_mic("Mic", {Segment::sine(1000, 0.5, 2.0)});
    ASSERT_TRUE(start("Mic").ok());
    ASSERT_TRUE(recorder.wait_for(records::event_analysis, 2));
    for (const std::string& payload : recorder.payloads(records::event_analysis)) {
        const std::string tail = payload.substr(payload.find(",\"db_per_band\""));
        EXPECT_EQ(tail,
                  ",\"db_per_band\":[0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0],\"db_a\":null,\"db_c\":null,"
                  "\"peak_db\":null,\"secondary_db_a\":null,\"secondary_db_c\":null,\"instant_db_a\":null,"
                  "\"instant_db_c\":null}");
    }
}

TEST_F(CaptureStream, ReadsACalibratedToneAtItsLevel) {
    // Calibrated with a 94 dB calibrator at half of full scale, a tone 20 dB
    // lower must read 74 dB.
    const double factor = factor_for_tone(0.5, 94.0, 44100);
    add_mic("Mic", {Segment::sine(1000, 0.05, 3.0)}, {2, 44100, SampleFormat::F32});
    ASSERT_TRUE(start("Mic", factor, 2).ok());
    ASSERT_TRUE(recorder.wait_for(records::event_analysis, 3));
    const records::AnalysisResult last = analyses().back();
    for (auto level : {last.instant_db_a, last.instant_db_c, last.db_a, last.secondary_db_c}) {
        ASSERT_TRUE(level);
        EXPECT_NEAR(*level, 74.0, 0.05);
    }
    EXPECT_NEAR(last.db_per_band[5], 74.0, 0.05);
    ASSERT_TRUE(last.peak_db);
    EXPECT_NEAR(*last.peak_db, 74.0 + 10 * std::log10(2.0 / 44100), 0.1)
        << "the peak square of a sine is twice its mean square, scaled like a one-second energy";
}

TEST_F(CaptureStream, StartFailuresBeforeAndAfterTheHandOver) {
    FakeDeviceSpec no_config = FakeDeviceSpec::input_device("No config", {1, 48000, SampleFormat::F32});
    no_config.default_input.reset();
    add(no_config);
    add_mic("Integers", {}, {1, 48000, SampleFormat::I32});
    FakeDeviceSpec unbuildable = FakeDeviceSpec::input_device("Unbuildable", {1, 48000, SampleFormat::F32});
    unbuildable.build_error = "busy";
    add(unbuildable);
    FakeDeviceSpec silent = FakeDeviceSpec::input_device("Silent", {1, 48000, SampleFormat::F32});
    silent.play_error = "suspended";
    add(silent);

    struct Case {
        std::optional<std::string> device;
        std::optional<std::string> enumeration_error;
        bool answered;  // the stream identifier came before the failure
        std::string cause;
    };
    const Case cases[] = {
        {std::nullopt, std::nullopt, false, "No input device available"},
        {std::nullopt, "no sound server", false, "Failed to enumerate input devices: no sound server"},
        {"Absent", std::nullopt, false, "Device 'Absent' not found"},
        // A name from the page reaches the terminal escaped and cut short.
        {std::string("Mic\0\x1b[2J\n", 9), std::nullopt, false, "Device 'Mic\\u{0}\\u{1b}[2J\\u{a}' not found"},
        {std::string(1 << 20, 'n'), std::nullopt, false,
         "Device '" + std::string(echoed_input_limit, 'n') + "…' not found"},
        {"Integers", "no sound server", false, "Failed to enumerate input devices: no sound server"},
        {"No config", std::nullopt, false,
         "Failed to get default input config: The device has no default input configuration"},
        {"Integers", std::nullopt, true, "Unsupported sample format"},
        {"Unbuildable", std::nullopt, true, "Failed to build input stream: busy"},
        {"Silent", std::nullopt, true, "Failed to play stream: suspended"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cause);
        host->fail_input_enumeration(c.enumeration_error);
        const std::string old_id = stream.lock()->stream_id;
        testing::internal::CaptureStderr();
        auto started = start(c.device);
        wait_for_end();
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "Audio stream error: " + c.cause + "\n");
        if (c.answered) {
            ASSERT_TRUE(started.ok());
            EXPECT_EQ(started.value(), stream.lock()->stream_id);
            EXPECT_NE(stream.lock()->analyzer, nullptr);
        } else {
            ASSERT_TRUE(!started.ok());
            EXPECT_EQ(started.error().message, "Audio stream failed to initialize: " + c.cause)
                << "the start tells why";
        }
        auto s = stream.lock();
        EXPECT_FALSE(s->running());
        EXPECT_NE(s->stream_id, old_id);
        EXPECT_EQ(s->device_name, c.device);
        EXPECT_TRUE(s->stop_sender.has_value());
    }
    EXPECT_TRUE(reasons().empty());
}

TEST_F(CaptureStream, APanicInTheCaptureThreadLeavesNothingRunning) {
    add_mic("Mic", {Segment::sine(1000, 0.1, 0.5)});
    PanicHook previous = set_panic_hook([](const PanicInfo&) {});
    try {
        auto manager = session->lock();
        panic("poisons the session manager");
    } catch (const Panic&) {
    }
    auto started = start("Mic");
    set_panic_hook(previous);
    ASSERT_TRUE(!started.ok());
    EXPECT_EQ(started.error().message, "Audio stream failed to initialize");
    wait_for_end();
    EXPECT_FALSE(running());
}

TEST_F(CaptureStream, AnalyserAccessorsNeedAHandedOverAnalyser) {
    records::OctaveValues offsets{};
    offsets[5] = 3.0;
    {
        auto s = stream.lock();
        EXPECT_EQ(test::error_text(set_analyzer_offsets_a(*s, offsets)), "Analyzer not available");
        EXPECT_EQ(test::error_text(set_analyzer_offsets_c(*s, offsets)), "Analyzer not available");
        EXPECT_EQ(test::error_text(reset_analyzer(*s)), "Analyzer not available");
    }
    add_mic("Mic", {Segment::sine(1000, 0.5, 1.0)});
    ASSERT_TRUE(start("Mic", 1.0).ok());
    ASSERT_TRUE(recorder.wait_for(records::event_analysis, 1));
    stop_and_wait();
    auto s = stream.lock();
    ASSERT_NE(s->analyzer, nullptr) << "the analyser stays after a stop";
    EXPECT_EQ(test::error_text(set_analyzer_offsets_a(*s, offsets)), std::nullopt);
    EXPECT_EQ(test::error_text(set_analyzer_offsets_c(*s, offsets)), std::nullopt);
    EXPECT_EQ(s->analyzer->lock()->offsets_a(), offsets);
    EXPECT_EQ(s->analyzer->lock()->frames().size(), 1u);
    EXPECT_EQ(test::error_text(reset_analyzer(*s)), std::nullopt);
    EXPECT_EQ(s->analyzer->lock()->frames().size(), 0u);
}

TEST(StreamFlags, AStreamActsOnlyWithinItsGeneration) {
    StreamFlags flags;
    const std::uint64_t old_stream = flags.begin();
    EXPECT_TRUE(flags.running_in(old_stream));
    EXPECT_TRUE(flags.change_valid(old_stream, false, true));
    EXPECT_FALSE(flags.change_valid(old_stream, false, true)) << "each transition happens once";

    const std::uint64_t new_stream = flags.begin();
    EXPECT_TRUE(flags.running());
    EXPECT_FALSE(flags.valid()) << "a new stream starts without valid input";
    EXPECT_FALSE(flags.change_valid(old_stream, false, true));
    EXPECT_FALSE(flags.running_in(old_stream));
    flags.end(old_stream);
    EXPECT_TRUE(flags.running()) << "the old stream's end leaves the new one running";

    EXPECT_TRUE(flags.change_valid(new_stream, false, true));
    EXPECT_TRUE(flags.stop());
    EXPECT_FALSE(flags.stop());
    EXPECT_FALSE(flags.change_valid(new_stream, true, false)) << "a failure after the stop reports nothing";
    EXPECT_TRUE(flags.clear_valid_at_stop(new_stream)) << "a stopped stream still reports its stop";
    EXPECT_FALSE(flags.clear_valid_at_stop(new_stream));
    EXPECT_FALSE(flags.change_valid(new_stream, false, true)) << "a buffer after the stop changes nothing";
    EXPECT_FALSE(flags.valid());

    const std::uint64_t newest = flags.begin();
    EXPECT_TRUE(flags.change_valid(newest, false, true));
    EXPECT_FALSE(flags.clear_valid_at_stop(new_stream)) << "nor does a stop report of a replaced stream";
    EXPECT_TRUE(flags.valid());
}

}  // namespace
}  // namespace tarvo::audio
