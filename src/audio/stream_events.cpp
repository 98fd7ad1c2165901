/*
 * Builds the analysis record from one frame and three sets of integrated levels, keeping NaN and
 * infinities out of its levels. make_analysis_result starts from a new record, while
 * fill_analysis_result overwrites one the caller already has.
 */
#include "src/audio/stream_events.hpp"

#include <cmath>

namespace tarvo::audio {

namespace {

std::optional<double> finite_level(const std::optional<double>& level) {
    if (level && std::isfinite(*level)) return level;
    return std::nullopt;
}

}  // namespace

records::AnalysisResult make_analysis_result(const AnalysisFrame& frame, const IntegratedLevels& global,
                                             const IntegratedLevels& per_band, const IntegratedLevels& secondary) {
    records::AnalysisResult result;
    fill_analysis_result(result, frame, global, per_band, secondary);
    return result;
}

void fill_analysis_result(records::AnalysisResult& result, const AnalysisFrame& frame, const IntegratedLevels& global,
                          const IntegratedLevels& per_band, const IntegratedLevels& secondary) {
    result.timestamp = frame.timestamp;
    for (std::size_t k = 0; k < records::octave_count; ++k) {
        const double level = per_band.octave_levels[k];
        // A band has no empty state here, so 0.0 stands for a non-finite level as well as a true 0
        // dB. Minus infinity gives 0.0 in a band but an empty db_a.
        result.db_per_band[k] = std::isfinite(level) ? level : 0.0;
    }
    result.db_a = finite_level(global.db_a);
    result.db_c = finite_level(global.db_c);
    result.peak_db = finite_level(frame.peak_db);
    result.secondary_db_a = finite_level(secondary.db_a);
    result.secondary_db_c = finite_level(secondary.db_c);
    // The instant levels come from the frame itself, not from an integration.
    result.instant_db_a = finite_level(frame.db_a);
    result.instant_db_c = finite_level(frame.db_c);
}

}  // namespace tarvo::audio
