// Band-calibration profiles: how one input device was calibrated against a
// 1 kHz calibrator, kept as one small JSON file per device in
// ~/.tarvo/calibrations.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "platform/json/record.hpp"
#include "platform/sys/result.hpp"

namespace tarvo {

struct BandCalibrationProfile {
    std::string device_id;  // the device name; it decides the file name
    double calibration_factor = 0.0;
    double reference_level_db = 0.0;
    double reference_frequency = 0.0;
    // Mean over the calibration frames of the 1 kHz band's one-second energy
    // (a sum of squares, not a mean square).
    double measured_rms_squared_1000hz = 0.0;
    double sample_rate = 0.0;
    std::string calibration_date;  // RFC 3339, UTC
    bool operator==(const BandCalibrationProfile&) const = default;
};

inline constexpr double calibration_reference_frequency = 1000.0;

// The factor that makes a one-second block of band energy `energy` at
// `sample_rate` read `reference_level_db`; not finite when the energy is
// zero, negative or not a number.
double calibration_factor_for(double reference_level_db, double sample_rate, double energy);

// A profile made now from a measured 1 kHz band energy.
BandCalibrationProfile make_band_calibration_profile(std::string device_id, double reference_level_db,
                                                     double sample_rate, double energy);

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

// Prints "Loading band calibration from: {}" on standard output first.
Result<BandCalibrationProfile> load_band_calibration_file(const CalibrationManager& manager,
                                                          const std::string& device_name);

// Each succeeds or fails with the error text.
Status save_band_calibration_file(const CalibrationManager& manager, const BandCalibrationProfile& profile);
Status delete_band_calibration_file(const CalibrationManager& manager, std::string_view device_name);

}  // namespace tarvo

namespace tarvo::json {

template <>
struct RecordTraits<BandCalibrationProfile> {
    static constexpr std::string_view name = "BandCalibrationProfile";
    static constexpr auto fields = std::make_tuple(
        field("device_id", &BandCalibrationProfile::device_id),
        field("calibration_factor", &BandCalibrationProfile::calibration_factor),
        field("reference_level_db", &BandCalibrationProfile::reference_level_db),
        field("reference_frequency", &BandCalibrationProfile::reference_frequency),
        field("measured_rms_squared_1000hz", &BandCalibrationProfile::measured_rms_squared_1000hz),
        field("sample_rate", &BandCalibrationProfile::sample_rate),
        field("calibration_date", &BandCalibrationProfile::calibration_date));
};

}  // namespace tarvo::json
