/*
 * Checks the octave-band analyser from single level formulas up to averages over many frames. A
 * block of samples passes through the band filters, which gives an energy per band; three
 * neighbouring bands sum to an octave, and calibration factor, weighting table and offsets turn
 * energies into decibels. Frames go into a ring that integrate_levels averages. Filter state
 * carries over from block to block, so tests that need settled filters analyse at least one block
 * first and continue the same sine in the next. Warnings are written by separate functions, not by
 * the analyser.
 */
#include "src/audio/octave_bands.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "src/audio/analyser_warnings.hpp"

namespace tarvo::audio {
namespace {

constexpr double minus_infinity = -std::numeric_limits<double>::infinity();
constexpr double pi = 3.141592653589793;

// start is the index of the first sample within the whole signal. Passing 48000 for the second
// one-second block at 48000 Hz continues the phase of the first, where a jump would set the
// filters ringing again.
std::vector<float> sine(double frequency, double amplitude, std::size_t count, double fs, std::size_t start = 0) {
    std::vector<float> samples(count);
    for (std::size_t n = 0; n < count; ++n)
        samples[n] = static_cast<float>(amplitude * std::sin(2 * pi * frequency * (start + n) / fs));
    return samples;
}

// A stamp for blocks whose timestamp no test reads.
const char* const any_stamp = "2026-01-01T00:00:00+00:00";

// Analyses a block as the capture stream does, the caller writing the warning.
AnalysisFrame analyse_and_warn(Analyzer& analyzer, std::span<const float> block, std::string_view stamp) {
    // Read before the analysis, because the warning depends on whether the count was still zero
    // when the block came in.
    const std::uint64_t before = analyzer.non_finite_samples();
    AnalysisFrame frame = analyzer.analyze_block(block, stamp);
    log_first_non_finite_block(analyzer, before);
    return frame;
}

// The level is 10 * log10(energy * factor^2 / fs): an energy of 2 with factor 10 at 2 Hz gives 2 *
// 100 / 2 = 100 and so 20 dB. At factor 1 and rate 1 an energy must be strictly above 1e-20 to
// give a number. NaN gives minus infinity as well, and the top is held at 200 dB.
TEST(LevelRule, FloorCapAndAbsentLevels) {
    // The next double above the floor. Its level still comes out as -200.0, so this row and the
    // one at exactly 1e-20 pin the comparison as strict.
    const double above_floor = std::nextafter(1e-20, 1.0);
    struct Case {
        const char* name;
        double energy;
        double factor;
        double fs;
        double expected;
    };
    const Case cases[] = {
        {"full scale mean square", 48000.0, 1.0, 48000.0, 0.0},
        {"factor and rate enter as g squared over fs", 2.0, 10.0, 2.0, 20.0},
        {"just above the floor stays a number", above_floor, 1.0, 1.0, -200.0},
        {"exactly at the floor", 1e-20, 1.0, 1.0, minus_infinity},
        {"below the floor", 1e-25, 1.0, 1.0, minus_infinity},
        {"zero energy", 0.0, 1.0, 48000.0, minus_infinity},
        {"negative energy", -1.0, 1.0, 48000.0, minus_infinity},
        {"energy not a number", std::nan(""), 1.0, 48000.0, minus_infinity},
        {"factor not a number", 1.0, std::nan(""), 48000.0, minus_infinity},
        {"capped at 200 dB", 1e21, 1.0, 1.0, 200.0},
        {"infinite energy is capped", std::numeric_limits<double>::infinity(), 1.0, 1.0, 200.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(level_from_energy(c.energy, c.factor, c.fs), c.expected);
    }
    const records::OctaveValues levels = octave_band_levels({48000.0, 0.0, 480.0}, 1.0, 48000.0);
    EXPECT_EQ(levels[0], 0.0);
    EXPECT_EQ(levels[1], minus_infinity);
    EXPECT_DOUBLE_EQ(levels[2], -20.0);
}

// The tables hold the IEC 61672-1 weightings at the nominal frequencies, to
// one decimal: the closed-form weighting at the exact base-ten frequency,
// rounded.
TEST(WeightingTables, FollowTheStandardWeightingCurves) {
    const double f1 = 20.598997, f2 = 107.65265, f3 = 737.86223, f4 = 12194.217;
    for (std::size_t i = 0; i < band_count; ++i) {
        SCOPED_TRACE(band_nominal_frequencies[i]);
        // Band 17 is the 1000 Hz reference and ten bands make a decade, so band 0 lies at 1000 *
        // 10^-1.7, about 19.95 Hz.
        const double f = 1000.0 * std::pow(10.0, (static_cast<double>(i) - 17.0) / 10.0);
        const double f_sq = f * f;
        const double ra = f4 * f4 * f_sq * f_sq /
                          ((f_sq + f1 * f1) * std::sqrt((f_sq + f2 * f2) * (f_sq + f3 * f3)) * (f_sq + f4 * f4));
        const double rc = f4 * f4 * f_sq / ((f_sq + f1 * f1) * (f_sq + f4 * f4));
        // The constants 2.0 and 0.062 bring the curves to about 0 dB at 1000 Hz. A value rounded
        // to one decimal may be off by 0.05, and the extra 0.001 allows for the rounded constants.
        EXPECT_NEAR(a_weighting[i], 20 * std::log10(ra) + 2.0, 0.05 + 1e-3);
        EXPECT_NEAR(c_weighting[i], 20 * std::log10(rc) + 0.062, 0.05 + 1e-3);
    }
    struct Anchor {
        double nominal;
        double a;
        double c;
    };
    const Anchor anchors[] = {{20, -50.5, -6.2}, {100, -19.1, -0.3}, {1000, 0.0, 0.0}, {20000, -9.3, -11.2}};
    for (const Anchor& anchor : anchors) {
        // The search has no end check, so each anchor must be a nominal frequency from the table.
        std::size_t i = 0;
        while (band_nominal_frequencies[i] != anchor.nominal) ++i;
        EXPECT_EQ(a_weighting[i], anchor.a) << anchor.nominal;
        EXPECT_EQ(c_weighting[i], anchor.c) << anchor.nominal;
    }
    // The filters' centres are separate from the nominal values: the band called 20 Hz is centred
    // on 19.686 Hz and the one called 20000 Hz on 20158.7 Hz.
    EXPECT_EQ(band_centre_frequencies[0], 19.686);
    EXPECT_EQ(band_centre_frequencies[2], 31.25);
    EXPECT_EQ(band_centre_frequencies[calibration_band], 1000.0);
    EXPECT_EQ(band_centre_frequencies[29], 16000.0);
    EXPECT_EQ(band_centre_frequencies[30], 20158.7);
}

// A sine at a band's centre, once the filter has settled, puts A^2/2 of mean
// square into that band (unity gain at the centre).
TEST(AnalyzeBlock, SineAtEachBandCentreReadsItsLevel) {
    const double fs = 48000.0;
    const double amplitude = 0.5;
    const double factor = 200.0;
    // 200^2 * 0.5^2 / 2 is 5000, about 36.99 dB.
    const double expected = 10 * std::log10(factor * factor * amplitude * amplitude / 2);
    for (std::size_t band = 0; band < band_count; ++band) {
        SCOPED_TRACE(band_centre_frequencies[band]);
        Analyzer analyzer(fs);
        analyzer.set_calibration_factor(factor);
        const double centre = band_centre_frequencies[band];
        const std::size_t block = static_cast<std::size_t>(fs);
        analyzer.analyze_block(sine(centre, amplitude, block, fs), any_stamp);
        const AnalysisFrame frame = analyzer.analyze_block(sine(centre, amplitude, block, fs, block), any_stamp);
        // Energies are sums of squares over the block, not means, so one second holds 48000 *
        // 0.125 = 6000 at unity gain.
        EXPECT_NEAR(frame.band_energies[band] / (fs * amplitude * amplitude / 2), 1.0, 0.03);
        EXPECT_NEAR(frame.band_levels[band], expected, 0.1);
        // Octave k takes bands 3k + 1 to 3k + 3, so bands 1 to 3 map to octave 0 and band 30 to
        // octave 9. Band 0 belongs to none.
        if (band > 0) {
            EXPECT_NEAR(frame.octave_levels[(band - 1) / 3], expected, 0.3);
        }
    }
}

// Nearly all of a tone's energy falls in its own band, so the weighted level should differ from
// the unweighted one by that band's table value. What spreads into neighbouring bands gets other
// weightings, which the 0.15 dB tolerance has to cover.
TEST(AnalyzeBlock, WeightedLevelsOfTonesFollowTheTables) {
    const double fs = 48000.0;
    const double amplitude = 0.5;
    const double factor = 200.0;
    const double unweighted = 10 * std::log10(factor * factor * amplitude * amplitude / 2);
    struct Case {
        std::size_t band;
        double a;
        double c;
    };
    const Case cases[] = {{7, -19.1, -0.3}, {17, 0.0, 0.0}, {26, -1.1, -3.0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(band_nominal_frequencies[c.band]);
        Analyzer analyzer(fs);
        analyzer.set_calibration_factor(factor);
        const double centre = band_centre_frequencies[c.band];
        analyzer.analyze_block(sine(centre, amplitude, 48000, fs), any_stamp);
        const AnalysisFrame frame = analyzer.analyze_block(sine(centre, amplitude, 48000, fs, 48000), any_stamp);
        ASSERT_TRUE(frame.db_a && frame.db_c);
        EXPECT_NEAR(*frame.db_a - unweighted, c.a, 0.15);
        EXPECT_NEAR(*frame.db_c - unweighted, c.c, 0.15);
    }
}

// Without a factor the weighted and peak levels are absent, while the band and octave arrays are
// filled with minus infinity. Calibrated silence is different: the optionals are present and hold
// minus infinity.
TEST(AnalyzeBlock, CalibrationDecidesWhichLevelsArePresent) {
    struct Case {
        const char* name;
        std::optional<double> factor;
        bool silent;
    };
    const Case cases[] = {
        {"calibrated silence", 100.0, true},
        {"uncalibrated tone", std::nullopt, false},
        {"calibrated tone", 100.0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Analyzer analyzer(48000.0);
        analyzer.set_calibration_factor(c.factor);
        const std::vector<float> block =
            c.silent ? std::vector<float>(48000, 0.0f) : sine(1000.0, 0.25, 48000, 48000.0);
        const AnalysisFrame frame = analyzer.analyze_block(block, "2026-01-02T03:04:05+00:00");

        EXPECT_EQ(frame.timestamp, "2026-01-02T03:04:05+00:00");
        EXPECT_EQ(frame.db_a.has_value(), c.factor.has_value());
        EXPECT_EQ(frame.db_c.has_value(), c.factor.has_value());
        EXPECT_EQ(frame.peak_db.has_value(), c.factor.has_value());
        // At 48 samples per period, sample 12 falls on the crest of the sine, so the peak square
        // is 0.25^2 = 0.0625.
        EXPECT_EQ(frame.peak_square, c.silent ? 0.0 : 0.0625);
        for (std::size_t k = 0; k < records::octave_count; ++k)
            EXPECT_EQ(frame.octave_energies[k],
                      frame.band_energies[3 * k + 1] + frame.band_energies[3 * k + 2] + frame.band_energies[3 * k + 3]);
        if (!c.factor || c.silent) {
            EXPECT_THAT(frame.octave_levels, testing::Each(minus_infinity));
            EXPECT_THAT(frame.band_levels, testing::Each(minus_infinity));
        }
        if (c.factor && c.silent) {
            EXPECT_EQ(*frame.db_a, minus_infinity);
            EXPECT_EQ(*frame.db_c, minus_infinity);
            EXPECT_EQ(*frame.peak_db, minus_infinity);
        }
        if (c.factor && !c.silent) {
            // The peak is divided by the rate like the energies.
            EXPECT_EQ(*frame.peak_db, level_from_energy(0.0625, *c.factor, 48000.0));
            // The mean square is 0.0625 / 2, and times 100^2 that gives 312.5, about 24.95 dB. The
            // peak is a single sample divided by the same rate and reads only about -18.85 dB.
            EXPECT_NEAR(frame.band_levels[calibration_band], 10 * std::log10(100.0 * 100.0 * 0.0625 / 2), 0.1);
        }
    }
    Analyzer analyzer(48000.0);
    // The frame carries the caller's stamp, whatever it is: the analyser reads no clock.
    EXPECT_EQ(analyzer.analyze_block(std::vector<float>(480, 0.0f), "").timestamp, "");
    EXPECT_EQ(analyzer.analyze_block({}, any_stamp).peak_square, 0.0);
}

// A sample that is not a finite number (a driver glitch) counts as silence:
// the analyser reads exactly what it reads with a zero in its place, in that
// block and in every later one, and says so once, with the count, on the
// first block that has any.
TEST(AnalyzeBlock, NonFiniteSamplesCountAsSilence) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    auto calibrated = [] {
        Analyzer analyzer(48000.0);
        analyzer.set_calibration_factor(100.0);
        return analyzer;
    };
    // Both analysers run side by side over all the blocks, so a trace that a bad sample left in
    // the filter state would show in a later block.
    Analyzer glitched = calibrated();
    Analyzer clean = calibrated();
    // Blocks of the glitching stream, with the positions its driver spoiled.
    struct Block {
        // Positions and values belong together by index, so both lists need the same length.
        std::vector<std::size_t> spoiled;
        std::vector<float> values;
    };
    const Block blocks[] = {
        {{0, 24000, 47999}, {nan, inf, -inf}},
        {{}, {}},
        {{100}, {-nan}},
    };
    testing::internal::CaptureStderr();
    for (std::size_t k = 0; k < std::size(blocks); ++k) {
        SCOPED_TRACE(k);
        std::vector<float> samples = sine(1000.0, 0.25, 48000, 48000.0, 48000 * k);
        const std::vector<float> zeroed = [&] {
            std::vector<float> z = samples;
            for (std::size_t i : blocks[k].spoiled) z[i] = 0.0f;
            return z;
        }();
        for (std::size_t i = 0; i < blocks[k].spoiled.size(); ++i) samples[blocks[k].spoiled[i]] = blocks[k].values[i];
        const std::string stamp = "2026-01-02T03:04:0" + std::to_string(k) + "+00:00";
        const AnalysisFrame a = analyse_and_warn(glitched, samples, stamp);
        const AnalysisFrame b = clean.analyze_block(zeroed, stamp);
        EXPECT_EQ(a.band_energies, b.band_energies);
        EXPECT_GT(a.band_energies[calibration_band], 0.0);
        EXPECT_EQ(a.db_a, b.db_a);
        EXPECT_EQ(a.db_c, b.db_c);
        EXPECT_EQ(a.peak_square, b.peak_square);
        EXPECT_EQ(a.peak_db, b.peak_db);
    }
    // Block 0 raises the count from 0 to 3 and warns. Block 2 starts at 3, so its single bad
    // sample only brings the total to 4.
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Warning: Input samples that are not finite numbers are analysed as silence; first 3 in the block at "
              "2026-01-02T03:04:00+00:00\n");
    EXPECT_EQ(glitched.non_finite_samples(), 4u);
    EXPECT_EQ(clean.non_finite_samples(), 0u);

    // Clearing the frames starts the measurement over, not the stream's count.
    glitched.clear_frames();
    EXPECT_EQ(glitched.non_finite_samples(), 4u);
    testing::internal::CaptureStderr();
    // The count is already 4 when this block arrives, so no second warning is written even though
    // the frames were cleared.
    analyse_and_warn(glitched, std::vector<float>(480, nan), any_stamp);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(glitched.non_finite_samples(), 484u);
    EXPECT_EQ(analyse_and_warn(glitched, std::vector<float>(480, inf), any_stamp).peak_square, 0.0);
}

// A band needs a centre strictly below half the rate. At 32000 Hz the limit is 16000 Hz, so band
// 29, centred exactly there, drops out with band 30; at 44100 Hz the limit of 22050 Hz lies above
// every centre.
TEST(FilterBank, BandsAtOrAboveHalfTheRateWarnAndStaySilent) {
    struct Case {
        double fs;
        std::string warnings;
        std::size_t silent_from;
    };
    const Case cases[] = {
        {32000.0,
         "Warning: Band at 16000 Hz exceeds Nyquist frequency (16000 Hz)\n"
         "Warning: Band at 20158.7 Hz exceeds Nyquist frequency (16000 Hz)\n",
         29},
        {44100.0, "", band_count},
        {48000.0, "", band_count},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fs);
        testing::internal::CaptureStderr();
        Analyzer analyzer(c.fs);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "the analyser writes nothing itself";
        EXPECT_EQ(analyzer.analysed_bands(), c.silent_from);
        testing::internal::CaptureStderr();
        log_bands_beyond_nyquist(analyzer);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.warnings);
        ASSERT_EQ(analyzer.filters().size(), band_count);
        analyzer.set_calibration_factor(1.0);

        std::vector<float> loud = sine(15000.0, 0.9, 8000, c.fs);
        for (std::size_t n = 0; n < loud.size(); n += 2) loud[n] = -loud[n];  // energy right up to half the rate
        const AnalysisFrame frame = analyzer.analyze_block(loud, any_stamp);
        for (std::size_t band = 0; band < band_count; ++band) {
            if (band < c.silent_from) continue;
            EXPECT_EQ(frame.band_energies[band], 0.0) << band;
            EXPECT_EQ(frame.band_levels[band], minus_infinity) << band;
            // State still at zero after a loud block shows that the filter was not run, not merely
            // that its output was dropped.
            EXPECT_EQ(analyzer.filters()[band].state1, std::vector<double>(6, 0.0)) << band;
        }
        EXPECT_GT(frame.band_energies[c.silent_from - 1], 0.0);
    }
}

// An energy of 48000 at 48000 Hz and factor 1 is 0 dB, so with one band filled the result is that
// band's weighting plus its octave's offset. Band 17 belongs to octave (17 - 1) / 3 = 5: an offset
// of 10 there shifts it, the same offset in octave 6 does not. Band 0 is part of no octave sum but
// still uses the offset of octave 0.
TEST(WeightedLevel, OctaveOffsetsApplyPerOctaveAndBandZeroTakesTheFirst) {
    struct Case {
        std::size_t band;
        std::size_t offset_octave;
        double shift;
    };
    const Case cases[] = {{0, 0, 10.0}, {1, 0, 10.0},  {3, 0, 10.0},  {4, 1, 10.0},
                          {4, 0, 0.0},  {30, 9, 10.0}, {17, 5, 10.0}, {17, 6, 0.0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "band " << c.band << ", octave " << c.offset_octave);
        BandValues energies{};
        energies[c.band] = 48000.0;
        records::OctaveValues offsets{};
        const double plain = weighted_level(48000.0, energies, a_weighting, 1.0, offsets);
        EXPECT_NEAR(plain, a_weighting[c.band], 1e-9);
        offsets[c.offset_octave] = 10.0;
        EXPECT_NEAR(weighted_level(48000.0, energies, a_weighting, 1.0, offsets), plain + c.shift, 1e-9);
    }
    EXPECT_EQ(weighted_level(48000.0, BandValues{}, c_weighting, 1.0, records::OctaveValues{}), minus_infinity);
}

TEST(AnalyzerOffsets, ChangeOnlyTheWeightedLevelsOfWhatFollows) {
    Analyzer analyzer(48000.0);
    analyzer.set_calibration_factor(100.0);
    const AnalysisFrame before = analyzer.analyze_block(sine(250.0, 0.5, 48000, 48000.0), any_stamp);
    const IntegratedLevels integrated_before = analyzer.integrate_levels(10);

    analyzer.set_offsets_a({0, 0, 0, 6.0, 0, 0, 0, 0, 0, 0});  // the 250 Hz octave
    analyzer.set_offsets_c({0, 0, 0, -3.0, 0, 0, 0, 0, 0, 0});
    EXPECT_EQ(analyzer.frames().newest(0).db_a, before.db_a) << "a stored frame never changes";
    const IntegratedLevels integrated_after = analyzer.integrate_levels(10);
    // Integration works from stored energies and applies the offsets in force at the call, so a
    // frame taken before the change is shifted too. The shift need not be exactly 6, because
    // energy that leaks into other octaves gets no offset.
    EXPECT_NEAR(*integrated_after.db_a - *integrated_before.db_a, 6.0, 0.05);
    EXPECT_NEAR(*integrated_after.db_c - *integrated_before.db_c, -3.0, 0.05);
    EXPECT_EQ(integrated_after.octave_levels, integrated_before.octave_levels);

    const AnalysisFrame after = analyzer.analyze_block(sine(250.0, 0.5, 48000, 48000.0, 48000), any_stamp);
    EXPECT_NEAR(*after.db_a - *before.db_a, 6.0, 0.1);
    EXPECT_NEAR(*after.db_c - *before.db_c, -3.0, 0.1);
    EXPECT_NEAR(after.octave_levels[3], before.octave_levels[3], 0.1);
}

// Frames are one second at any rate; a low rate keeps thousands of frames cheap.
TEST(IntegrateLevels, AveragesTheNewestFramesOfTheRing) {
    struct Case {
        std::size_t stored;
        std::size_t n;
        std::size_t averaged;
        bool calibrated;
    };
    // The number averaged is the smallest of n, the frames stored and the ring's 3600: of 4000
    // frames the ring still holds 3600, so n = 5000 averages 3600. Without calibration the frames
    // are counted but give no levels.
    const Case cases[] = {
        {0, 10, 0, true},       {5, 0, 0, true},          {5, 10, 5, true},    {12, 10, 10, true},
        {4000, 900, 900, true}, {4000, 5000, 3600, true}, {12, 10, 10, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.stored << " stored, n " << c.n << (c.calibrated ? "" : ", uncalibrated"));
        const double fs = 100.0;
        Analyzer analyzer(fs);
        if (c.calibrated) analyzer.set_calibration_factor(1000.0);
        std::vector<AnalysisFrame> frames;
        // The amplitude runs through seven steps from 0.01 to 0.07, so a window that is off by one
        // frame gives another mean.
        for (std::size_t k = 0; k < c.stored; ++k)
            frames.push_back(analyzer.analyze_block(sine(20.0, 0.01 * (k % 7 + 1), 100, fs, 100 * k), any_stamp));
        EXPECT_EQ(analyzer.frames().size(), std::min<std::size_t>(c.stored, max_stored_frames));

        const IntegratedLevels levels = analyzer.integrate_levels(c.n);
        EXPECT_EQ(levels.frames_averaged, static_cast<double>(c.averaged));
        EXPECT_EQ(levels.timestamp, "") << "the analyser reads no clock";
        if (c.averaged == 0 || !c.calibrated) {
            EXPECT_FALSE(levels.db_a || levels.db_c);
            EXPECT_THAT(levels.octave_levels, testing::Each(minus_infinity));
            EXPECT_THAT(levels.band_levels, testing::Each(minus_infinity));
            continue;
        }
        // The mean is worked out again here from the copied frames. Floating-point sums depend on
        // their order, so the exact comparisons below rely on both sides adding from the newest
        // frame to the oldest.
        BandValues mean{};
        records::OctaveValues octave_mean{};
        for (std::size_t i = 0; i < c.averaged; ++i) {
            const AnalysisFrame& frame = frames[frames.size() - 1 - i];  // newest first
            for (std::size_t b = 0; b < band_count; ++b) mean[b] += frame.band_energies[b];
            for (std::size_t k = 0; k < records::octave_count; ++k) octave_mean[k] += frame.octave_energies[k];
        }
        for (double& e : mean) e /= static_cast<double>(c.averaged);
        for (double& e : octave_mean) e /= static_cast<double>(c.averaged);
        for (std::size_t b = 0; b < band_count; ++b)
            EXPECT_EQ(levels.band_levels[b], level_from_energy(mean[b], 1000.0, fs)) << "band " << b;
        EXPECT_EQ(levels.octave_levels, octave_band_levels(octave_mean, 1000.0, fs));
        EXPECT_EQ(*levels.db_a, weighted_level(fs, mean, a_weighting, 1000.0, records::OctaveValues{}));
        EXPECT_EQ(*levels.db_c, weighted_level(fs, mean, c_weighting, 1000.0, records::OctaveValues{}));
    }
}

// Fractions are cut off, so 44100.9 gives 44100 and 0.5 gives 0. In C++ the conversion of a double
// outside the target's range is undefined, so negative, NaN and huge rates need results of their
// own: 0, 0 and the largest size_t.
TEST(NewAnalyzer, SamplesPerFrameIsTheTruncatedRate) {
    struct Case {
        double fs;
        std::size_t expected;
    };
    const Case cases[] = {
        {48000.0, 48000}, {44100.9, 44100},  {0.5, 0},
        {-8000.0, 0},     {std::nan(""), 0}, {1e30, std::numeric_limits<std::size_t>::max()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fs);
        const Analyzer analyzer(c.fs);
        EXPECT_EQ(analyzer.samples_per_frame(), c.expected);
        EXPECT_FALSE(analyzer.calibration_factor());
        EXPECT_EQ(analyzer.frames().size(), 0u);
        EXPECT_EQ(analyzer.frames().capacity(), max_stored_frames);
    }
}

// Clearing empties the ring but leaves the factor, the offsets and the filter state in place.
TEST(ClearFrames, StartsTheIntegrationsOverWithTheFiltersWarm) {
    const records::OctaveValues offsets_a = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    Analyzer analyzer(48000.0);
    analyzer.set_calibration_factor(31.6);
    analyzer.set_offsets_a(offsets_a);
    // A steady 63 Hz tone, the band whose filter rings longest.
    auto block = [](std::size_t k) { return sine(63.0, 0.3, 48000, 48000.0, 48000 * k); };
    for (std::size_t k = 0; k < 3; ++k) analyzer.analyze_block(block(k), any_stamp);

    analyzer.clear_frames();
    EXPECT_EQ(analyzer.frames().size(), 0u);
    EXPECT_EQ(analyzer.integrate_levels(10).frames_averaged, 0.0);
    EXPECT_EQ(analyzer.calibration_factor(), 31.6);
    EXPECT_EQ(analyzer.offsets_a(), offsets_a);

    // Octave 1 sums bands 4 to 6, and the 63 Hz band is number 5. Block 3 carries on the sine of
    // the three blocks analysed before the clearing.
    const double first = analyzer.analyze_block(block(3), any_stamp).octave_levels[1];
    EXPECT_EQ(analyzer.integrate_levels(10).frames_averaged, 1.0);
    const double second = analyzer.analyze_block(block(4), any_stamp).octave_levels[1];
    // Filters reset by the clearing would have to build up again, and the first level would then
    // fall below the second.
    EXPECT_NEAR(first, second, 0.05) << "no start-up transient in the first second";
}

}  // namespace
}  // namespace tarvo::audio
