// The "analysis" event's record made from one analysed block.
#pragma once

#include "src/audio/octave_bands.hpp"
#include "src/records/stream_events.hpp"

namespace tarvo::audio {

// The result of one block: the frame itself and the levels over the global,
// per-band and secondary integration durations.
records::AnalysisResult make_analysis_result(const AnalysisFrame& frame, const IntegratedLevels& global,
                                             const IntegratedLevels& per_band, const IntegratedLevels& secondary);
// The same into `result`, which allocates nothing when its stamp has room.
void fill_analysis_result(records::AnalysisResult& result, const AnalysisFrame& frame, const IntegratedLevels& global,
                          const IntegratedLevels& per_band, const IntegratedLevels& secondary);

}  // namespace tarvo::audio
