/*
 * Connects the calibration dialog to the profile files and the calibration capture. The four file
 * commands hold the calibration state's lock for the whole file operation, so they run one at a
 * time. Creating a profile only computes it; saving is a separate command.
 */
#include "src/commands/calibration_commands.hpp"

#include "src/audio/calibration_processor.hpp"
#include "src/audio/octave_bands.hpp"

namespace tarvo::commands {

Result<bool> get_calibration_status(CalibrationManagerState& state, const std::string& device_name) {
    // A missing or damaged file gives false here, not an error.
    return band_calibration_usable(*state.lock(), device_name);
}

Result<records::BandCalibrationProfile> load_band_calibration(CalibrationManagerState& state,
                                                              const std::string& device_name) {
    return load_band_calibration_file(*state.lock(), device_name);
}

Status save_band_calibration(CalibrationManagerState& state, const records::BandCalibrationProfile& profile) {
    return save_band_calibration_file(*state.lock(), profile);
}

Status delete_band_calibration(CalibrationManagerState& state, const std::string& device_name) {
    return delete_band_calibration_file(*state.lock(), device_name);
}

Result<records::BandCalibrationProfile> create_band_calibration(const std::string& device_name,
                                                                const std::vector<double>& band_rms_squared,
                                                                double reference_level_db, double sample_rate) {
    // Checked before the list is indexed below; of all the bands, only the calibration band's
    // energy enters the profile.
    if (band_rms_squared.size() != audio::band_count) {
        return fail("Expected " + std::to_string(audio::band_count) + " band values, got " +
                    std::to_string(band_rms_squared.size()));
    }
    return records::make_band_calibration_profile(device_name, reference_level_db, sample_rate,
                                                  band_rms_squared[audio::calibration_band]);
}

Status start_calibration(AudioStreamState& stream, const host::AppHandle& app, const std::string& device_name,
                         double reference_level_db, double duration_seconds) {
    {
        // The lock ends with this scope, so the stream state is free again while the calibration
        // capture starts.
        auto guard = stream.lock();
        audio::stop_stream(*guard);
    }
    std::shared_ptr<audio::Host> host;
    // The shared pointer keeps the host alive after the device lock is released; it stays null
    // when no device state is registered.
    if (auto devices = app.states().get<DeviceManagerState>()) host = devices->lock()->host;
    return audio::start_calibration_capture(app, host, device_name, reference_level_db, duration_seconds);
}

}  // namespace tarvo::commands
