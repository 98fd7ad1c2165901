/*
 * Records from an input device until enough samples have been analysed, then reports the mean
 * energy of one band as a calibration profile. start_calibration_capture starts the stream and
 * returns; the data callback feeds samples to CalibrationBlocks, adds up one energy per full block
 * and emits progress and the outcome as app events. Two OneShots link it to a detached keeper
 * thread that owns the stream: one tells that data has begun to arrive, the other that the outcome
 * is out. The mutex in Measurement guards the running totals, and its finished flag silences later
 * buffers.
 */
#include "src/audio/calibration_processor.hpp"

#include <chrono>
#include <cmath>
#include <limits>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/sys/echo_input.hpp"
#include "platform/sys/fatal.hpp"
#include "platform/sys/log.hpp"
#include "platform/sys/rfc3339.hpp"
#include "src/audio/analyser_warnings.hpp"
#include "src/audio/downmix.hpp"
#include "src/audio/saturating_count.hpp"
#include "src/audio/stream_cells.hpp"

namespace tarvo::audio {

namespace {

// The pending list holds one block; a nonsensical rate must not reserve
// more than any real device could deliver in a second.
constexpr std::size_t largest_pending_reservation = std::size_t{1} << 22;

}  // namespace

CalibrationBlocks::CalibrationBlocks(double sample_rate) : analyzer_(sample_rate) {
    // Only the reservation is capped; a longer block still fills up completely, with the list
    // growing as it goes.
    pending_.reserve(std::min(analyzer_.samples_per_frame(), largest_pending_reservation));
}

// Returns nothing until the pending samples make a full block, then analyses that block and starts
// the next one empty. The non-finite count is read before the analysis because the warning depends
// on how it changed.
std::optional<std::pair<AnalysisFrame, IntegratedLevels>> CalibrationBlocks::push_calibration_sample(double sample) {
    pending_.push_back(static_cast<float>(sample));
    if (pending_.size() < analyzer_.samples_per_frame()) return std::nullopt;
    const std::uint64_t non_finite_before = analyzer_.non_finite_samples();
    AnalysisFrame frame = analyzer_.analyze_block(pending_, now_rfc3339_utc());
    log_first_non_finite_block(analyzer_, non_finite_before);
    pending_.clear();
    IntegratedLevels levels = analyzer_.integrate_levels(10);
    levels.timestamp = now_rfc3339_utc();
    return std::make_pair(std::move(frame), std::move(levels));
}

namespace {

// Stops at the largest value: a wrapped product could fall below the target and keep a finished
// calibration running.
std::uint64_t saturating_product(std::uint64_t a, std::uint64_t b) {
    std::uint64_t product = 0;
    if (__builtin_mul_overflow(a, b, &product)) return std::numeric_limits<std::uint64_t>::max();
    return product;
}

// What the data callback measures; dies with the stream.
struct Measurement {
    // The bands the rate cannot cover are logged here, once per calibration, before a sample
    // arrives.
    explicit Measurement(double sample_rate) : blocks(sample_rate) { log_bands_beyond_nyquist(blocks.analyzer()); }

    std::mutex mutex;
    CalibrationBlocks blocks;
    double energy_sum = 0.0;
    std::uint64_t frames = 0;
    // Set when the result was sent: the stream plays on until the keeper
    // releases it, and nothing it delivers then may count or report again.
    bool finished = false;
};

// The call operator is const and what changes sits behind shared pointers, so copies of the
// callback feed the same measurement and raise the same signals.
struct CalibrationDataCallback {
    host::AppHandle app;
    std::shared_ptr<OneShot> completion;
    // Raised by the first buffer: the time allowed counts from there, not
    // from the request, since a device may take a while to deliver at all.
    std::shared_ptr<OneShot> first_buffer;
    std::string device_name;
    std::shared_ptr<Measurement> measurement;
    unsigned channels = 1;
    double sample_rate = 0.0;
    // Counted in samples of one channel, since several channels are mixed down before they are
    // counted.
    std::uint64_t target = 0;
    double reference_level_db = 0.0;

