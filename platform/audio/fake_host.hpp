// A scripted audio-device layer for tests: devices with chosen names and
// configurations, a signal script per device, and failures on request.
//
// A stream's callbacks run on a thread of the stream, as with a real host. The
// script of a device is queued when a stream is built and delivered once it
// plays; a test adds more with `FakeDevice::push` and waits for it with
// `FakeDevice::wait_idle`, which makes every run deterministic. With a pace of
// 0 buffers follow each other at once; with 1 they come at the real rate.
// Each buffer carries its capture instant on the script's own timeline, which
// starts with the first buffer and moves on by every sample and every gap.
// A device can be unplugged and plugged back, which fails its open streams as
// a vanished device or sound server would.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/audio/audio_host.hpp"

namespace tarvo::audio {

struct Tone {
    double frequency = 0.0;  // Hz
    double amplitude = 0.0;  // peak, full scale 1.0
};

// One piece of a signal script.
class Segment {
public:
    // The same sine on every channel.
    static Segment sine(double frequency, double amplitude, double seconds);
    // tones[i] on channel i; channels without a tone stay silent.
    static Segment tones(std::vector<Tone> per_channel, double seconds);
    static Segment silence(double seconds);
    // Interleaved samples at full scale 1.0, delivered as given.
    static Segment samples(std::vector<double> interleaved);
    // No callback at all for `duration`.
    static Segment gap(std::chrono::milliseconds duration);
    // One call of the error callback with `text`; the stream carries on.
    static Segment error(std::string text);
    // The stream fails for good: one call of the error callback with `text`,
    // then nothing more.
    static Segment failure(std::string text);

    enum class Kind { Signal, Gap, Error, Failure };
    Kind kind() const { return kind_; }
    std::chrono::milliseconds gap_duration() const { return gap_; }
    const std::string& error_text() const { return error_; }
    // The interleaved samples for a stream of `channels` at `rate`.
    std::vector<double> render(std::uint32_t rate, std::uint16_t channels) const;

private:
    Kind kind_ = Kind::Signal;
    std::vector<Tone> tones_;
    double seconds_ = 0.0;
    bool same_on_all_channels_ = false;
    std::optional<std::vector<double>> samples_;
    std::chrono::milliseconds gap_{0};
    std::string error_;
};

// A sample at full scale 1.0 in `format`, rounded and clipped like a converter would.
void store_sample(double value, SampleFormat format, void* out);

struct FakeDeviceSpec {
    std::string name;
    std::optional<std::string> name_error;  // reading the name fails with this text
    bool input = true;                      // listed among the input devices
    bool output = false;                    // listed among the output devices
    std::vector<SupportedConfigRange> input_configs;
    std::vector<SupportedConfigRange> output_configs;
    std::optional<std::string> input_configs_error;
    std::optional<std::string> output_configs_error;
    std::optional<StreamConfig> default_input;   // none: reading it fails
    std::optional<StreamConfig> default_output;  // none: reading it fails
    std::optional<std::string> build_error;
    std::optional<std::string> play_error;
    std::vector<Segment> script;
    bool repeat_script = false;     // start the script over when it ends (the stream is then never idle)
    std::size_t buffer_frames = 0;  // frames per data callback; 0 means 10 ms
    double pace = 0.0;              // 0: as fast as possible; 1: real time

    // An input device whose only and default configuration is `config`.
    static FakeDeviceSpec input_device(std::string name, StreamConfig config);
};

class FakeStreamCore;

class FakeDevice final : public Device {
public:
    explicit FakeDevice(FakeDeviceSpec spec) : spec_(std::move(spec)) {}

    const FakeDeviceSpec& spec() const { return spec_; }

    // Queues a segment on the newest stream; false when no stream is open or it failed.
    bool push(Segment segment);
    // Waits until the newest stream has delivered everything queued and its
    // callback has returned; false when that takes longer than `limit`.
    bool wait_idle(std::chrono::milliseconds limit = std::chrono::seconds(10));
    std::size_t streams_built() const;
    std::size_t open_streams() const;  // built and not yet stopped
    std::optional<StreamConfig> last_config() const;

    // Takes the device away: it is no longer listed nor the default, a build
    // fails, and every open stream fails for good with "The device was unplugged".
    void unplug();
    // Brings it back; streams built from now on work again.
    void plug();
    bool present() const;

    Result<std::string> name() const override;
    Result<std::vector<SupportedConfigRange>> supported_input_configs() const override;
    Result<std::vector<SupportedConfigRange>> supported_output_configs() const override;
    Result<StreamConfig> default_input_config() const override;
    Result<StreamConfig> default_output_config() const override;
    Result<std::unique_ptr<InputStream>> build_input_stream(const StreamConfig& config, DataCallback on_data,
                                                            ErrorCallback on_error) override;

private:
    std::shared_ptr<FakeStreamCore> newest() const;

    const FakeDeviceSpec spec_;
    mutable std::mutex mutex_;
    std::vector<std::weak_ptr<FakeStreamCore>> streams_;
    std::optional<StreamConfig> last_config_;
    bool present_ = true;
};

class FakeHost final : public Host {
public:
    std::shared_ptr<FakeDevice> add(FakeDeviceSpec spec);
    // The default device is looked up by name among the devices of its side.
    void set_default_input(std::optional<std::string> name);
    void set_default_output(std::optional<std::string> name);
    void fail_input_enumeration(std::optional<std::string> error);
    void fail_output_enumeration(std::optional<std::string> error);
    // How often the input devices or the default input device were asked for.
    std::size_t input_lookups() const;

    DevicePtr default_input_device() override;
    DevicePtr default_output_device() override;
    Result<std::vector<DevicePtr>> input_devices() override;
    Result<std::vector<DevicePtr>> output_devices() override;

private:
    std::vector<DevicePtr> side(bool input) const;
    DevicePtr find_default(bool input) const;

    mutable std::mutex mutex_;
    std::vector<std::shared_ptr<FakeDevice>> devices_;
    std::optional<std::string> default_input_;
    std::optional<std::string> default_output_;
    std::optional<std::string> input_enumeration_error_;
    std::optional<std::string> output_enumeration_error_;
    std::size_t input_lookups_ = 0;
};

}  // namespace tarvo::audio
