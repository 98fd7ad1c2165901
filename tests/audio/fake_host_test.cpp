/*
 * Exercises a scripted audio device and its host: what a stream delivers, on which thread, and how
 * it ends. A typical test describes a device by its spec, opens a stream with a data and an error
 * callback, calls play and waits until the device is idle before it reads what arrived. The
 * callbacks write into a Recorder from the stream's thread, so the Recorder has to outlive the
 * stream. Errors, failures, unplugging and stop differ in what may still arrive after them.
 */
#include "platform/audio/fake_host.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <limits>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tarvo::audio {
namespace {

// Everything the callbacks of one stream saw, in order.
struct Recorder {
    // Guards the lists below while callbacks run. Tests that read a list directly do so after
    // wait_idle.
    std::mutex mutex;
    std::vector<std::vector<double>> buffers;
    std::vector<std::string> events;  // "data" or "error:<text>"
    std::vector<std::thread::id> threads;

    // T has to match the stream's sample format. Values are widened to double, which holds 32-bit
    // integers and floats exactly, so one comparison serves all the formats tested.
    template <class T>
    void take(const InputBuffer& buffer) {
        std::lock_guard<std::mutex> lock(mutex);
        auto samples = buffer.as<T>();
        buffers.emplace_back(samples.begin(), samples.end());
        events.push_back("data");
        threads.push_back(std::this_thread::get_id());
    }
    DataCallback data_f32() {
        return [this](const InputBuffer& b) { take<float>(b); };
    }
    ErrorCallback errors() {
        return [this](const StreamError& error) {
            std::lock_guard<std::mutex> lock(mutex);
            events.push_back("error:" + error.text);
        };
    }
    std::vector<double> all() {
        std::lock_guard<std::mutex> lock(mutex);
        std::vector<double> out;
        for (const auto& b : buffers) out.insert(out.end(), b.begin(), b.end());
        return out;
    }
};

// Opens the device at its default config, with the recorder's float callback when none is given.
// The value is taken even after a failed EXPECT, so a device that is meant to refuse the build
// must not come through here.
std::unique_ptr<InputStream> build(FakeDevice& device, Recorder& recorder, DataCallback on_data = nullptr) {
    auto config = device.default_input_config().value();
    auto built = device.build_input_stream(config, on_data ? on_data : recorder.data_f32(), recorder.errors());
    EXPECT_TRUE(built.ok());
    return std::move(built.value());
}

// The segment is queued before play, and wait_idle comes before the copy is taken, so the copy
// holds the complete output.
template <class T>
std::vector<double> delivered_as(SampleFormat format, const std::vector<double>& values) {
    FakeDevice device(FakeDeviceSpec::input_device("Mic", {1, 8000, format}));
    Recorder recorder;
    auto stream = build(device, recorder, [&recorder](const InputBuffer& b) { recorder.take<T>(b); });
    device.push(Segment::samples(values));
    EXPECT_TRUE(stream->play().ok());
    EXPECT_TRUE(device.wait_idle());
    return recorder.all();
}

TEST(FakeHost, ConvertsSamplesToTheDeviceFormat) {
    const std::vector<double> in = {0.5, -1.0, 1.0, -2.0};
    const double i32max = std::numeric_limits<std::int32_t>::max();
    const double i32min = std::numeric_limits<std::int32_t>::min();
    EXPECT_EQ(delivered_as<std::int16_t>(SampleFormat::I16, in), (std::vector<double>{16384, -32768, 32767, -32768}));
    EXPECT_EQ(delivered_as<std::uint16_t>(SampleFormat::U16, in), (std::vector<double>{49152, 0, 65535, 0}));
    EXPECT_EQ(delivered_as<std::uint8_t>(SampleFormat::U8, in), (std::vector<double>{192, 0, 255, 0}));
    EXPECT_EQ(delivered_as<std::int32_t>(SampleFormat::I32, in),
              (std::vector<double>{1073741824, i32min, i32max, i32min}));
    EXPECT_EQ(delivered_as<float>(SampleFormat::F32, in), in);
    EXPECT_EQ(delivered_as<double>(SampleFormat::F64, in), in);
}

TEST(FakeHost, DeliversInterleavedTonesInBuffersAfterPlay) {
    FakeDeviceSpec spec = FakeDeviceSpec::input_device("Stereo", {2, 48000, SampleFormat::F32});
    spec.buffer_frames = 4800;
    spec.script = {Segment::tones({{1000.0, 0.5}}, 0.25)};  // left only
    FakeDevice device(spec);
    Recorder recorder;
    auto stream = build(device, recorder);

    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_TRUE(recorder.all().empty()) << "nothing may arrive before play";
    ASSERT_TRUE(stream->play().ok());
    ASSERT_TRUE(device.wait_idle());

    std::vector<double> all = recorder.all();
    // 0.25 s at 48000 Hz is 12000 frames of two samples each.
    ASSERT_EQ(all.size(), 2u * 12000);
    EXPECT_EQ(recorder.buffers.size(), 3u);  // 4800 + 4800 + 2400 frames
    EXPECT_EQ(recorder.buffers.back().size(), 2u * 2400);
    double left = 0.0, right = 0.0;
    for (std::size_t i = 0; i < all.size(); i += 2) {
        left += all[i] * all[i];
        right += all[i + 1] * all[i + 1];
    }
    // A sine of amplitude A has an RMS of A / sqrt(2), here about 0.3536. The tone spans 250 whole
    // periods, so no partial period disturbs the mean.
    EXPECT_NEAR(std::sqrt(left / 12000), 0.5 / std::sqrt(2.0), 1e-4);
    EXPECT_EQ(right, 0.0);
    EXPECT_NE(recorder.threads.front(), std::this_thread::get_id());
}

// At 1000 Hz each 0.01 s segment is 10 frames and arrives as one buffer. An error leaves the
// stream running, and a gap adds no event of its own.
TEST(FakeHost, KeepsScriptOrderAcrossErrorsAndGaps) {
    FakeDeviceSpec spec = FakeDeviceSpec::input_device("Mic", {1, 1000, SampleFormat::F32});
    spec.script = {Segment::silence(0.01), Segment::error("device unplugged"),
                   Segment::gap(std::chrono::milliseconds(30)), Segment::sine(100.0, 0.1, 0.01)};
    FakeDevice device(spec);
    Recorder recorder;
    auto stream = build(device, recorder);
    ASSERT_TRUE(stream->play().ok());
    ASSERT_TRUE(device.wait_idle());
    EXPECT_EQ(recorder.events, (std::vector<std::string>{"data", "error:device unplugged", "data"}));
}

// Unlike an error, a failure ends the stream: the silence scripted after it is never delivered,
// and push then returns false.
TEST(FakeHost, AFailedStreamDeliversNothingMore) {
    FakeDeviceSpec spec = FakeDeviceSpec::input_device("Mic", {1, 1000, SampleFormat::F32});
    spec.script = {Segment::silence(0.01), Segment::failure("server gone"), Segment::silence(0.01)};
    FakeDevice device(spec);
    Recorder recorder;
    auto stream = build(device, recorder);
    ASSERT_TRUE(stream->play().ok());
    ASSERT_TRUE(device.wait_idle());
    EXPECT_TRUE(stream->failed());
    EXPECT_FALSE(device.push(Segment::silence(0.01))) << "a failed stream takes nothing more";
    EXPECT_EQ(recorder.events, (std::vector<std::string>{"data", "error:server gone"}));
}

// Unplugging ends the open stream with a single error and hides the device from the host. The
// default set earlier comes back with the device, but the old stream does not: a new one has to be
// built.
TEST(FakeHost, AnUnpluggedDeviceIsGoneUntilPluggedBack) {
    FakeHost host;
    FakeDeviceSpec spec = FakeDeviceSpec::input_device("Mic", {1, 1000, SampleFormat::F32});
    spec.script = {Segment::silence(0.01)};
    spec.repeat_script = true;  // still delivering when unplugged
    auto device = host.add(spec);
    host.set_default_input("Mic");
    Recorder recorder;
    auto stream = build(*device, recorder);
    ASSERT_TRUE(stream->play().ok());
    EXPECT_FALSE(stream->failed());

    device->unplug();
    ASSERT_TRUE(device->wait_idle());
    EXPECT_TRUE(stream->failed());
    EXPECT_EQ(recorder.events.back(), "error:The device was unplugged");
    EXPECT_EQ(std::count(recorder.events.begin(), recorder.events.end(), "error:The device was unplugged"), 1);
    EXPECT_EQ(host.default_input_device(), nullptr);
    EXPECT_TRUE(host.input_devices().value().empty());
    auto refused = device->build_input_stream({1, 1000, SampleFormat::F32}, recorder.data_f32(), recorder.errors());
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().message, "The device is not connected");

