// Calibration factors for test tones, measured with the analyser the way a
// calibration against a 1 kHz calibrator measures them.
#pragma once

#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

#include "src/audio/octave_bands.hpp"
#include "src/records/calibration_profile.hpp"

namespace tarvo::test {

// The factor that makes one second of a 1 kHz sine of `amplitude` (full scale
// 1.0) read `level_db` in the 1 kHz third-octave band at `rate`.
inline double factor_for_tone(double amplitude, double level_db, std::uint32_t rate) {
    audio::Analyzer analyzer(rate);
    std::vector<float> block(rate);
    for (std::uint32_t n = 0; n < rate; ++n)
        block[n] = static_cast<float>(amplitude * std::sin(2.0 * std::numbers::pi * 1000.0 * n / rate));
    const audio::AnalysisFrame& frame = analyzer.analyze_block(block, "");
    return records::calibration_factor_for(level_db, rate, frame.band_energies[audio::calibration_band]);
}

}  // namespace tarvo::test
