/*
 * Holds the vectorised run over all octave bands to the result of the plain cascade, which filters
 * one band at a time. Generated signals go block by block through two equal filter banks, one for
 * each path, and energies and carried states are compared bit by bit after each block. Further
 * tests cover the analyser's own entry point under a capped lane width and the refusal of cascades
 * with another number of sections.
 */
#include "src/audio/band_lanes.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "src/audio/octave_bands.hpp"

namespace tarvo::audio {
namespace {

// Compares representations, not values: 0.0 and -0.0 count as different, and a NaN equals a NaN
// with the same bits. The == operator would say the opposite in both cases, and the signals below
// produce such values.
bool same_bits(double a, double b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

std::vector<float> sine(double frequency, double amplitude, std::size_t count, double fs = 48000.0) {
    std::vector<float> samples(count);
    for (std::size_t n = 0; n < count; ++n)
        samples[n] = static_cast<float>(amplitude * std::sin(2 * 3.141592653589793 * frequency * n / fs));
    return samples;
}

// The fixed seed makes the block the same on each call, so every lane width is tested with
// identical input and a failure can be repeated.
std::vector<float> noise(std::size_t count, unsigned seed) {
    std::mt19937 generator(seed);
    std::uniform_real_distribution<float> level(-1.0f, 1.0f);
    std::vector<float> samples(count);
    for (float& x : samples) x = level(generator);
    return samples;
}

struct Signal {
    std::string name;
    std::vector<std::vector<float>> blocks;  // fed one after another
    // Put into one state of every band before the first block: filters whose
    // outputs then stop being finite, which the side-by-side path hands back
    // to the plain cascade.
    std::optional<double> carried_state = std::nullopt;
};

std::vector<Signal> signals() {
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // The bad samples lie well inside the block, so the filters run on finite values first and
    // meet infinity and NaN midway. The block fed after this one then starts from whatever states
    // that left behind.
    std::vector<float> broken = noise(4800, 3);
    broken[1000] = inf;
    broken[3000] = nan;
    std::vector<float> spoiled_start = noise(9, 13);
    spoiled_start[0] = nan;
    spoiled_start[2] = -inf;
    spoiled_start[8] = std::numeric_limits<float>::signaling_NaN();
    std::vector<float> chord = sine(1000.0, 0.5, 48000);
    const std::vector<float> low = sine(31.5, 0.3, 48000);
    // Both tones have 48000 samples, so the index of one is valid for the other.
    for (std::size_t n = 0; n < chord.size(); ++n) chord[n] += low[n];
    return {
        {"noise in uneven blocks", {noise(4801, 1), noise(7, 2), noise(12000, 4)}},
        // Decaying states pass through the subnormal range and keep cycling there.
        {"loud chord then silence", {chord, std::vector<float>(48000, 0.0f), std::vector<float>(48000, -0.0f)}},
        {"blocks shorter than the cascade", {noise(1, 5), noise(3, 6), {}, noise(5, 7), noise(6, 8)}},
        {"infinite and NaN samples", {broken, noise(100, 9)}},
        {"non-finite samples while the cascade fills and a block of nothing else",
         {spoiled_start, std::vector<float>(300, -inf), noise(50, 14)}},
        {"a state not a number on entry", {noise(2000, 15), noise(10, 16)}, std::nan("")},
        {"an infinite state on entry", {noise(2000, 17)}, -std::numeric_limits<double>::infinity()},
        {"outputs that overflow", {noise(2000, 18), noise(2000, 19)}, 1e300},
        {"full scale square", {std::vector<float>(24000, 1.0f), std::vector<float>(24000, -1.0f)}},
    };
}

// The side-by-side path must give exactly what the plain cascade gives, bit
// for bit, in energies and in the states carried to the next block, whatever
// vector width the processor offers.
TEST(BandsSideBySide, MatchesThePlainCascadeBitForBit) {
    for (unsigned width : {2u, 4u, 8u}) {
        // Widths beyond what the processor offers are skipped, so how much this test covers
        // depends on the machine it runs on.
        if (width > widest_lane_width()) continue;
        for (const Signal& signal : signals()) {
            SCOPED_TRACE(signal.name + ", lane width " + std::to_string(width));
            OctaveBandFilterBank fast = new_octave_band_filter_bank(48000.0);
            if (signal.carried_state) {
                // Sets the third of the six sections in each band. This has to happen before the
                // copy below, so that both banks start from the same state.
                for (BandFilter& filter : fast.filters) filter.state1[2] = *signal.carried_state;
            }
            // A copy with filter states of its own. From here on the two banks see the same blocks
            // but never share a state.
            OctaveBandFilterBank plain = fast;
            for (const std::vector<float>& block : signal.blocks) {
                // The -1.0 is a marker: a band whose energy was never written would keep it and
                // differ from the cascade's result.
                std::vector<double> energies(band_count, -1.0);
                ASSERT_TRUE(run_bands_side_by_side(fast.filters, block, energies, width));
                for (std::size_t band = 0; band < band_count; ++band) {
                    // Also moves the plain bank's states past this block, so they can be compared
                    // below and carried into the next block like those of the fast bank.
                    const double expected = cascade_band_energy(plain.filters[band], block);
                    ASSERT_TRUE(same_bits(energies[band], expected))
                        << "band " << band << ": " << energies[band] << " vs " << expected;
                    for (std::size_t s = 0; s < 6; ++s) {
                        ASSERT_TRUE(same_bits(fast.filters[band].state1[s], plain.filters[band].state1[s]))
                            << "band " << band << " section " << s;
                        ASSERT_TRUE(same_bits(fast.filters[band].state2[s], plain.filters[band].state2[s]))
                            << "band " << band << " section " << s;
                    }
                }
            }
        }
    }
}

// The analyser's own path, at every width it may be kept to.
TEST(BandsSideBySide, BankEnergiesUseTheSidePathAndTheCascadeAlike) {
    // A cap of 0 means no cap. Otherwise the smaller of cap and processor width applies: a cap of
    // 4 on a processor with 2 lanes gives 2.
    for (unsigned cap : {0u, 2u, 4u}) {
        SCOPED_TRACE(cap);
        cap_lane_width(cap);
        EXPECT_EQ(analyser_lane_width(), cap == 0 ? widest_lane_width() : std::min(cap, widest_lane_width()));
        OctaveBandFilterBank bank = new_octave_band_filter_bank(48000.0);
        OctaveBandFilterBank plain = bank;
        const std::vector<float> block = noise(9600, 11);
        const BandValues energies = band_energies(bank, block);
        for (std::size_t band = 0; band < band_count; ++band)
            EXPECT_TRUE(same_bits(energies[band], cascade_band_energy(plain.filters[band], block))) << band;
    }
    // The cap outlasts the call that sets it, so it is lifted again for later tests. The loop uses
    // non-fatal checks, so this line is reached even when one of them fails.
    cap_lane_width(0);
}

// A refusal must leave everything as it was: the energy keeps its -1.0 marker and the four section
// states stay zero, so a caller can still run the plain cascade from the same starting point.
TEST(BandsSideBySide, RefusesCascadesOfAnotherLength) {
    std::vector<BandFilter> filters = {design_butterworth_bandpass(48000.0, 1000.0, 231.563, 4)};
    const std::vector<float> block = noise(100, 12);
    std::vector<double> energies(1, -1.0);
    EXPECT_FALSE(run_bands_side_by_side(filters, block, energies));
    EXPECT_EQ(energies[0], -1.0);
    EXPECT_EQ(filters[0].state1, std::vector<double>(4, 0.0));
}

}  // namespace
}  // namespace tarvo::audio