    void operator()(const audio::InputBuffer& buffer) const {
        first_buffer->raise();
        std::lock_guard<std::mutex> lock(measurement->mutex);
        if (measurement->finished) return;
        std::span<const float> samples = buffer.as<float>();
        // A channel count of 0 is handled like mono. In both branches, finishing drops the rest of
        // the buffer.
        if (channels <= 1) {
            for (float sample : samples) {
                if (take(sample)) return;
            }
        } else {
            for (double sample : downmix_channels(samples, channels)) {
                if (take(sample)) return;
            }
        }
    }

    // Feeds one sample; true once the calibration has finished.
    bool take(double sample) const {
        // The caller must hold the measurement's mutex. Most samples only fill the block; the
        // steps below run when one completes it.
        Measurement& m = *measurement;
        auto completed = m.blocks.push_calibration_sample(sample);
        if (!completed) return false;
        const double energy = completed->first.band_energies[calibration_band];
        m.energy_sum += energy;
        const std::uint64_t n = ++m.frames;
        app.emit("calibration-progress", json::to_json(CalibrationProgress{progress_after(n), energy, n}));
        // Each block counts as one second's worth of samples, and only whole blocks count. With a
        // rate of 48,000 and a target of 120,000, two blocks give 96,000 and go on; the third
        // gives 144,000 and ends it, so the mean is taken over 3.
        if (saturating_product(static_cast<std::uint64_t>(sample_rate), n) < target) return false;
        finish(m.energy_sum / static_cast<double>(n));
        m.finished = true;
        // Raised after the outcome was emitted, so the keeper's clean-up event cannot overtake it.
        completion->raise();
        return true;
    }

    double progress_after(std::uint64_t n) const {
        // Avoids dividing by zero. With the target of 120,000 above, the blocks report 0.4, 0.8
        // and then 1.0, capped from 1.2.
        if (target == 0) return 1.0;
        const double progress = static_cast<double>(n) * sample_rate / static_cast<double>(target);
        return std::isnan(progress) ? 1.0 : std::min(progress, 1.0);
    }

