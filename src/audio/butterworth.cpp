/*
 * Designs a band-pass filter in three steps: low-pass prototype poles, their mapping to pairs of
 * digital poles, and second-order sections built from those. The gain is then measured on the
 * finished sections, so it must be computed last. An even order n gives n sections, an odd one n
 * as well, the last of another shape.
 */
#include "src/audio/butterworth.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace tarvo::audio {

namespace {

using Complex = std::complex<double>;

// Prototype poles beyond this magnitude stand for poles at infinity.
constexpr double pole_at_infinity = 10000000000.0;
// Band edges are kept strictly inside (0, pi) so the tangents stay finite.
constexpr double lowest_edge = 1e-8;
// Pi less the same 1e-8.
constexpr double highest_edge = 3.141592643589793;

double squared_magnitude(Complex z) {
    return z.real() * z.real() + z.imag() * z.imag();
}

Complex response_at(const BiquadSection& s, Complex e1, Complex e2) {
    return (s.b0 + s.b1 * e1 + s.b2 * e2) / (1.0 + s.a1 * e1 + s.a2 * e2);
}

}  // namespace

BandpassPoles bandpass_pole_pair(Complex pole, double alpha_sq, double k, double k_sq, double two_alpha_k) {
    if (std::abs(pole) > pole_at_infinity) return {Complex(-1.0, 0.0), Complex(1.0, 0.0)};
    // The pole is first taken to the z plane. The band-pass substitution then makes a quadratic of
    // it, with w the root of its discriminant, and its two solutions are the pair.
    const Complex p = (1.0 + pole) / (1.0 - pole);
    const double t = 4.0 * (1.0 + (alpha_sq - 1.0) * k_sq);
    const double q = 8.0 * ((alpha_sq - 1.0) * k_sq - 1.0);
    const Complex d = t * (p * p) + q * p + t;
    const Complex w = std::sqrt(d);
    const Complex m = 2.0 * (k + 1.0) + 2.0 * (k - 1.0) * p;
    const Complex e = two_alpha_k * (1.0 + p);
    return {(e - w) / m, (e + w) / m};
}

BandFilter design_butterworth_bandpass(double sample_rate, double centre, double bandwidth, unsigned order) {
    const double pi = std::numbers::pi;
    std::vector<Complex> prototype;
    for (unsigned i = 0; i < order / 2; ++i) {
        // Order 6 gives 105, 135 and 165 degrees, all in the stable left half-plane; conjugates
        // are left out.
        const double theta = (2.0 * i + 1.0) * pi / (2.0 * order) + pi / 2.0;
        prototype.emplace_back(std::cos(theta), std::sin(theta));
    }
    if (order % 2 == 1) prototype.emplace_back(-1.0, 0.0);

    const double wb = 2.0 * pi * bandwidth / sample_rate;
    const double wl = 2.0 * pi * centre / sample_rate - wb / 2.0;
    const double lower = std::max(lowest_edge, wl);
    const double upper = std::min(highest_edge, wl + wb);

    const double alpha = std::cos((lower + upper) / 2.0) / std::cos((upper - lower) / 2.0);
    const double k = 1.0 / std::tan((upper - lower) / 2.0);
    const double alpha_sq = alpha * alpha;
    const double k_sq = k * k;
    const double two_alpha_k = 2.0 * alpha * k;

    BandFilter filter;
    for (unsigned i = 0; i < order / 2; ++i) {
        const BandpassPoles pair = bandpass_pole_pair(prototype[i], alpha_sq, k, k_sq, two_alpha_k);
        // A section joins a pole with its conjugate: 0.6 + 0.6i gives a1 = -1.2 and a2 = 0.72. The
        // vector path accepts only b0 = b2 = 1, so scaling belongs in the gain.
        filter.sections.push_back(BiquadSection{1.0, 2.0, 1.0, -2.0 * pair.z1.real(), squared_magnitude(pair.z1)});
        filter.sections.push_back(BiquadSection{1.0, -2.0, 1.0, -2.0 * pair.z2.real(), squared_magnitude(pair.z2)});
    }
    if (order % 2 == 1) {
        const BandpassPoles pair = bandpass_pole_pair(prototype.back(), alpha_sq, k, k_sq, two_alpha_k);
        const Complex z1 = pair.z1;
        const Complex z2 = pair.z2;
        // The real prototype pole has no conjugate, so its two band-pass poles share one section,
        // with zeros at 1 and -1.
        filter.sections.push_back(
            BiquadSection{1.0, 0.0, -1.0, -(z1.real() + z2.real()), z1.real() * z2.real() - z1.imag() * z2.imag()});
    }

    // Normalise to unity gain at the geometric centre of the warped band edges.
    const double w0 = 2.0 * std::atan(std::sqrt(std::tan(lower / 2.0) * std::tan(upper / 2.0)));
    // e1 and e2 stand for one and two samples of delay at that frequency.
    const Complex e1 = std::polar(1.0, -w0);
    const Complex e2 = std::polar(1.0, -2.0 * w0);
    Complex response(1.0, 0.0);
    for (const BiquadSection& s : filter.sections) response *= response_at(s, e1, e2);
    filter.gain = 1.0 / std::abs(response);

    filter.state1.assign(filter.sections.size(), 0.0);
    filter.state2.assign(filter.sections.size(), 0.0);
    return filter;
}

}  // namespace tarvo::audio
