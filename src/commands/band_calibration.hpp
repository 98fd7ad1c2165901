// The band-calibration files: one small JSON file per device in
// ~/.tarvo/calibrations, each holding the device's profile.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "platform/sys/result.hpp"
#include "src/records/calibration_profile.hpp"

namespace tarvo::commands {

// The folder that holds the profile files.
struct CalibrationManager {
    std::filesystem::path folder;
};

// ~/.tarvo/calibrations, created when missing.
Result<CalibrationManager> new_calibration_manager();

// The device name with / \ : * ? " < > | each replaced by an underscore.
std::string band_calibration_safe_name(std::string_view device_name);

// A name holding a control character (NUL included) has no file: such
// characters would make file names that tools and shells mangle.
bool device_name_has_control_character(std::string_view device_name);

// The profile file of a device; none for a name with a control character.
std::optional<std::filesystem::path> band_calibration_path(const CalibrationManager& manager,
                                                           std::string_view device_name);

bool band_calibration_exists(const CalibrationManager& manager, std::string_view device_name);

// A factor that is not a positive finite number is no calibration: levels
// multiplied by it would read nothing, or nonsense, all night.
bool usable_calibration_factor(double factor);

// Prints "Loading band calibration from: {}" on standard output first. A
// file that is there but unreadable, unparsable or without a usable factor
// fails with a text that names the file.
Result<records::BandCalibrationProfile> load_band_calibration_file(const CalibrationManager& manager,
                                                                   const std::string& device_name);

// True when the device's file loads as a profile with a usable factor: what
// the page shows as calibrated. Prints nothing.
bool band_calibration_usable(const CalibrationManager& manager, const std::string& device_name);

// Each succeeds or fails with the error text.
Status save_band_calibration_file(const CalibrationManager& manager, const records::BandCalibrationProfile& profile);
Status delete_band_calibration_file(const CalibrationManager& manager, std::string_view device_name);

}  // namespace tarvo::commands
