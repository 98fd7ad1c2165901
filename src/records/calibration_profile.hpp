// The band-calibration profile: how one input device was calibrated against a
// 1 kHz calibrator. Calibration capture makes it, the calibration files keep
// it, and a capture stream takes its factor.
#pragma once

#include <string>

#include "platform/json/record.hpp"

namespace tarvo::records {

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

}  // namespace tarvo::records

namespace tarvo::json {

template <>
struct RecordTraits<records::BandCalibrationProfile> {
    static constexpr std::string_view name = "BandCalibrationProfile";
    static constexpr auto fields = std::make_tuple(
        field("device_id", &records::BandCalibrationProfile::device_id),
        field("calibration_factor", &records::BandCalibrationProfile::calibration_factor),
        field("reference_level_db", &records::BandCalibrationProfile::reference_level_db),
        field("reference_frequency", &records::BandCalibrationProfile::reference_frequency),
        field("measured_rms_squared_1000hz", &records::BandCalibrationProfile::measured_rms_squared_1000hz),
        field("sample_rate", &records::BandCalibrationProfile::sample_rate),
        field("calibration_date", &records::BandCalibrationProfile::calibration_date));
};

}  // namespace tarvo::json
