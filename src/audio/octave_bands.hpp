// The level analyser: 31 third-octave band filters, the octave, A- and
// C-weighted and peak levels of every one-second block, and equivalent
// continuous levels over the newest frames. The analyser owns its filter bank
// and its frames, takes each block with its timestamp from its caller, and
// neither reads the clock nor writes anything: what deserves a warning it
// answers (the bands it cannot analyse, the samples it took as silence), and
// the caller says it once.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "src/audio/butterworth.hpp"
#include "src/records/octave_values.hpp"

namespace tarvo::audio {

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
constexpr std::size_t octave_of_band(std::size_t band) {
    return band == 0 ? 0 : (band - 1) / 3;
}

struct OctaveBandFilterBank {
    std::vector<BandFilter> filters;  // band order
    double sample_rate = 0.0;
};

// Always 31 filters; a band at or above half the sample rate is built but
// never run.
OctaveBandFilterBank new_octave_band_filter_bank(double sample_rate);

// Whether a band lies below half the sample rate and is therefore analysed.
bool band_is_analysed(std::size_t band, double sample_rate);

// The warning for a band the rate leaves unanalysed.
std::string band_beyond_nyquist_warning(std::size_t band, double sample_rate);

// The warning for the first block with samples that are not finite numbers.
std::string non_finite_samples_warning(std::uint64_t in_block, std::string_view timestamp);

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

records::OctaveValues octave_band_levels(const records::OctaveValues& octave_energies, double calibration_factor,
                                         double sample_rate);

double weighted_level(double sample_rate, const BandValues& band_energies, const BandValues& weighting,
                      double calibration_factor, const records::OctaveValues& octave_offsets);

struct AnalysisFrame {
    std::optional<double> db_a;
    std::optional<double> db_c;
    std::optional<double> peak_db;
    std::string timestamp;
    records::OctaveValues octave_energies{};
    records::OctaveValues octave_levels{};
    BandValues band_levels{};
    BandValues band_energies{};
    double peak_square = 0.0;
};

struct IntegratedLevels {
    std::optional<double> db_a;
    std::optional<double> db_c;
    std::string timestamp;
    records::OctaveValues octave_levels{};
    BandValues band_levels{};
    double frames_averaged = 0.0;
};

// Room for a stamp's text, reserved where a stamp is copied on the capture thread.
inline constexpr std::size_t stamp_room = 64;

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
    std::size_t next_ = 0;  // slot the next frame goes to
    std::size_t count_ = 0;
};

class Analyzer {
public:
    // Uncalibrated, offsets zero, no frames; a second of samples per frame.
    explicit Analyzer(double sample_rate);

    double sample_rate() const { return sample_rate_; }
    // The truncated rate: the block length the callers cut.
    std::size_t samples_per_frame() const { return samples_per_frame_; }
    // Bands 0 to analysed_bands() - 1 lie below half the sample rate; the rest
    // read zero energy and minus infinity.
    std::size_t analysed_bands() const { return analysed_bands_; }
    const std::vector<BandFilter>& filters() const { return filter_bank_.filters; }
    const FrameRing& frames() const { return frames_; }
    // Samples analysed as silence because they were not finite numbers. It
    // counts for the whole stream and survives a reset.
    std::uint64_t non_finite_samples() const { return non_finite_samples_; }

    std::optional<double> calibration_factor() const { return calibration_factor_; }
    void set_calibration_factor(std::optional<double> factor) { calibration_factor_ = factor; }
    const records::OctaveValues& offsets_a() const { return octave_offsets_a_; }
    const records::OctaveValues& offsets_c() const { return octave_offsets_c_; }
    // Apply to the frames analysed from now on.
    void set_offsets_a(const records::OctaveValues& offsets) { octave_offsets_a_ = offsets; }
    void set_offsets_c(const records::OctaveValues& offsets) { octave_offsets_c_ = offsets; }

    // Analyses one block stamped `timestamp` and stores its frame, which the
    // answer refers to until the next block. Samples that are not finite
    // numbers count as silence.
    const AnalysisFrame& analyze_block(std::span<const float> block, std::string_view timestamp);

    // Levels of the mean energies of the newest min(n, stored) frames; the
    // timestamp is left empty.
    IntegratedLevels integrate_levels(std::size_t n) const;

    // Starts the integrations over: clears the stored frames. The filter
    // states stay warm, so the next frame of a steady signal reads what the
    // one after it reads, with no start-up transient; the calibration factor,
    // the offsets and the count of non-finite samples stay too.
    void clear_frames() { frames_.clear(); }

private:
    std::optional<double> calibration_factor_;
    OctaveBandFilterBank filter_bank_;
    FrameRing frames_{max_stored_frames};
    std::size_t samples_per_frame_ = 0;
    std::size_t analysed_bands_ = 0;
    double sample_rate_ = 0.0;
    records::OctaveValues octave_offsets_a_{};
    records::OctaveValues octave_offsets_c_{};
    std::uint64_t non_finite_samples_ = 0;
};

}  // namespace tarvo::audio
