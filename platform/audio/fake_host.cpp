/*
 * Plays scripted sound through the audio-device interfaces, so capture code can run without
 * hardware. A segment describes a signal, a pause or an error; building a stream on a fake device
 * copies the device's script into the queue of a stream core, whose worker thread renders, paces
 * and delivers it once `play` is called. Tests feed further segments through the device, which
 * reaches its newest stream by a weak reference, while the stream object owns the core. Unplugging
 * a device queues a final failure on its open streams. Host, device and core each guard their
 * state with their own mutex, and callbacks run with the core's mutex released.
 */
#include "platform/audio/fake_host.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <deque>
#include <numbers>
#include <thread>

#include "platform/audio/callback_guard.hpp"

namespace tarvo::audio {

// Stores a single tone and the flag that makes `render` use it for every channel, however many the
// stream has.
Segment Segment::sine(double frequency, double amplitude, double seconds) {
    Segment s;
    s.tones_ = {{frequency, amplitude}};
    s.seconds_ = seconds;
    s.same_on_all_channels_ = true;
    return s;
}

Segment Segment::tones(std::vector<Tone> per_channel, double seconds) {
    Segment s;
    s.tones_ = std::move(per_channel);
    s.seconds_ = seconds;
    return s;
}

// With no tones, `render` skips each channel and leaves its zeros in place.
Segment Segment::silence(double seconds) {
    return tones({}, seconds);
}

// The values are delivered as given: `render` ignores the stream's rate and channel count for
// them, so they must already be interleaved for that stream.
Segment Segment::samples(std::vector<double> interleaved) {
    Segment s;
    s.samples_ = std::move(interleaved);
    return s;
}

Segment Segment::gap(std::chrono::milliseconds duration) {
    Segment s;
    s.kind_ = Kind::Gap;
    s.gap_ = duration;
    return s;
}

Segment Segment::error(std::string text) {
    Segment s;
    s.kind_ = Kind::Error;
    s.error_ = std::move(text);
    return s;
}

// Carries its text like an error, but the kind makes `run` end the stream for good instead of
// going on to the next segment.
Segment Segment::failure(std::string text) {
    Segment s = error(std::move(text));
    s.kind_ = Kind::Failure;
    return s;
}

std::vector<double> Segment::render(std::uint32_t rate, std::uint16_t channels) const {
    if (samples_) return *samples_;
    // Half a second at 48000 Hz gives 24000 frames, so 48000 values in stereo.
    auto frames = static_cast<std::size_t>(std::llround(seconds_ * rate));
    std::vector<double> out(frames * channels, 0.0);
    for (std::uint16_t c = 0; c < channels; ++c) {
        std::size_t index = same_on_all_channels_ ? 0 : c;
        // A channel without a tone of its own stays silent.
        if (index >= tones_.size()) continue;
        const Tone& tone = tones_[index];
        double step = 2.0 * std::numbers::pi * tone.frequency / rate;
        for (std::size_t n = 0; n < frames; ++n) out[n * channels + c] = tone.amplitude * std::sin(step * n);
    }
    return out;
}

namespace {

template <class T>
void put(T value, void* out) {
    // Copies bytes because `out` points into a plain byte buffer, which a direct write through a T
    // pointer could not rely on for alignment.
    std::memcpy(out, &value, sizeof value);
}

}  // namespace

void store_sample(double value, SampleFormat format, void* out) {
    // Integer formats have one step less above zero than below, so the clamp matters at full
    // scale: for I16, 1.0 scales to 32768 and is held at 32767, while -1.0 gives -32768.
    auto scaled = [value](double full_scale, double lowest, double highest) {
        return std::clamp(std::round(value * full_scale), lowest, highest);
    };
    switch (format) {
        case SampleFormat::U8:
            // Unsigned formats put silence at mid-scale: 0.0 becomes 128 and 0.5 becomes 64 + 128
            // = 192.
            return put(static_cast<std::uint8_t>(scaled(128.0, -128.0, 127.0) + 128.0), out);
        case SampleFormat::I16:
            return put(static_cast<std::int16_t>(scaled(32768.0, -32768.0, 32767.0)), out);
        case SampleFormat::U16:
            return put(static_cast<std::uint16_t>(scaled(32768.0, -32768.0, 32767.0) + 32768.0), out);
        case SampleFormat::I32:
            return put(static_cast<std::int32_t>(scaled(2147483648.0, -2147483648.0, 2147483647.0)), out);
        case SampleFormat::F32:
            // Float formats are neither rounded nor clamped, so a script can deliver values beyond
            // full scale.
            return put(static_cast<float>(value), out);
        case SampleFormat::F64:
            return put(value, out);
    }
}

FakeDeviceSpec FakeDeviceSpec::input_device(std::string name, StreamConfig config) {
    FakeDeviceSpec spec;
    spec.name = std::move(name);
    // Lowest and highest rate are equal, so the device offers exactly the rate of its default
    // configuration.
    spec.input_configs = {{config.channels, config.sample_rate, config.sample_rate, config.format}};
    spec.default_input = config;
    return spec;
}

// The queue and the delivery thread of one fake stream; shared with its device
// so that tests can feed it.
class FakeStreamCore {
public:
    // A buffer size of 0 in the spec means 10 ms, 480 frames at 48000 Hz, and at least one frame
    // at very low rates. The thread starts in the body, after every member is initialised, and
    // waits there until `play`.
    FakeStreamCore(StreamConfig config, const FakeDeviceSpec& spec, DataCallback on_data, ErrorCallback on_error)
        : config_(config),
          buffer_frames_(spec.buffer_frames ? spec.buffer_frames : std::max<std::size_t>(1, config.sample_rate / 100)),
          pace_(spec.pace),
          repeat_(spec.repeat_script),
          queue_(spec.script.begin(), spec.script.end()),
          on_data_(std::move(on_data)),
          on_error_(std::move(on_error)) {
        worker_ = std::thread([this] { run(); });
    }

