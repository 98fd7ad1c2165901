// The level analyser: 31 third-octave band filters, the octave, A- and
// C-weighted and peak levels of every one-second block, and equivalent
// continuous levels over the newest frames.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "src/audio/butterworth.hpp"
#include "src/records/octave_values.hpp"

namespace tarvo {

inline constexpr std::size_t band_count = 31;
// Frames kept for integration: one hour of one-second blocks.
inline constexpr std::size_t max_stored_frames = 3600;
inline constexpr unsigned band_filter_order = 6;
// 2^(1/6) - 2^(-1/6): the bandwidth of a base-2 third octave relative to its centre.
inline constexpr double band_bandwidth_factor = 0.231563;
// The 1 kHz band, used by calibration.
inline constexpr std::size_t calibration_band = 17;

using BandValues = std::array<double, band_count>;

// Centre frequencies in Hz: 1000 * 2^((i - 17) / 3), to three decimals.
extern const BandValues band_centre_frequencies;
// Standard third-octave frequencies, 20 Hz to 20 kHz.
extern const BandValues band_nominal_frequencies;
// Frequency weightings in dB at the nominal frequencies, to one decimal.
extern const BandValues a_weighting;
extern const BandValues c_weighting;

// Octave k gathers bands 3k+1 to 3k+3; band 0 lies below the first octave.
constexpr std::size_t octave_of_band(std::size_t band) { return band == 0 ? 0 : (band - 1) / 3; }

struct OctaveBandFilterBank {
    std::vector<BandFilter> filters;  // band order
    double sample_rate = 0.0;
};

// Always 31 filters; a band at or above half the sample rate is built but
// reported on standard error and never run.
OctaveBandFilterBank new_octave_band_filter_bank(double sample_rate);

// Whether a band lies below half the sample rate and is therefore analysed.
bool band_is_analysed(std::size_t band, double sample_rate);

// A sample as the filters take it. One that is not a finite number (a driver
// glitch) enters as silence: passed on, it would leave the states of every
// band non-finite, and every level minus infinity, for the rest of the stream.
inline double filter_input(float x) {
    const auto bits = std::bit_cast<std::uint32_t>(x);
    return (bits & 0x7f800000u) == 0x7f800000u ? 0.0 : static_cast<double>(x);
}

// Sum of the squared filter outputs of one band over the block; advances the
// band's states. The plain sample-by-sample cascade: an output that is not
// finite counts as 0.
double cascade_band_energy(BandFilter& filter, std::span<const float> block);

// All 31 band energies of the block; bands are run side by side and give the
// same bits as cascade_band_energy on each band.
BandValues band_energies(OctaveBandFilterBank& bank, std::span<const float> block);

// Level in dB of an energy (sum of squares over one block): minus infinity
// when nothing measurable, capped at 200 dB.
double level_from_energy(double energy, double calibration_factor, double sample_rate);

OctaveValues octave_band_levels(const OctaveValues& octave_energies, double calibration_factor, double sample_rate);

double weighted_level(double sample_rate, const BandValues& band_energies, const BandValues& weighting,
                      double calibration_factor, const OctaveValues& octave_offsets);

struct AnalysisFrame {
    std::optional<double> db_a;
    std::optional<double> db_c;
    std::optional<double> peak_db;
    std::string timestamp;
    OctaveValues octave_energies{};
    OctaveValues octave_levels{};
    BandValues band_levels{};
    BandValues band_energies{};
    double peak_square = 0.0;
};

struct IntegratedLevels {
    std::optional<double> db_a;
    std::optional<double> db_c;
    std::string timestamp;
    OctaveValues octave_levels{};
    BandValues band_levels{};
    double frames_averaged = 0.0;
};

// The newest frames, oldest first, in storage reserved once: adding a frame
// to a full ring overwrites the oldest without allocating.
class FrameRing {
public:
    explicit FrameRing(std::size_t capacity);
    std::size_t size() const { return count_; }
    std::size_t capacity() const { return capacity_; }
    // i = 0 is the newest frame.
    const AnalysisFrame& newest(std::size_t i) const;
    // Slot for the next frame; it becomes the newest, dropping the oldest when full.
    AnalysisFrame& push_slot();
    void clear() { count_ = 0; }

private:
    std::vector<AnalysisFrame> frames_;
    std::size_t capacity_;
    std::size_t next_ = 0;   // slot the next frame goes to
    std::size_t count_ = 0;
};

struct Analyzer {
    std::optional<double> calibration_factor;
    OctaveBandFilterBank filter_bank;
    std::vector<float> pending_samples;
    FrameRing frames{max_stored_frames};
    std::size_t samples_per_frame = 0;
    double sample_rate = 0.0;
    OctaveValues octave_offsets_a{};
    OctaveValues octave_offsets_c{};
    // Samples analysed as silence because they were not finite numbers. It
    // counts for the whole stream and survives a reset.
    std::uint64_t non_finite_samples = 0;
};

Analyzer new_analyzer(double sample_rate);

// Analyses one block, stores its frame and returns a copy. Without a
// timestamp the frame is stamped with the current time. Samples that are not
// finite numbers count as silence; the first block of the analyser that has
// any says so on standard error.
AnalysisFrame analyze_block(Analyzer& analyzer, std::span<const float> block,
                            std::optional<std::string> timestamp = std::nullopt);

// Levels of the mean energies of the newest min(n, stored) frames.
IntegratedLevels integrate_levels(const Analyzer& analyzer, std::size_t n);
// The same with the timestamp left empty, for a caller that never reads it.
IntegratedLevels integrate_levels_unstamped(const Analyzer& analyzer, std::size_t n);

// Gathers samples into one-second blocks; at each completed block returns its
// frame and the levels integrated over the newest 10 frames.
std::optional<std::pair<AnalysisFrame, IntegratedLevels>> push_calibration_sample(Analyzer& analyzer, double sample);

// Back to the state after new_analyzer; calibration factor and offsets stay.
void reset_analyzer(Analyzer& analyzer);
void set_analyzer_offsets_a(Analyzer& analyzer, const OctaveValues& offsets);
void set_analyzer_offsets_c(Analyzer& analyzer, const OctaveValues& offsets);

}  // namespace tarvo
