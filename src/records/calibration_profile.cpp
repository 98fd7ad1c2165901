/*
 * Derives a calibration factor from a measured band energy and records it with its inputs and the
 * current time.
 */
#include "src/records/calibration_profile.hpp"

#include <cmath>

#include "platform/sys/rfc3339.hpp"

namespace tarvo::records {

double calibration_factor_for(double reference_level_db, double sample_rate, double energy) {
    // Solves factor² · energy / sample_rate = 10^(level / 10) for the factor: 90 dB with energy
    // 48000 at 48000 Hz gives sqrt(10^9), about 31623.
    return std::sqrt(std::pow(10.0, reference_level_db / 10.0) * sample_rate / energy);
}

BandCalibrationProfile make_band_calibration_profile(std::string device_id, double reference_level_db,
                                                     double sample_rate, double energy) {
    BandCalibrationProfile profile;
    profile.device_id = std::move(device_id);
    // Stored without a check, so an energy of 0 leaves a non-finite factor in the profile.
    profile.calibration_factor = calibration_factor_for(reference_level_db, sample_rate, energy);
    profile.reference_level_db = reference_level_db;
    profile.reference_frequency = calibration_reference_frequency;
    profile.measured_rms_squared_1000hz = energy;
    profile.sample_rate = sample_rate;
    profile.calibration_date = now_rfc3339_utc();
    return profile;
}

}  // namespace tarvo::records
