// One value per octave band, 31.5 Hz to 16 kHz: the shape of the limits, the
// offsets and the octave levels alike.
#pragma once

#include <array>
#include <cstddef>

namespace tarvo::records {

inline constexpr std::size_t octave_count = 10;

using OctaveValues = std::array<double, octave_count>;

}  // namespace tarvo::records
