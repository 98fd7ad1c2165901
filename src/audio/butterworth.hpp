// Butterworth band-pass design by the bilinear transform of a low-pass
// prototype, realised as a cascade of direct-form-II biquad sections.
#pragma once

#include <complex>
#include <vector>

namespace tarvo::audio {

// One second-order section; a0 is 1 and not stored.
struct BiquadSection {
    double b0 = 0.0;
    double b1 = 0.0;
    double b2 = 0.0;
    double a1 = 0.0;
    double a2 = 0.0;
};

struct BandFilter {
    std::vector<BiquadSection> sections;  // cascade order
    std::vector<double> state1;           // w[n-1] per section
    std::vector<double> state2;           // w[n-2] per section
    double gain = 1.0;                    // input gain giving unity gain at the centre
};

struct BandpassPoles {
    std::complex<double> z1;
    std::complex<double> z2;
    double zero1 = -1.0;
    double zero2 = 1.0;
};

// Maps one analogue prototype pole to the two digital band-pass poles.
// alpha_sq, k, k_sq and two_alpha_k are the design constants of the band.
BandpassPoles bandpass_pole_pair(std::complex<double> pole, double alpha_sq, double k, double k_sq, double two_alpha_k);

BandFilter design_butterworth_bandpass(double sample_rate, double centre, double bandwidth, unsigned order);

}  // namespace tarvo::audio
