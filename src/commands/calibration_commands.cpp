#include "src/commands/calibration_commands.hpp"

#include "src/audio/calibration_processor.hpp"
#include "src/audio/octave_bands.hpp"

namespace tarvo {

Result<bool> get_calibration_status(CalibrationManagerState& state, const std::string& device_name) {
    return band_calibration_exists(*state.lock(), device_name);
}

Result<BandCalibrationProfile> load_band_calibration(CalibrationManagerState& state, const std::string& device_name) {
    return load_band_calibration_file(*state.lock(), device_name);
}

Status save_band_calibration(CalibrationManagerState& state, const BandCalibrationProfile& profile) {
    return save_band_calibration_file(*state.lock(), profile);
}

Status delete_band_calibration(CalibrationManagerState& state, const std::string& device_name) {
    return delete_band_calibration_file(*state.lock(), device_name);
}

Result<BandCalibrationProfile> create_band_calibration(const std::string& device_name,
                                                       const std::vector<double>& band_rms_squared,
                                                       double reference_level_db, double sample_rate) {
    if (band_rms_squared.size() != band_count) {
        return fail("Expected " + std::to_string(band_count) + " band values, got " +
                    std::to_string(band_rms_squared.size()));
    }
    return make_band_calibration_profile(device_name, reference_level_db, sample_rate,
                                         band_rms_squared[calibration_band]);
}

Status start_calibration(AudioStreamState& stream, const host::AppHandle& app,
                         const std::string& device_name, double reference_level_db,
                         double duration_seconds) {
    {
        auto guard = stream.lock();
        stop_stream(*guard);
    }
    std::shared_ptr<audio::Host> host;
    if (auto devices = app.states().get<DeviceManagerState>()) host = devices->lock()->host;
    if (auto error = start_calibration_capture(app, host, device_name, reference_level_db, duration_seconds)) {
        return fail(std::move(*error));
    }
    return {};
}

}  // namespace tarvo
