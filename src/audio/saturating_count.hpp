// A count from a product of doubles (a duration times a rate): truncated
// towards zero, saturating instead of overflowing.
#pragma once

#include <cstdint>
#include <limits>

namespace tarvo::audio {

// NaN and anything not above zero give 0, anything at or beyond 2^64 the
// largest count.
inline std::uint64_t saturating_count(double value) {
    constexpr double beyond_range = 18446744073709551616.0;  // 2^64
    if (!(value > 0.0)) return 0;
    if (value >= beyond_range) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(value);
}

}  // namespace tarvo::audio