    ~FakeStreamCore() { stop(); }

    void play() {
        std::lock_guard<std::mutex> lock(mutex_);
        playing_ = true;
        changed_.notify_all();
    }

    void push(Segment segment) {
        std::lock_guard<std::mutex> lock(mutex_);
        queue_.push_back(std::move(segment));
        changed_.notify_all();
    }

    // Idle means that the queue is empty and the last segment's callbacks have returned. Before
    // `play`, queued segments keep it waiting up to the limit, and so does a repeating script,
    // which refills the queue at each pop. A stopped stream counts as idle.
    bool wait_idle(std::chrono::milliseconds limit) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, limit, [this] { return stopping_ || (!busy_ && queue_.empty()); });
    }

    // A failed stream still counts as open until it is stopped.
    bool open() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return !stopping_;
    }

    // Replaces whatever is queued by a failure, delivered as soon as the
    // segment being delivered has been cut short.
    void fail(std::string text) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (failed_) return;
        queue_.clear();
        queue_.push_back(Segment::failure(std::move(text)));
        // Makes the segment in delivery give up at its next wait or buffer. On a stream that is
        // not playing yet, the failure stays queued until `play`.
        failing_ = true;
        changed_.notify_all();
    }

    bool failed() const { return failed_; }

    // Wakes the worker from whichever wait it is in and drops what is still queued. The lock is
    // released before the join, because the worker needs it to leave its loop.
    void stop() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stopping_ = true;
            changed_.notify_all();
        }
        // A thread cannot join itself, so a call from the worker skips the join.
        if (worker_.joinable() && worker_.get_id() != std::this_thread::get_id()) worker_.join();
    }

