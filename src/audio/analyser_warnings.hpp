// What the analyser's callers write about it: the analyser answers, they say
// it once on standard error.
#pragma once

#include <cstdint>

#include "src/audio/octave_bands.hpp"

namespace tarvo::audio {

// One warning for each band the analyser's rate leaves unanalysed.
void log_bands_beyond_nyquist(const Analyzer& analyzer);

// After a block: the warning when it was the analyser's first with samples
// taken as silence. `before` is non_finite_samples() before the block.
void log_first_non_finite_block(const Analyzer& analyzer, std::uint64_t before);

}  // namespace tarvo::audio