    device->plug();
    EXPECT_EQ(host.default_input_device(), device);
    EXPECT_EQ(host.input_devices().value().size(), 1u);
    Recorder again;
    auto replugged = build(*device, again);
    ASSERT_TRUE(replugged->play().ok());
    // The script repeats without end, so the pushed failure is what brings the new stream to rest
    // before its events are read.
    ASSERT_TRUE(device->push(Segment::failure("end")));
    ASSERT_TRUE(device->wait_idle());
    EXPECT_EQ(again.events.front(), "data") << "a new stream delivers again";
    EXPECT_TRUE(stream->failed()) << "the old stream stays failed";
}

TEST(FakeHost, NoCallbackAfterStopReturns) {
    FakeDeviceSpec spec = FakeDeviceSpec::input_device("Mic", {1, 48000, SampleFormat::F32});
    spec.script = {Segment::sine(1000.0, 0.5, 0.1)};
    spec.repeat_script = true;  // delivers until stopped
    FakeDevice device(spec);
    // Atomic, because the stream's thread increments it while this one reads.
    std::atomic<int> calls{0};
    Recorder recorder;
    // Each call lasts at least 200 microseconds, so stop is likely to arrive during one. It has to
    // wait for that call to finish, or the counter could still change after it returns.
    auto stream = build(device, recorder, [&calls](const InputBuffer&) {
        calls++;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    });
    ASSERT_TRUE(stream->play().ok());
    while (calls < 5) std::this_thread::yield();
    EXPECT_EQ(device.open_streams(), 1u);

    stream->stop();
    int after_stop = calls;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(calls, after_stop);
    EXPECT_EQ(device.open_streams(), 0u);
    EXPECT_FALSE(device.push(Segment::silence(0.1)));
    stream.reset();  // destroying a stopped stream is harmless
    // Counts streams ever built, so it stays at 1 after the stream is gone.
    EXPECT_EQ(device.streams_built(), 1u);
}