private:
    void run() {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            // Once failed, the worker waits only for `stop`; nothing queued later is delivered.
            changed_.wait(lock, [this] { return stopping_ || (playing_ && !failed_ && !queue_.empty()); });
            if (stopping_) return;
            Segment segment = std::move(queue_.front());
            queue_.pop_front();
            // The copy goes to the back before delivery: a script A, B becomes B, A while A plays.
            // Pushed segments join the cycle too.
            if (repeat_) queue_.push_back(segment);
            busy_ = true;
            if (segment.kind() == Segment::Kind::Failure) {
                failing_ = false;
                // Also removes the copy of the failure that a repeating script has just put back.
                queue_.clear();
                failed_ = true;  // before the callback, as the layer promises
            }
            // Delivery runs unlocked: its waits take the same mutex themselves, and a callback may
            // push or ask for the state.
            lock.unlock();
            deliver(segment);
            lock.lock();
            busy_ = false;
            changed_.notify_all();
        }
    }

    // Sleeps until `until`; false when the stream is being stopped or failed.
    bool sleep_until(std::chrono::steady_clock::time_point until) {
        // Waits on the condition variable rather than sleeping, so `stop` and `fail` cut a long
        // pause short. The flags are checked even when `until` has already passed.
        std::unique_lock<std::mutex> lock(mutex_);
        return !changed_.wait_until(lock, until, [this] { return stopping_ || failing_; });
    }

    // The same check as `sleep_until`, for streams without pacing, which never wait between
    // buffers.
    bool delivering() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return !stopping_ && !failing_;
    }

    void deliver(const Segment& segment) {
        auto start = std::chrono::steady_clock::now();
        // The timeline starts with the first segment delivered, not with `play`, and then runs on
        // across segments.
        if (!captured_) captured_ = start;
        switch (segment.kind()) {
            case Segment::Kind::Gap:
                *captured_ += segment.gap_duration();
                // A gap lasts its real time whatever the pace. The result can be ignored, as `run`
                // looks at the flags again next.
                sleep_until(start + segment.gap_duration());
                return;
            case Segment::Kind::Error:
            case Segment::Kind::Failure:
                // Both kinds reach the same callback with `server_gone` left false; after a plain
                // error the stream goes on.
                guard_.run([&] { on_error_({segment.error_text()}); });
                return;
            case Segment::Kind::Signal:
                break;
        }
        std::vector<double> values = segment.render(config_.sample_rate, config_.channels);
        std::size_t bytes = sample_format_bytes(config_.format);
        // Counts samples, not frames: 480 stereo frames are 960. Taking at least one channel keeps
        // the loop's step above zero.
        std::size_t per_buffer = buffer_frames_ * std::max<std::uint16_t>(1, config_.channels);
        std::vector<unsigned char> buffer;
        for (std::size_t first = 0; first < values.size(); first += per_buffer) {
            if (pace_ > 0.0) {
                // Each due time is reckoned from the segment's start, so slow callbacks do not add
                // up to a drift. At pace 2, the second buffer of 480 frames at 48000 Hz is due
                // 0.01 / 2 s = 5 ms after the start.
                double seconds = static_cast<double>(first / std::max<std::uint16_t>(1, config_.channels)) /
                                 config_.sample_rate / pace_;
                auto due = start + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                       std::chrono::duration<double>(seconds));
                if (!sleep_until(due)) return;
            } else if (!delivering()) {
                return;
            }
            // The last buffer may be shorter: 1000 samples in buffers of 960 leave one of 40.
            std::size_t count = std::min(per_buffer, values.size() - first);
            buffer.resize(count * bytes);
            for (std::size_t i = 0; i < count; ++i) store_sample(values[first + i], config_.format, &buffer[i * bytes]);
            // The stamp follows the frames at the stream's nominal rate, not the pace, so a fast
            // script still shows 10 ms between buffers of 480 frames at 48000 Hz.
            const auto at = *captured_ + frames_duration(first / std::max<std::uint16_t>(1, config_.channels));
            guard_.run([&] { on_data_(InputBuffer(config_.format, buffer.data(), count, at)); });
        }
        *captured_ += frames_duration(values.size() / std::max<std::uint16_t>(1, config_.channels));
    }

    // Whole seconds are split off first, so the product with 1,000,000,000 stays within 64 bits
    // however long the script runs. 72000 frames at 48000 Hz give 1 s and 24000 frames left, which
    // are 500,000,000 ns.
    std::chrono::nanoseconds frames_duration(std::uint64_t frames) const {
        const std::uint64_t rate = std::max<std::uint32_t>(1, config_.sample_rate);
        return std::chrono::seconds(frames / rate) + std::chrono::nanoseconds(frames % rate * 1'000'000'000 / rate);
    }

    const StreamConfig config_;
    const std::size_t buffer_frames_;
    const double pace_;
    const bool repeat_;
    mutable std::mutex mutex_;
    // Shared by the worker's waits and by `wait_idle`, so changes are announced with `notify_all`;
    // waking a single thread could pick the wrong one.
    std::condition_variable changed_;
    std::deque<Segment> queue_;
    bool playing_ = false;
    bool stopping_ = false;
    // Covers the time from a segment's removal from the queue until its callbacks have returned,
    // when an empty queue alone would look idle.
    bool busy_ = false;
    bool failing_ = false;  // a failure waits to be delivered
    // Atomic because `failed` reads it without the mutex.
    std::atomic<bool> failed_{false};
    // The script's own timeline: when the next sample was captured. Gaps move
    // it on, so stamps follow the script even when buffers come at once.
    std::optional<std::chrono::steady_clock::time_point> captured_;
    DataCallback on_data_;
    ErrorCallback on_error_;
    CallbackGuard guard_;  // used on the worker thread only
    std::thread worker_;
};

