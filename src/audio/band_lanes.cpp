#include "src/audio/band_lanes.hpp"

#include <algorithm>
#include <cstddef>

namespace tarvo {

namespace {

// Sections of a sixth-order band-pass, the only cascade the analyser builds.
constexpr std::size_t section_count = 6;

// Coefficients and states of as many bands as the vector has lanes.
template <class Vec>
struct LaneGroup {
    Vec gain;
    Vec b0[section_count];
    Vec b1[section_count];
    Vec b2[section_count];
    Vec a1[section_count];
    Vec a2[section_count];
    Vec state1[section_count];
    Vec state2[section_count];
    Vec energy;
};

// Each lane does exactly what the plain cascade does for its band (GCC vector
// arithmetic is element-wise IEEE), but the sections are skewed in time:
// in step n section s works on sample n - s, taking what section s - 1
// produced in step n - 1. The six recurrences of one step are then
// independent, so the processor overlaps them instead of waiting for each
// sample to pass the whole cascade.
template <class Vec, class Mask>
[[gnu::always_inline]] inline void filter_lane_group(LaneGroup<Vec>& group, const float* samples, std::size_t count) {
    Vec s1[section_count];
    Vec s2[section_count];
    Vec passed[section_count - 1] = {};  // output of section s waiting for section s + 1
    for (std::size_t s = 0; s < section_count; ++s) {
        s1[s] = group.state1[s];
        s2[s] = group.state2[s];
    }
    Vec energy = group.energy;
    const Vec zero = {};

    auto step = [&](std::size_t n, std::size_t first, std::size_t last) __attribute__((always_inline)) {
        // Downstream first, so each section reads what its predecessor made in the previous step.
#pragma GCC unroll 6
        for (std::size_t k = 0; k < section_count; ++k) {
            const std::size_t s = section_count - 1 - k;
            if (s < first || s > last) continue;
            const Vec t = s == 0 ? static_cast<double>(samples[n]) * group.gain : passed[s - 1];
            const Vec w = t - group.a1[s] * s1[s] - group.a2[s] * s2[s];
            Vec y = group.b0[s] * w + group.b1[s] * s1[s] + group.b2[s] * s2[s];
            s2[s] = s1[s];
            s1[s] = w;
            if (s + 1 < section_count) {
                passed[s] = y;
            } else {
                const Mask finite = (y - y) == zero;  // inf - inf and NaN - NaN are NaN
                y = finite ? y : zero;
                energy += y * y;
            }
        }
    };

    const std::size_t steps = count + section_count - 1;
    for (std::size_t n = 0; n < steps; ++n) {
        const std::size_t first = n >= count ? n - count + 1 : 0;
        const std::size_t last = std::min(n, section_count - 1);
        if (first == 0 && last == section_count - 1)
            step(n, 0, section_count - 1);  // the steady state, with every section busy
        else
            step(n < count ? n : 0, first, last);
    }

    for (std::size_t s = 0; s < section_count; ++s) {
        group.state1[s] = s1[s];
        group.state2[s] = s2[s];
    }
    group.energy = energy;
}

template <class Vec>
constexpr std::size_t lanes_of = sizeof(Vec) / sizeof(double);

template <class Vec>
void load_lane(LaneGroup<Vec>& group, std::size_t lane, const BandFilter& filter) {
    group.gain[lane] = filter.gain;
    for (std::size_t s = 0; s < section_count; ++s) {
        const BiquadSection& c = filter.sections[s];
        group.b0[s][lane] = c.b0;
        group.b1[s][lane] = c.b1;
        group.b2[s][lane] = c.b2;
        group.a1[s][lane] = c.a1;
        group.a2[s][lane] = c.a2;
        group.state1[s][lane] = filter.state1[s];
        group.state2[s][lane] = filter.state2[s];
    }
}

template <class Vec>
void store_lane(const LaneGroup<Vec>& group, std::size_t lane, BandFilter& filter, double& energy) {
    for (std::size_t s = 0; s < section_count; ++s) {
        filter.state1[s] = group.state1[s][lane];
        filter.state2[s] = group.state2[s][lane];
    }
    energy = group.energy[lane];
}

template <class Vec, class Mask, void (*Kernel)(LaneGroup<Vec>&, const float*, std::size_t)>
void run_in_groups(std::span<BandFilter> filters, std::span<const float> block, std::span<double> energies) {
    constexpr std::size_t width = lanes_of<Vec>;
    for (std::size_t first = 0; first < filters.size(); first += width) {
        const std::size_t used = std::min(width, filters.size() - first);
        LaneGroup<Vec> group{};  // unused lanes run an all-zero filter and are dropped
        for (std::size_t lane = 0; lane < used; ++lane) load_lane(group, lane, filters[first + lane]);
        Kernel(group, block.data(), block.size());
        for (std::size_t lane = 0; lane < used; ++lane)
            store_lane(group, lane, filters[first + lane], energies[first + lane]);
    }
}

typedef double Double2 __attribute__((vector_size(16)));
typedef long long Mask2 __attribute__((vector_size(16)));
void filter_2_lanes(LaneGroup<Double2>& group, const float* samples, std::size_t count) {
    filter_lane_group<Double2, Mask2>(group, samples, count);
}

// Wider registers where the processor has them. None of these changes a
// result: contraction into fused multiply-adds is off for the whole build.
#if defined(__x86_64__) && defined(__GNUC__)
#define TARVO_HAS_WIDE_LANES 1
typedef double Double4 __attribute__((vector_size(32)));
typedef long long Mask4 __attribute__((vector_size(32)));
typedef double Double8 __attribute__((vector_size(64)));
typedef long long Mask8 __attribute__((vector_size(64)));

[[gnu::target("avx")]] void filter_4_lanes(LaneGroup<Double4>& group, const float* samples, std::size_t count) {
    filter_lane_group<Double4, Mask4>(group, samples, count);
}

[[gnu::target("avx512f")]] void filter_8_lanes(LaneGroup<Double8>& group, const float* samples, std::size_t count) {
    filter_lane_group<Double8, Mask8>(group, samples, count);
}
#endif

using GroupRunner = void (*)(std::span<BandFilter>, std::span<const float>, std::span<double>);

bool processor_has(unsigned lane_width) {
#ifdef TARVO_HAS_WIDE_LANES
    struct Features {
        bool avx512f;
        bool avx;
    };
    static const Features features = [] {
        __builtin_cpu_init();
        return Features{__builtin_cpu_supports("avx512f") != 0, __builtin_cpu_supports("avx") != 0};
    }();
    if (lane_width == 8) return features.avx512f;
    if (lane_width == 4) return features.avx;
#endif
    return lane_width == 2;
}

GroupRunner runner_for(unsigned lane_width) {
    if (!processor_has(lane_width)) return nullptr;
#ifdef TARVO_HAS_WIDE_LANES
    if (lane_width == 8) return run_in_groups<Double8, Mask8, filter_8_lanes>;
    if (lane_width == 4) return run_in_groups<Double4, Mask4, filter_4_lanes>;
#endif
    return run_in_groups<Double2, Mask2, filter_2_lanes>;
}

bool fits_lanes(const BandFilter& filter) {
    return filter.sections.size() == section_count && filter.state1.size() == section_count &&
           filter.state2.size() == section_count;
}

}  // namespace

unsigned widest_lane_width() {
    for (unsigned width : {8u, 4u}) {
        if (processor_has(width)) return width;
    }
    return 2;
}

bool run_bands_side_by_side(std::span<BandFilter> filters, std::span<const float> block, std::span<double> energies,
                            unsigned lane_width) {
    static const unsigned widest = widest_lane_width();
    const GroupRunner runner = runner_for(lane_width == 0 ? widest : lane_width);
    if (runner == nullptr || !std::all_of(filters.begin(), filters.end(), fits_lanes)) return false;
    runner(filters, block, energies);
    return true;
}

}  // namespace tarvo