// The spec is changed step by step and each device is made from its state at that point, so the
// play error stays set for the devices that follow.
TEST(FakeHost, FailsOnRequest) {
    FakeDeviceSpec spec = FakeDeviceSpec::input_device("Mic", {1, 48000, SampleFormat::F32});
    spec.build_error = "device busy";
    FakeDevice cannot_build(spec);
    Recorder recorder;
    auto built = cannot_build.build_input_stream({1, 48000, SampleFormat::F32}, recorder.data_f32(), recorder.errors());
    ASSERT_FALSE(built.ok());
    EXPECT_EQ(built.error().message, "device busy");
    EXPECT_EQ(cannot_build.streams_built(), 0u);

    spec.build_error.reset();
    spec.play_error = "exclusive mode";
    FakeDevice cannot_play(spec);
    auto stream = build(cannot_play, recorder);
    auto played = stream->play();
    ASSERT_FALSE(played.ok());
    EXPECT_EQ(played.error().message, "exclusive mode");

    spec.default_input.reset();
    FakeDevice no_config(spec);
    EXPECT_FALSE(no_config.default_input_config().ok());

    FakeHost host;
    host.add(spec);
    host.set_default_input("Mic");
    // Finding the default device does not need a default config: the spec has none left here.
    EXPECT_NE(host.default_input_device(), nullptr);
    EXPECT_EQ(host.default_output_device(), nullptr);
    host.fail_input_enumeration("enumeration broke");
    auto listed = host.input_devices();
    ASSERT_FALSE(listed.ok());
    EXPECT_EQ(listed.error().message, "enumeration broke");
}

}  // namespace
}  // namespace tarvo::audio