namespace {

class FakeInputStream final : public InputStream {
public:
    FakeInputStream(std::shared_ptr<FakeStreamCore> core, std::optional<std::string> play_error)
        : core_(std::move(core)), play_error_(std::move(play_error)) {}
    // Stops explicitly instead of leaving it to the core's destructor: the device may hold a brief
    // reference to the core, and no callback may run once the stream is gone.
    ~FakeInputStream() override { stop(); }

    Status play() override {
        // Models a stream that builds but does not start: every `play` fails and the worker stays
        // waiting.
        if (play_error_) return fail(*play_error_);
        core_->play();
        return {};
    }
    void stop() override { core_->stop(); }
    bool failed() const override { return core_->failed(); }

private:
    std::shared_ptr<FakeStreamCore> core_;
    std::optional<std::string> play_error_;
};

template <class T>
Result<T> value_or_error(const std::optional<std::string>& error, const T& value) {
    if (error) return fail(*error);
    return value;
}

}  // namespace

// Null when no stream was built or the last one is already destroyed; it does not fall back to an
// earlier stream.
std::shared_ptr<FakeStreamCore> FakeDevice::newest() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return streams_.empty() ? nullptr : streams_.back().lock();
}

bool FakeDevice::push(Segment segment) {
    auto core = newest();
    if (!core || !core->open() || core->failed()) return false;
    core->push(std::move(segment));
    return true;
}

bool FakeDevice::wait_idle(std::chrono::milliseconds limit) {
    // Without a live stream there is nothing to wait for, which counts as idle.
    auto core = newest();
    return !core || core->wait_idle(limit);
}

std::size_t FakeDevice::streams_built() const {
    std::lock_guard<std::mutex> lock(mutex_);
    // Counts every successful build so far, as entries of destroyed streams stay in the list.
    return streams_.size();
}

std::size_t FakeDevice::open_streams() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return static_cast<std::size_t>(std::count_if(streams_.begin(), streams_.end(), [](const auto& weak) {
        auto core = weak.lock();
        return core && core->open();
    }));
}

std::optional<StreamConfig> FakeDevice::last_config() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return last_config_;
}

Result<std::string> FakeDevice::name() const {
    return value_or_error(spec_.name_error, spec_.name);
}

Result<std::vector<SupportedConfigRange>> FakeDevice::supported_input_configs() const {
    return value_or_error(spec_.input_configs_error, spec_.input_configs);
}

Result<std::vector<SupportedConfigRange>> FakeDevice::supported_output_configs() const {
    return value_or_error(spec_.output_configs_error, spec_.output_configs);
}

Result<StreamConfig> FakeDevice::default_input_config() const {
    if (!spec_.default_input) return fail("The device has no default input configuration");
    return *spec_.default_input;
}

Result<StreamConfig> FakeDevice::default_output_config() const {
    if (!spec_.default_output) return fail("The device has no default output configuration");
    return *spec_.default_output;
}

