/*
 * Measures blocks of samples in third-octave bands and turns the energies into decibel levels.
 * Analyzer passes each block through its filter bank, adds the band energies up into octaves, and
 * stores energies and levels together in a ring slot. Levels need a calibration factor, but
 * energies are stored without one, so integrate_levels can average them later and convert the
 * mean. The filter states run on from block to block, so blocks must arrive in stream order.
 */
#include "src/audio/octave_bands.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include "platform/json/json.hpp"
#include "src/audio/band_lanes.hpp"
#include "src/audio/saturating_count.hpp"

namespace tarvo::audio {

const BandValues band_centre_frequencies = {
    19.686,   24.803, 31.25,    39.373,   49.606,  62.5,      78.745,    99.213,   125.0,    157.49, 198.425,
    250.0,    314.98, 396.85,   500.0,    629.961, 793.701,   1000.0,    1259.921, 1587.401, 2000.0, 2519.842,
    3174.802, 4000.0, 5039.684, 6349.604, 8000.0,  10079.368, 12699.208, 16000.0,  20158.7,
};

const BandValues band_nominal_frequencies = {
    20,  25,   31.5, 40,   50,   63,   80,   100,  125,  160,  200,  250,   315,   400,   500,   630,
    800, 1000, 1250, 1600, 2000, 2500, 3150, 4000, 5000, 6300, 8000, 10000, 12500, 16000, 20000,
};

const BandValues a_weighting = {
    -50.5, -44.7, -39.4, -34.6, -30.2, -26.2, -22.5, -19.1, -16.1, -13.4, -10.9, -8.6, -6.6, -4.8, -3.2, -1.9,
    -0.8,  0.0,   0.6,   1.0,   1.2,   1.3,   1.2,   1.0,   0.5,   -0.1,  -1.1,  -2.5, -4.3, -6.6, -9.3,
};

const BandValues c_weighting = {
    -6.2, -4.4, -3.0, -2.0, -1.3, -0.8, -0.5, -0.3, -0.2, -0.1, 0.0,  0.0,  0.0,  0.0,  0.0,   0.0,
    0.0,  0.0,  0.0,  -0.1, -0.2, -0.3, -0.5, -0.8, -1.3, -2.0, -3.0, -4.4, -6.2, -8.5, -11.2,
};

namespace {

constexpr double level_cap_db = 200.0;
constexpr double level_floor_db = -200.0;
// The same limit as level_floor_db, seen before the logarithm: 10 * log10(1e-20) is -200 dB.
constexpr double smallest_measurable = 1e-20;
constexpr double minus_infinity = -std::numeric_limits<double>::infinity();
// Two sections per pole pair of the prototype.
constexpr std::size_t band_filter_sections = band_filter_order;

static_assert(sizeof(std::size_t) == sizeof(std::uint64_t), "a frame's length is a saturated 64-bit count");

// Band 0 goes into no octave. Octave 0 adds bands 1 to 3, and octave 9 adds bands 28 to 30, the
// last there are.
records::OctaveValues octave_sums(const BandValues& bands) {
    records::OctaveValues octaves{};
    for (std::size_t k = 0; k < records::octave_count; ++k)
        octaves[k] = bands[3 * k + 1] + bands[3 * k + 2] + bands[3 * k + 3];
    return octaves;
}

template <std::size_t N>
std::array<double, N> levels_of(const std::array<double, N>& energies, double calibration_factor, double sample_rate) {
    std::array<double, N> levels{};
    for (std::size_t i = 0; i < N; ++i) levels[i] = level_from_energy(energies[i], calibration_factor, sample_rate);
    return levels;
}

struct BlockScan {
    double peak_square = 0.0;
    std::uint64_t non_finite = 0;  // samples the filters take as silence
};

// Kept out of line: inlined into the analysis, its running peak went through
// memory at every sample, which cost a tenth of the analyser's time.
[[gnu::noinline]] BlockScan scan_block(std::span<const float> block) {
    double peak_square = 0.0;
    std::uint64_t non_finite = 0;
    for (float x : block) {
        if (!std::isfinite(x)) {
            ++non_finite;
            continue;
        }
        // Widened before squaring: the square of a sample of 1e30 would overflow a float but fits
        // a double.
        const double wide = x;
        peak_square = std::max(peak_square, wide * wide);
    }
    return BlockScan{peak_square, non_finite};
}

// One step of a direct-form-II section, in the order the side-by-side path
// repeats bit for bit.
[[gnu::always_inline]] inline double section_step(const BiquadSection& c, double& s1, double& s2, double t) {
    // s1 and s2 hold the last two values of w. The output needs both old values, so they are
    // shifted only after y is computed. Regrouping these sums could change the rounding and break
    // the bit-for-bit match with the side-by-side path.
    const double w = t - c.a1 * s1 - c.a2 * s2;
    const double y = c.b0 * w + c.b1 * s1 + c.b2 * s2;
    s2 = s1;
    s1 = w;
    return y;
}

// The plain cascade with its states in locals, which the compiler keeps in
// registers instead of storing and reloading them at every sample.
template <std::size_t N>
double fixed_cascade_energy(BandFilter& filter, std::span<const float> block) {
    std::array<BiquadSection, N> sections;
    std::array<double, N> s1;
    std::array<double, N> s2;
    std::copy_n(filter.sections.begin(), N, sections.begin());
    std::copy_n(filter.state1.begin(), N, s1.begin());
    std::copy_n(filter.state2.begin(), N, s2.begin());
    const double gain = filter.gain;
    double energy = 0.0;
    for (float x : block) {
        double t = filter_input(x) * gain;
        for (std::size_t s = 0; s < N; ++s) t = section_step(sections[s], s1[s], s2[s], t);
        // Keeps one bad output from spoiling the whole block's energy. Only the output is
        // replaced; the states are left as they are.
        if (!std::isfinite(t)) t = 0.0;
        energy += t * t;
    }
    // Without this write-back the next block would start from stale states, and the filter would
    // see a break in the signal.
    std::copy_n(s1.begin(), N, filter.state1.begin());
    std::copy_n(s2.begin(), N, filter.state2.begin());
    return energy;
}

}  // namespace

// The comparison is strict: at 16000 Hz the 8000 Hz band (26) is left out and bands 0 to 25 are
// analysed. Because the centres rise with the index, the analysed bands are always an unbroken run
// from band 0, which lets callers stop counting at the first refusal.
bool band_is_analysed(std::size_t band, double sample_rate) {
    return 0.5 * sample_rate > band_centre_frequencies[band];
}

OctaveBandFilterBank new_octave_band_filter_bank(double sample_rate) {
    OctaveBandFilterBank bank;
    bank.sample_rate = sample_rate;
    bank.filters.reserve(band_count);
    for (std::size_t band = 0; band < band_count; ++band) {
        const double centre = band_centre_frequencies[band];
        // Each bandwidth is a fixed share of the centre, 231.563 Hz for the 1000 Hz band. Filters
        // are built for bands beyond the limit too, so that a filter's index is its band number.
        bank.filters.push_back(
            design_butterworth_bandpass(sample_rate, centre, band_bandwidth_factor * centre, band_filter_order));
    }
    return bank;
}

std::string band_beyond_nyquist_warning(std::size_t band, double sample_rate) {
    return "Warning: Band at " + json::display_double(band_centre_frequencies[band]) +
           " Hz exceeds Nyquist frequency (" + json::display_double(0.5 * sample_rate) + " Hz)";
}

std::string non_finite_samples_warning(std::uint64_t in_block, std::string_view timestamp) {
    return "Warning: Input samples that are not finite numbers are analysed as silence; first " +
           std::to_string(in_block) + " in the block at " + std::string(timestamp);
}

double cascade_band_energy(BandFilter& filter, std::span<const float> block) {
    const std::size_t sections = filter.sections.size();
    // The fixed-size version copies exactly band_filter_sections entries from each vector, so all
    // three sizes must match first. Any other shape takes the loop below, which does the same
    // steps on the filter's own states.
    if (sections == band_filter_sections && filter.state1.size() == sections && filter.state2.size() == sections)
        return fixed_cascade_energy<band_filter_sections>(filter, block);
    double energy = 0.0;
    for (float x : block) {
        double t = filter_input(x) * filter.gain;
        for (std::size_t s = 0; s < sections; ++s)
            t = section_step(filter.sections[s], filter.state1[s], filter.state2[s], t);
        if (!std::isfinite(t)) t = 0.0;
        energy += t * t;
    }
    return energy;
}

BandValues band_energies(OctaveBandFilterBank& bank, std::span<const float> block) {
    // Starting from zero gives the bands that are not run an energy of 0, which level_from_energy
    // later turns into minus infinity.
    BandValues energies{};
    std::size_t analysed = 0;
    while (analysed < bank.filters.size() && analysed < band_count && band_is_analysed(analysed, bank.sample_rate))
        ++analysed;
    std::span<BandFilter> filters(bank.filters.data(), analysed);
    // The fallback filters the block from the states as they stand, so it relies on a refused
    // side-by-side run not having advanced them.
    if (!run_bands_side_by_side(filters, block, std::span<double>(energies.data(), analysed))) {
        for (std::size_t band = 0; band < analysed; ++band) energies[band] = cascade_band_energy(filters[band], block);
    }
    return energies;
}

double level_from_energy(double energy, double calibration_factor, double sample_rate) {
    // Written as a negated comparison so that NaN, for which every comparison is false, also ends
    // here; the test on mean_square works the same way.
    if (!(energy > 0.0)) return minus_infinity;
    // The factor scales amplitude, so it enters squared: doubling it raises the level by about
    // 6.02 dB. A full-scale sine at 48000 Hz has an energy near 24000 over one second; with a
    // factor of 10 the mean square is 50, or about 17 dB.
    const double mean_square = calibration_factor * calibration_factor * energy / sample_rate;
    if (!(mean_square > smallest_measurable)) return minus_infinity;
    const double level = 10.0 * std::log10(mean_square);
    if (level > level_cap_db) return level_cap_db;
    if (level < level_floor_db) return minus_infinity;
    return level;
}

records::OctaveValues octave_band_levels(const records::OctaveValues& octave_energies, double calibration_factor,
                                         double sample_rate) {
    return levels_of(octave_energies, calibration_factor, sample_rate);
}

// Weights are applied to energies, and only the sum is converted to decibels. Two bands of equal
// energy with no weight or offset thus read about 3 dB above either alone. Band 0 takes the offset
// of octave 0, although octave_sums leaves it out of that octave.
double weighted_level(double sample_rate, const BandValues& band_energies, const BandValues& weighting,
                      double calibration_factor, const records::OctaveValues& octave_offsets) {
    double sum = 0.0;
    for (std::size_t i = 0; i < band_count; ++i) {
        if (!(band_energies[i] > 0.0)) continue;
        sum += band_energies[i] * std::pow(10.0, octave_offsets[octave_of_band(i)] / 10.0) *
               std::pow(10.0, weighting[i] / 10.0);
    }
    return level_from_energy(sum, calibration_factor, sample_rate);
}

// Every slot is made here, its stamp's room too: a frame stored on the
// capture thread then copies into room that exists.
FrameRing::FrameRing(std::size_t capacity) : frames_(capacity), capacity_(capacity) {
    for (AnalysisFrame& frame : frames_) frame.timestamp.reserve(stamp_room);
}

const AnalysisFrame& FrameRing::newest(std::size_t i) const {
    // Counts back from the slot before next_. Adding capacity_ first keeps the unsigned
    // subtraction from wrapping: with 3600 slots and next_ at 0, the newest frame is slot 3599. i
    // must be below size(), or the slot read is unused or already cleared.
    return frames_[(next_ + capacity_ - 1 - i) % capacity_];
}

AnalysisFrame& FrameRing::push_slot() {
    // The slot still holds whatever frame was there before, so the caller has to overwrite every
    // field. Clearing resets only the count; next_ stays put, and newest() still finds the frames
    // added afterwards.
    AnalysisFrame& slot = frames_[next_];
    next_ = (next_ + 1) % capacity_;
    if (count_ < capacity_) ++count_;
    return slot;
}

Analyzer::Analyzer(double sample_rate)
    : filter_bank_(new_octave_band_filter_bank(sample_rate)),
      samples_per_frame_(saturating_count(sample_rate)),
      sample_rate_(sample_rate) {
    while (analysed_bands_ < band_count && band_is_analysed(analysed_bands_, sample_rate)) ++analysed_bands_;
}

const AnalysisFrame& Analyzer::analyze_block(std::span<const float> block, std::string_view timestamp) {
    const double fs = sample_rate_;
    AnalysisFrame& frame = frames_.push_slot();
    frame.band_energies = band_energies(filter_bank_, block);
    const BlockScan scan = scan_block(block);
    frame.peak_square = scan.peak_square;
    // Has to follow the band energies, which it adds up.
    frame.octave_energies = octave_sums(frame.band_energies);
    if (calibration_factor_) {
        const double g = *calibration_factor_;
        frame.octave_levels = octave_band_levels(frame.octave_energies, g, fs);
        frame.band_levels = levels_of(frame.band_energies, g, fs);
        frame.db_a = weighted_level(fs, frame.band_energies, a_weighting, g, octave_offsets_a_);
        frame.db_c = weighted_level(fs, frame.band_energies, c_weighting, g, octave_offsets_c_);
        frame.peak_db = level_from_energy(frame.peak_square, g, fs);
    } else {
        // Levels must be reset here because a reused slot may hold those of an older, calibrated
        // frame.
        frame.octave_levels.fill(minus_infinity);
        frame.band_levels.fill(minus_infinity);
        frame.db_a.reset();
        frame.db_c.reset();
        frame.peak_db.reset();
    }
    // Reuse the slot's text storage so a full ring adds frames without allocating.
    frame.timestamp.assign(timestamp);
    non_finite_samples_ += scan.non_finite;
    return frame;
}

IntegratedLevels Analyzer::integrate_levels(std::size_t n) const {
    IntegratedLevels result;
    // With n at 0 or no stored frames, the result keeps minus infinity levels, empty weighted
    // levels and a frames_averaged of 0.
    const std::size_t m = std::min(n, frames_.size());
    result.octave_levels.fill(minus_infinity);
    result.band_levels.fill(minus_infinity);
    if (m > 0) {
        records::OctaveValues octave_means{};
        BandValues band_means{};
        for (std::size_t i = 0; i < m; ++i) {
            const AnalysisFrame& frame = frames_.newest(i);
            for (std::size_t k = 0; k < records::octave_count; ++k) octave_means[k] += frame.octave_energies[k];
            for (std::size_t b = 0; b < band_count; ++b) band_means[b] += frame.band_energies[b];
        }
        const double count = static_cast<double>(m);
        // Energies are averaged, not decibels: equal shares of 60 dB and 70 dB give about 67.4 dB,
        // not 65.
        for (double& e : octave_means) e /= count;
        for (double& e : band_means) e /= count;
        // The present factor and offsets apply to the whole mean, including frames stored before
        // they were set. Without a factor the levels stay unset, yet frames_averaged still reports
        // the frames used.
        if (calibration_factor_) {
            const double g = *calibration_factor_;
            const double fs = sample_rate_;
            result.octave_levels = octave_band_levels(octave_means, g, fs);
            result.band_levels = levels_of(band_means, g, fs);
            result.db_a = weighted_level(fs, band_means, a_weighting, g, octave_offsets_a_);
            result.db_c = weighted_level(fs, band_means, c_weighting, g, octave_offsets_c_);
        }
        result.frames_averaged = count;
    }
    return result;
}

}  // namespace tarvo::audio
