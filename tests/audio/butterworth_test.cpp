/*
 * Checks the band-pass designer in three ways: against known coefficients for one band, by
 * evaluating the frequency response of designs of order 1 to 7, and at the limit where an analogue
 * pole is so large that it counts as infinite. The response is computed from the sections and the
 * gain alone, without running any samples through the filter.
 */
#include "src/audio/butterworth.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>

namespace tarvo::audio {
namespace {

// The numerators 1, 2, 1 and 1, -2, 1 are double zeros at half the sample rate and at zero
// frequency, and are compared exactly. The denominators are given to six decimals, hence a
// tolerance of half a unit in the last place.
TEST(ButterworthDesign, ThousandHertzBandAt48kHzHasTheExpectedSections) {
    struct Expected {
        double b1;
        double a1;
        double a2;
    };
    const Expected expected[] = {
        {2.0, -1.970283, 0.991321},  {-2.0, -1.979614, 0.993053}, {2.0, -1.957395, 0.977077},
        {-2.0, -1.966341, 0.980516}, {2.0, -1.952613, 0.970284},  {-2.0, -1.956334, 0.972001},
    };
    const BandFilter filter = design_butterworth_bandpass(48000.0, 1000.0, 0.231563 * 1000.0, 6);

    ASSERT_EQ(filter.sections.size(), 6u);
    for (std::size_t i = 0; i < 6; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(filter.sections[i].b0, 1.0);
        EXPECT_EQ(filter.sections[i].b1, expected[i].b1);
        EXPECT_EQ(filter.sections[i].b2, 1.0);
        EXPECT_NEAR(filter.sections[i].a1, expected[i].a1, 5e-7);
        EXPECT_NEAR(filter.sections[i].a2, expected[i].a2, 5e-7);
    }
    EXPECT_NEAR(filter.gain, 1.14349e-11, 1e-16);
    EXPECT_EQ(filter.state1, std::vector<double>(6, 0.0));
    EXPECT_EQ(filter.state2, std::vector<double>(6, 0.0));
}

// The cascade times the input gain must pass the band's warped centre
// unchanged, for even orders and for odd ones with their extra section.
TEST(ButterworthDesign, UnityGainAtTheCentreForEveryOrder) {
    const double fs = 44100.0;
    const double centre = 2000.0;
    const double bandwidth = 0.231563 * centre;
    for (unsigned order : {1u, 2u, 3u, 4u, 5u, 6u, 7u}) {
        SCOPED_TRACE(order);
        const BandFilter filter = design_butterworth_bandpass(fs, centre, bandwidth, order);
        // Integer division gives two sections for each pair of poles and one more for an odd
        // order: order 5 gives 2 * 2 + 1 = 5.
        EXPECT_EQ(filter.sections.size(), order / 2 * 2 + order % 2);
        if (order % 2 == 1) {
            // With b1 = 0 and b2 = -1 the extra section has one zero at zero frequency and one at
            // half the sample rate.
            EXPECT_EQ(filter.sections.back().b1, 0.0);
            EXPECT_EQ(filter.sections.back().b2, -1.0);
        }

        const double pi = 3.141592653589793;
        // Band edges in radians per sample, half a bandwidth either side of the centre: about
        // 1768.4 and 2231.6 Hz here.
        const double lower = 2 * pi * centre / fs - pi * bandwidth / fs;
        const double upper = lower + 2 * pi * bandwidth / fs;
        auto magnitude_at = [&](double w) {
            const std::complex<double> e1 = std::polar(1.0, -w);
            const std::complex<double> e2 = std::polar(1.0, -2 * w);
            std::complex<double> h = filter.gain;
            for (const BiquadSection& s : filter.sections)
                h *= (s.b0 + s.b1 * e1 + s.b2 * e2) / (1.0 + s.a1 * e1 + s.a2 * e2);
            return std::abs(h);
        };
        // The bilinear transform bends the frequency axis, so the peak lies at the geometric mean
        // of the edges' tangents and not exactly at 2000 Hz.
        const double w0 = 2 * std::atan(std::sqrt(std::tan(lower / 2) * std::tan(upper / 2)));
        EXPECT_NEAR(magnitude_at(w0), 1.0, 1e-9);
        // Half the power at each edge: 10 * log10(0.5) = -3.0103 dB.
        EXPECT_NEAR(20 * std::log10(magnitude_at(lower)), -3.0103, 1e-3);
        EXPECT_NEAR(20 * std::log10(magnitude_at(upper)), -3.0103, 1e-3);
    }
}

// For so large a pole the results are compared exactly, so they must be the limit values
// themselves and not a rounded quotient close to them.
TEST(ButterworthDesign, PoleAtInfinityMapsToTheBandEdges) {
    const BandpassPoles poles = bandpass_pole_pair({2e10, 0.0}, 0.98, 66.0, 66.0 * 66.0, 2 * 0.99 * 66.0);
    EXPECT_EQ(poles.z1, std::complex<double>(-1.0, 0.0));
    EXPECT_EQ(poles.z2, std::complex<double>(1.0, 0.0));
    EXPECT_EQ(poles.zero1, -1.0);
    EXPECT_EQ(poles.zero2, 1.0);
}

}  // namespace
}  // namespace tarvo::audio
