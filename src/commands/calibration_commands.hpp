// Commands of the calibration dialog: the stored profiles of each device, a
// profile computed from band energies, and the calibration capture.
#pragma once

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "platform/host/app_handle.hpp"
#include "platform/sys/result.hpp"
#include "src/commands/band_calibration.hpp"
#include "src/commands/states.hpp"

namespace tarvo::commands {

// Every command that may fail does so with the error text.
Result<bool> get_calibration_status(CalibrationManagerState& state, const std::string& device_name);
Result<records::BandCalibrationProfile> load_band_calibration(CalibrationManagerState& state,
                                                              const std::string& device_name);
Status save_band_calibration(CalibrationManagerState& state, const records::BandCalibrationProfile& profile);
Status delete_band_calibration(CalibrationManagerState& state, const std::string& device_name);

// A profile from the 31 band energies of a measurement; nothing is validated
// beyond their count and nothing is saved.
Result<records::BandCalibrationProfile> create_band_calibration(const std::string& device_name,
                                                                const std::vector<double>& band_rms_squared,
                                                                double reference_level_db, double sample_rate);

// Stops the measurement stream (it stays stopped) and starts the calibration
// capture on the device, through the host of the registered DeviceManagerState.
Status start_calibration(AudioStreamState& stream, const host::AppHandle& app, const std::string& device_name,
                         double reference_level_db, double duration_seconds);

}  // namespace tarvo::commands