    void finish(double mean_energy) const {
        records::BandCalibrationProfile profile =
            records::make_band_calibration_profile(device_name, reference_level_db, sample_rate, mean_energy);
        // Silence or broken input can leave a factor that is zero, infinite or not a number. Such
        // a profile is not sent; the listener gets the error event, and the calibration still
        // counts as finished.
        if (std::isfinite(profile.calibration_factor) && profile.calibration_factor > 0.0) {
            app.emit("calibration-complete", json::to_json(CalibrationComplete{std::move(profile)}));
        } else {
            app.emit("calibration-error", json::to_json(CalibrationError{calibration_no_signal_text}));
        }
    }
};

// Only logs. The stream stays with the keeper, which ends it on the outcome or the time-out.
void calibration_error_callback(const audio::StreamError& error) {
    log::err("Calibration stream error: " + error.text);
}

// The keeper: waits for the result or the time-out, then releases the device.
// The time-out runs once for the first buffer and once more from it.
void calibration_stream_thread(std::unique_ptr<audio::InputStream> stream, std::shared_ptr<OneShot> first_buffer,
                               std::shared_ptr<OneShot> completion, std::uint64_t timeout_ms,
                               const host::AppHandle& app) {
    // The count type is signed, so a larger unsigned value is cut to its maximum before it could
    // turn negative.
    const auto timeout = std::chrono::milliseconds(
        std::min<std::uint64_t>(timeout_ms, std::numeric_limits<std::chrono::milliseconds::rep>::max()));
    if (first_buffer->wait_for(timeout) && completion->wait_for(timeout)) {
        log::err("Calibration complete signal received");
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    } else {
        log::err("Calibration timeout or channel closed");
    }
    // The stream is stopped and destroyed before the event goes out, so a listener can take it as
    // the sign that the device is free. It is sent after a time-out too.
    stream->stop();
    stream.reset();
    log::err("Calibration stream dropped - device released");
    app.emit("calibration-cleanup-complete", "null");
}

Result<audio::DevicePtr> find_input_device(audio::Host* host, const std::string& device_name) {
    // "default" is a reserved word here, so a device of that very name cannot be picked by it.
    // Other names must match exactly and the first match wins; devices whose name cannot be read
    // are passed over.
    if (device_name == "default") {
        audio::DevicePtr device = host ? host->default_input_device() : nullptr;
        if (!device) return fail("No default input device available");
        return device;
    }
    if (host) {
        auto devices = host->input_devices();
        if (!devices.ok()) return fail("Failed to enumerate devices: " + devices.error().message);
        for (const audio::DevicePtr& device : devices.value()) {
            auto name = device->name();
            if (name.ok() && name.value() == device_name) return device;
        }
    }
    return fail("Device '" + echo_input(device_name) + "' not found");
}

}  // namespace

std::uint64_t calibration_target_samples(double duration_seconds, double sample_rate) {
    return saturating_count(duration_seconds * sample_rate);
}

std::uint64_t calibration_timeout_ms(double duration_seconds) {
    // Half as long again as the recording: 10 seconds give 15,000 ms. The keeper may wait that
    // long twice, 30 seconds in all.
    return saturating_count(duration_seconds * 1000.0 * 1.5);
}

Status start_calibration_capture(const host::AppHandle& app, const std::shared_ptr<audio::Host>& host,
                                 const std::string& device_name, double reference_level_db, double duration_seconds) {
    auto found = find_input_device(host.get(), device_name);
    if (!found.ok()) return fail(found.error());
    audio::DevicePtr device = std::move(found).value();

    auto config = device->default_input_config();
    if (!config.ok()) return fail("Failed to get default input config: " + config.error().message);
    const audio::StreamConfig stream_config = config.value();

    const double sample_rate = static_cast<double>(stream_config.sample_rate);
    CalibrationDataCallback on_data{app,
                                    std::make_shared<OneShot>(),
                                    std::make_shared<OneShot>(),
                                    device_name,
                                    std::make_shared<Measurement>(sample_rate),
                                    stream_config.channels,
                                    sample_rate,
                                    calibration_target_samples(duration_seconds, sample_rate),
                                    reference_level_db};
    // Copied out now, because on_data is moved into the stream below and the keeper needs the same
    // two signals.
    std::shared_ptr<OneShot> completion = on_data.completion;
    std::shared_ptr<OneShot> first_buffer = on_data.first_buffer;

    // The callback reads its buffers as float, so other formats are refused before a stream is
    // built.
    if (stream_config.format != audio::SampleFormat::F32) return fail("Unsupported sample format");

    auto built = device->build_input_stream(stream_config, std::move(on_data), calibration_error_callback);
    if (!built.ok()) return fail("Failed to build input stream: " + built.error().message);
    std::unique_ptr<audio::InputStream> stream = std::move(built).value();
    if (auto played = stream->play(); !played.ok()) return fail("Failed to start stream: " + played.error().message);
    log::err("Calibration stream started");

    const std::uint64_t timeout_ms = calibration_timeout_ms(duration_seconds);
    try {
        // Ownership of the stream passes to the keeper, which lets the capture outlive this call.
        // The lambda is mutable so that it can move its captures on.
        spawn_thread([stream = std::move(stream), first_buffer, completion, timeout_ms, app]() mutable {
            calibration_stream_thread(std::move(stream), std::move(first_buffer), std::move(completion), timeout_ms,
                                      app);
        }).detach();
    } catch (const std::system_error&) {
        panic("failed to spawn thread");
    }
    // Success means only that the capture is running; its outcome arrives through the app events.
    return {};
}

}  // namespace tarvo::audio
