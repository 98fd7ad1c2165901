// The audio-device layer: what the capture, calibration and device-listing code
// needs of the system's sound devices, behind an interface so that unit tests
// can drive the same code with a scripted host.
//
// Threading: a host and its devices may be used from any thread. The data and
// error callbacks of an input stream run on a thread owned by the layer, never
// on the caller's; stopping or destroying the stream joins that thread, so once
// `stop` (or the destructor) has returned no callback runs any more. Do not stop
// or destroy a stream from inside its own callbacks, and do not hold a lock that
// the callbacks take while stopping it.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "platform/sys/result.hpp"

namespace tarvo::audio {

// Sample formats a device may deliver; samples are native-endian.
enum class SampleFormat { U8, I16, U16, I32, F32, F64 };

// Short lower-case text of a format ("i16", "f32", ...), for messages.
const char* sample_format_text(SampleFormat format);
std::size_t sample_format_bytes(SampleFormat format);

// One supported configuration range of a device.
struct SupportedConfigRange {
    std::uint16_t channels = 0;
    std::uint32_t min_sample_rate = 0;
    std::uint32_t max_sample_rate = 0;
    SampleFormat format = SampleFormat::F32;

    bool contains_rate(std::uint32_t rate) const { return min_sample_rate <= rate && rate <= max_sample_rate; }
};

// A concrete stream configuration (a device's default one, or what a stream is built with).
struct StreamConfig {
    std::uint16_t channels = 0;
    std::uint32_t sample_rate = 0;
    SampleFormat format = SampleFormat::F32;
};

// The interleaved samples of one buffer, in the stream's sample format. Only
// valid during the data callback that receives it. A buffer may instead stand
// for samples the layer knows were lost (a hole in the stream): it has their
// count but none to read.
class InputBuffer {
public:
    using Instant = std::chrono::steady_clock::time_point;

    InputBuffer(SampleFormat format, const void* data, std::size_t sample_count,
                std::optional<Instant> captured_at = std::nullopt)
        : format_(format), data_(data), samples_(sample_count), captured_at_(captured_at) {}
    static InputBuffer hole(SampleFormat format, std::size_t sample_count) {
        return InputBuffer(format, nullptr, sample_count);
    }

    SampleFormat format() const { return format_; }
    // When the buffer's first sample was captured, as far as the layer can
    // tell (it knows how much was still queued behind it); none when it
    // cannot, and the receiver then reckons from the arrival.
    std::optional<Instant> captured_at() const { return captured_at_; }
    // Number of samples (all channels together, not frames).
    std::size_t size() const { return samples_; }
    // The samples were lost: `size()` counts them.
    bool missing() const { return data_ == nullptr; }

    // The samples as T; empty when T does not match the format or they were lost.
    template <class T>
    std::span<const T> as() const {
        if (!matches<T>() || missing()) return {};
        return {static_cast<const T*>(data_), samples_};
    }

private:
    template <class T>
    bool matches() const {
        switch (format_) {
            case SampleFormat::U8:
                return std::is_same_v<T, std::uint8_t>;
            case SampleFormat::I16:
                return std::is_same_v<T, std::int16_t>;
            case SampleFormat::U16:
                return std::is_same_v<T, std::uint16_t>;
            case SampleFormat::I32:
                return std::is_same_v<T, std::int32_t>;
            case SampleFormat::F32:
                return std::is_same_v<T, float>;
            case SampleFormat::F64:
                return std::is_same_v<T, double>;
        }
        return false;
    }

    SampleFormat format_;
    const void* data_;
    std::size_t samples_;
    std::optional<Instant> captured_at_;
};

using DataCallback = std::function<void(const InputBuffer&)>;
// What the error callback is told.
struct StreamError {
    std::string text;
    // The sound server itself went away (killed, crashed, restarting), not
    // only the stream's device: the person must look at the server, not at
    // the microphone.
    bool server_gone = false;
};
using ErrorCallback = std::function<void(const StreamError&)>;

// A built input stream. It delivers nothing until `play`; `stop` ends it for
// good and joins the callback thread (the destructor stops too).
class InputStream {
public:
    virtual ~InputStream() = default;
    virtual Status play() = 0;
    virtual void stop() = 0;
    // True once the stream has failed for good (its device or the sound server
    // went away): it delivers nothing more, and only a new stream can bring the
    // device back. Set before the error callback that reports the failure.
    virtual bool failed() const = 0;
};

class Device {
public:
    virtual ~Device() = default;

    // The name keys saved settings and calibration files, so each host must
    // keep it stable across restarts and unique among its devices.
    virtual Result<std::string> name() const = 0;

    // Empty when the device has no input (output) side.
    virtual Result<std::vector<SupportedConfigRange>> supported_input_configs() const = 0;
    virtual Result<std::vector<SupportedConfigRange>> supported_output_configs() const = 0;
    virtual Result<StreamConfig> default_input_config() const = 0;
    virtual Result<StreamConfig> default_output_config() const = 0;

    // Builds a stream of the device's input with `config` at the layer's
    // default buffer size; nothing is delivered before `play`.
    virtual Result<std::unique_ptr<InputStream>> build_input_stream(const StreamConfig& config, DataCallback on_data,
                                                                    ErrorCallback on_error) = 0;
};

using DevicePtr = std::shared_ptr<Device>;

class Host {
public:
    virtual ~Host() = default;

    // None when there is no such device (or no sound server).
    virtual DevicePtr default_input_device() = 0;
    virtual DevicePtr default_output_device() = 0;

    // Devices with an input (output) side, in the layer's order.
    virtual Result<std::vector<DevicePtr>> input_devices() = 0;
    virtual Result<std::vector<DevicePtr>> output_devices() = 0;
};

}  // namespace tarvo::audio
