/*
 * Starts, stops and reports on the measurement stream. Both start commands lock the stream state
 * first and then share one helper, which takes the calibration factor from the device's profile
 * and the durations and band offsets from the configuration. A manual start that succeeds stores
 * its device as the last one used, and the automatic start reads that choice back and acts only if
 * the device is still listed.
 */
#include "src/commands/capture_commands.hpp"

#include <algorithm>

#include "platform/sys/log.hpp"
#include "src/commands/config_store.hpp"
#include "src/commands/device_commands.hpp"

namespace tarvo::commands {

std::string stream_info_to_json(const StreamInfo& info) {
    return json::to_json(info);
}

namespace {

// The factor of the device's profile; a device without a usable profile runs
// uncalibrated, with a warning when its file is there but damaged.
std::optional<double> calibration_factor_of(CalibrationManagerState& calibration,
                                            const std::optional<std::string>& device_name) {
    if (!device_name) return std::nullopt;
    auto manager = calibration.lock();
    auto loaded = load_band_calibration_file(*manager, *device_name);
    if (loaded.ok()) return loaded.value().calibration_factor;
    // Loading also fails when the device simply has no file, which is normal and gets no warning.
    if (band_calibration_exists(*manager, *device_name)) {
        log::err("Warning: " + loaded.error().message + ". The device runs without calibration.");
    }
    return std::nullopt;
}

// The start shared by both commands; the caller holds the stream state.
Result<std::string> start_configured_stream(audio::AudioStream& stream, CalibrationManagerState& calibration,
                                            AppConfigState& config, const host::AppHandle& app,
                                            const std::optional<std::string>& device_name) {
    const std::optional<double> factor = calibration_factor_of(calibration, device_name);
    // Taken after the calibration lock has been released, and held until start_stream returns
    // because the settings are read from it for the call.
    auto cfg = config.lock();
    return audio::start_stream(stream, stream_peers(app), device_name, factor, cfg->global_integration_duration,
                               cfg->per_band_integration_duration, cfg->secondary_integration_duration,
                               cfg->octave_band_offsets_a, cfg->octave_band_offsets_c);
}

}  // namespace

Result<std::string> start_audio_capture(AudioStreamState& stream, CalibrationManagerState& calibration,
                                        AppConfigState& config, const host::AppHandle& app,
                                        std::optional<std::string> device_name) {
    auto state = stream.lock();
    auto started = start_configured_stream(*state, calibration, config, app, device_name);
    if (!started.ok()) return started;
    // The helper has released its own configuration lock by now, so it can be taken again here.
    // Reached only after a successful start, so a device that fails does not replace the
    // remembered one. A start without a device name clears the choice, and the next automatic
    // start then does nothing.
    auto cfg = config.lock();
    cfg->last_audio_device = std::move(device_name);
    (void)save_app_config(*cfg);  // the stream runs; the choice stays in memory
    return started;
}

Result<std::optional<std::string>> auto_start_audio_capture(AudioStreamState& stream, DeviceManagerState& devices,
                                                            CalibrationManagerState& calibration,
                                                            AppConfigState& config, const host::AppHandle& app) {
    // Copied in one statement, so the configuration lock is gone before the device and stream
    // states are locked.
    const std::optional<std::string> saved = config.lock()->last_audio_device;
    if (!saved) return std::optional<std::string>{};
    auto listed = list_input_devices(*devices.lock());
    if (!listed.ok()) return fail(listed.error());
    const auto& infos = listed.value();
    const bool present =
        std::any_of(infos.begin(), infos.end(), [&](const audio::DeviceInfo& info) { return info.name == *saved; });
    // A remembered device that is not listed, such as one unplugged, gives an empty result and no
    // error; the stored choice is kept.
    if (!present) return std::optional<std::string>{};

    // Locked only after the listing, so other stream commands need not wait for it.
    auto state = stream.lock();
    auto started = start_configured_stream(*state, calibration, config, app, saved);
    if (!started.ok()) return fail("Failed to auto-start audio capture: " + started.error().message);
    return std::optional<std::string>(std::move(started).value());
}

void stop_audio_capture(AudioStreamState& stream) {
    audio::stop_stream(*stream.lock());
}

bool is_stream_running(AudioStreamState& stream) {
    return stream.lock()->running();
}

bool get_stream_validity(AudioStreamState& stream) {
    return stream.lock()->valid();
}

Result<StreamInfo> get_stream_status(AudioStreamState& stream) {
    auto state = stream.lock();
    // Checked and copied under one lock, so the id and the name belong to the stream found
    // running.
    if (!state->running()) return fail("No stream running");
    return StreamInfo{state->stream_id, state->device_name};
}

}  // namespace tarvo::commands
