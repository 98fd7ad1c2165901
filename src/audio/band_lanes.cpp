#include "src/audio/band_lanes.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstddef>

#include "src/audio/octave_bands.hpp"

namespace tarvo::audio {

namespace {

// Sections of a sixth-order band-pass, the only cascade the analyser builds.
constexpr std::size_t section_count = 6;

// Coefficients and states of as many bands as the vector has lanes. Every
// section of a Butterworth band-pass has b0 = b2 = 1, and multiplying by 1 is
// exact, so only b1 is kept: the lanes then skip two of the five products of
// each section and still give the plain cascade's bits.
template <class Vec>
struct LaneGroup {
    Vec gain;
    Vec a1[section_count];
    Vec a2[section_count];
    Vec b1[section_count];
    Vec state1[section_count];
    Vec state2[section_count];
    Vec energy;  // of the block just filtered
};

// What the kernel carries from one step to the next.
template <class Vec>
struct Pipeline {
    Vec s1[section_count];
    Vec s2[section_count];
    Vec passed[section_count - 1];  // output of section s waiting for section s + 1
    Vec energy;
};

// Runs sections first..last for one step. Each lane does exactly what the
// plain cascade does for its band (GCC vector arithmetic is element-wise
// IEEE), but the sections are skewed in time: in step n section s works on
// sample n - s, taking what section s - 1 produced in step n - 1. The six
// recurrences of one step are then independent, so the processor overlaps
// them instead of waiting for each sample to pass the whole cascade.
template <class Vec>
[[gnu::always_inline]] inline void step(const LaneGroup<Vec>& g, Pipeline<Vec>& p, const float* samples, std::size_t n,
                                        std::size_t first, std::size_t last) {
    // Downstream first, so each section reads what its predecessor made in the previous step.
#pragma GCC unroll 6
    for (std::size_t k = 0; k < section_count; ++k) {
        const std::size_t s = section_count - 1 - k;
        if (s < first || s > last) continue;
        const Vec t = s == 0 ? filter_input(samples[n]) * g.gain : p.passed[s - 1];
        const Vec w = t - g.a1[s] * p.s1[s] - g.a2[s] * p.s2[s];
        const Vec y = w + g.b1[s] * p.s1[s] + p.s2[s];  // (b0·w + b1·s1) + b2·s2
        p.s2[s] = p.s1[s];
        p.s1[s] = w;
        // Outputs are squared as they come, with no test: an output that is
        // not finite leaves the lane's sum not finite, and the caller then
        // redoes that band the plain way.
        if (s + 1 < section_count)
            p.passed[s] = y;
        else
            p.energy += y * y;
    }
}

// Filters the block through one group, leaving the lanes' energies in it.
template <class Vec>
[[gnu::always_inline]] inline void filter_lane_group(LaneGroup<Vec>& g, const float* samples, std::size_t count) {
    Pipeline<Vec> p{};
    for (std::size_t s = 0; s < section_count; ++s) {
        p.s1[s] = g.state1[s];
        p.s2[s] = g.state2[s];
    }
    const std::size_t filled = std::min(count, section_count - 1);
    for (std::size_t n = 0; n < filled; ++n) step(g, p, samples, n, 0, n);  // the pipeline fills
    for (std::size_t n = filled; n < count; ++n) step(g, p, samples, n, 0, section_count - 1);
    // Drain: the last sections finish the block's last samples.
    for (std::size_t n = count; n < count + section_count - 1; ++n)
        step(g, p, samples, 0, n - count + 1, std::min(n, section_count - 1));
    for (std::size_t s = 0; s < section_count; ++s) {
        g.state1[s] = p.s1[s];
        g.state2[s] = p.s2[s];
    }
    g.energy = p.energy;
}

template <class Vec>
constexpr std::size_t lanes_of = sizeof(Vec) / sizeof(double);

template <class Vec>
void load_lane(LaneGroup<Vec>& group, std::size_t lane, const BandFilter& filter) {
    group.gain[lane] = filter.gain;
    for (std::size_t s = 0; s < section_count; ++s) {
        const BiquadSection& c = filter.sections[s];
        group.a1[s][lane] = c.a1;
        group.a2[s][lane] = c.a2;
        group.b1[s][lane] = c.b1;
        group.state1[s][lane] = filter.state1[s];
        group.state2[s][lane] = filter.state2[s];
    }
}

template <class Vec>
void store_lane(const LaneGroup<Vec>& group, std::size_t lane, BandFilter& filter) {
    for (std::size_t s = 0; s < section_count; ++s) {
        filter.state1[s] = group.state1[s][lane];
        filter.state2[s] = group.state2[s][lane];
    }
}

template <class Vec, void (*Kernel)(LaneGroup<Vec>&, const float*, std::size_t)>
void run_in_groups(std::span<BandFilter> filters, std::span<const float> block, std::span<double> energies) {
    constexpr std::size_t width = lanes_of<Vec>;
    for (std::size_t first = 0; first < filters.size(); first += width) {
        const std::size_t used = std::min(width, filters.size() - first);
        LaneGroup<Vec> group{};  // unused lanes run an all-zero filter and are dropped
        for (std::size_t lane = 0; lane < used; ++lane) load_lane(group, lane, filters[first + lane]);
        Kernel(group, block.data(), block.size());
        const Vec& energy = group.energy;
        for (std::size_t lane = 0; lane < used; ++lane) {
            BandFilter& filter = filters[first + lane];
            if (std::isfinite(energy[lane])) {
                // Every output was finite, so the lane did exactly what the
                // plain cascade does.
                store_lane(group, lane, filter);
                energies[first + lane] = energy[lane];
            } else {
                // Some output was not finite (or the sum overflowed): the plain
                // cascade, its filter still at the block's starting state,
                // counts such outputs as 0.
                energies[first + lane] = cascade_band_energy(filter, block);
            }
        }
    }
}

typedef double Double2 __attribute__((vector_size(16)));
void filter_2_lanes(LaneGroup<Double2>& group, const float* samples, std::size_t count) {
    filter_lane_group(group, samples, count);
}

// Wider registers where the processor has them. None of these changes a
// result: contraction into fused multiply-adds is off for the whole build.
#if defined(__x86_64__) && defined(__GNUC__)
#define TARVO_HAS_WIDE_LANES 1
typedef double Double4 __attribute__((vector_size(32)));
typedef double Double8 __attribute__((vector_size(64)));

// The group travels by reference: a wide vector passed by value would cross
// between code built with and without the wider registers.
[[gnu::target("avx")]] void filter_4_lanes(LaneGroup<Double4>& group, const float* samples, std::size_t count) {
    filter_lane_group(group, samples, count);
}

[[gnu::target("avx512f")]] void filter_8_lanes(LaneGroup<Double8>& group, const float* samples, std::size_t count) {
    filter_lane_group(group, samples, count);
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
    if (lane_width == 8) return run_in_groups<Double8, filter_8_lanes>;
    if (lane_width == 4) return run_in_groups<Double4, filter_4_lanes>;
#endif
    return run_in_groups<Double2, filter_2_lanes>;
}

bool fits_lanes(const BandFilter& filter) {
    if (filter.sections.size() != section_count || filter.state1.size() != section_count ||
        filter.state2.size() != section_count)
        return false;
    return std::all_of(filter.sections.begin(), filter.sections.end(),
                       [](const BiquadSection& c) { return c.b0 == 1.0 && c.b2 == 1.0; });
}

std::atomic<unsigned> lane_width_cap{0};

}  // namespace

unsigned widest_lane_width() {
    for (unsigned width : {8u, 4u}) {
        if (processor_has(width)) return width;
    }
    return 2;
}

void cap_lane_width(unsigned width) {
    lane_width_cap.store(width, std::memory_order_relaxed);
}

unsigned analyser_lane_width() {
    static const unsigned widest = widest_lane_width();
    const unsigned cap = lane_width_cap.load(std::memory_order_relaxed);
    return cap != 0 && cap < widest ? cap : widest;
}

bool run_bands_side_by_side(std::span<BandFilter> filters, std::span<const float> block, std::span<double> energies,
                            unsigned lane_width) {
    const GroupRunner runner = runner_for(lane_width == 0 ? analyser_lane_width() : lane_width);
    if (runner == nullptr || !std::all_of(filters.begin(), filters.end(), fits_lanes)) return false;
    runner(filters, block, energies);
    return true;
}

}  // namespace tarvo::audio