Result<std::unique_ptr<InputStream>> FakeDevice::build_input_stream(const StreamConfig& config, DataCallback on_data,
                                                                    ErrorCallback on_error) {
    // A scripted build error comes before the check for presence, so it is reported even while the
    // device is unplugged.
    if (spec_.build_error) return fail(*spec_.build_error);
    std::lock_guard<std::mutex> lock(mutex_);
    if (!present_) return fail("The device is not connected");
    auto core = std::make_shared<FakeStreamCore>(config, spec_, std::move(on_data), std::move(on_error));
    // Kept as a weak reference, so the device does not prolong the life of a stream its user has
    // dropped.
    streams_.push_back(core);
    last_config_ = config;
    return std::unique_ptr<InputStream>(std::make_unique<FakeInputStream>(core, spec_.play_error));
}

// Only queues the failure; each stream's own worker reports it, possibly after this call has
// returned.
void FakeDevice::unplug() {
    std::lock_guard<std::mutex> lock(mutex_);
    present_ = false;
    for (const auto& weak : streams_) {
        if (auto core = weak.lock(); core && core->open()) core->fail("The device was unplugged");
    }
}

// Allows new streams again; those that failed at the unplugging stay failed.
void FakeDevice::plug() {
    std::lock_guard<std::mutex> lock(mutex_);
    present_ = true;
}

bool FakeDevice::present() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return present_;
}

std::shared_ptr<FakeDevice> FakeHost::add(FakeDeviceSpec spec) {
    auto device = std::make_shared<FakeDevice>(std::move(spec));
    std::lock_guard<std::mutex> lock(mutex_);
    devices_.push_back(device);
    return device;
}

void FakeHost::set_default_input(std::optional<std::string> name) {
    std::lock_guard<std::mutex> lock(mutex_);
    default_input_ = std::move(name);
}

void FakeHost::set_default_output(std::optional<std::string> name) {
    std::lock_guard<std::mutex> lock(mutex_);
    default_output_ = std::move(name);
}

void FakeHost::fail_input_enumeration(std::optional<std::string> error) {
    std::lock_guard<std::mutex> lock(mutex_);
    input_enumeration_error_ = std::move(error);
}

void FakeHost::fail_output_enumeration(std::optional<std::string> error) {
    std::lock_guard<std::mutex> lock(mutex_);
    output_enumeration_error_ = std::move(error);
}

// Takes no lock, so the caller must hold `mutex_`; locking it here again would deadlock the two
// listing methods. Devices come in the order they were added.
std::vector<DevicePtr> FakeHost::side(bool input) const {
    std::vector<DevicePtr> out;
    for (const auto& device : devices_) {
        if ((input ? device->spec().input : device->spec().output) && device->present()) out.push_back(device);
    }
    return out;
}

DevicePtr FakeHost::find_default(bool input) const {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto& name = input ? default_input_ : default_output_;
    if (!name) return nullptr;
    for (const auto& device : devices_) {
        const FakeDeviceSpec& spec = device->spec();
        // The default is matched by name, so a device whose name cannot be read is never found,
        // nor is one that is unplugged or lacks the wanted side.
        if ((input ? spec.input : spec.output) && spec.name == *name && !spec.name_error && device->present())
            return device;
    }
    return nullptr;
}

std::size_t FakeHost::input_lookups() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return input_lookups_;
}

DevicePtr FakeHost::default_input_device() {
    {
        // The lock covers only the count, because `find_default` takes the same mutex itself.
        std::lock_guard<std::mutex> lock(mutex_);
        ++input_lookups_;
    }
    return find_default(true);
}
DevicePtr FakeHost::default_output_device() {
    return find_default(false);
}

Result<std::vector<DevicePtr>> FakeHost::input_devices() {
    std::lock_guard<std::mutex> lock(mutex_);
    // Counted even when the enumeration is set to fail.
    ++input_lookups_;
    return value_or_error(input_enumeration_error_, side(true));
}

Result<std::vector<DevicePtr>> FakeHost::output_devices() {
    std::lock_guard<std::mutex> lock(mutex_);
    return value_or_error(output_enumeration_error_, side(false));
}

}  // namespace tarvo::audio
