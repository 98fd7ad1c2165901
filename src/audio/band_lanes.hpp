// Runs several band filters side by side, one band per vector lane, with the
// same arithmetic per band as the plain cascade so the results match it bit
// for bit.
#pragma once

#include <span>

#include "src/audio/butterworth.hpp"

namespace tarvo::audio {

// Bands per vector register on this processor: 8, 4 or 2.
unsigned widest_lane_width();

// Keeps the analyser to at most `width` (2, 4 or 8) bands per register, to
// measure on one machine what a processor without the wider registers
// reaches; 0 lifts the cap. The results are the same bits at every width.
void cap_lane_width(unsigned width);

// The width the analyser runs at: the widest, within the cap.
unsigned analyser_lane_width();

// Filters the block through every filter, advancing their states and writing
// each band's energy (sum of squared finite outputs). lane_width 0 takes
// analyser_lane_width(). Returns false, touching nothing, when that width
// is not available or the filters are not all the six-section cascades with
// unit b0 and b2 that this path is built for; the caller then runs them one
// by one.
bool run_bands_side_by_side(std::span<BandFilter> filters, std::span<const float> block, std::span<double> energies,
                            unsigned lane_width = 0);

}  // namespace tarvo::audio
