#include "src/session/prediction.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace tarvo::session {

namespace {

double energy(double level_db) {
    return std::pow(10.0, level_db / 10.0);
}

// ceil(log2(T)) bisection steps, kept within 0..2^32-1 before the conversion
// (a window below one second gives none).
std::uint64_t bisection_steps(double window_secs) {
    const double steps = std::ceil(std::log2(window_secs));
    if (!(steps > 0.0)) return 0;
    return static_cast<std::uint64_t>(std::min(steps, 4294967295.0));
}

}  // namespace

std::optional<double> time_to_limit(double level, const LevelHistory& history, double short_term, double limit,
                                    double window_secs) {
    if (!std::isfinite(level) || !std::isfinite(short_term) || !std::isfinite(limit)) return std::nullopt;
    // A window of no length has no level (the level divides by it), and an
    // endless one no finite crossing.
    const double T = window_secs;
    if (!(T > 0.0) || !std::isfinite(T)) return std::nullopt;

    const double per_second = energy(short_term);
    double measured = 0.0;
    for (double y : history) measured += energy(y);
    const double n = static_cast<double>(history.size());
    const double uncovered = std::max(T - n, 0.0);
    // Energy per second of the window's seconds older than the history.
    const double older = uncovered > 0.0 ? std::max(energy(level) * T - measured, 0.0) / uncovered : 0.0;

    // Energy of the newest s seconds already measured.
    auto past = [&](double s) {
        if (s >= n) return measured + std::min(s - n, uncovered) * older;
        const auto k = static_cast<std::size_t>(s);
        double sum = 0.0;
        for (std::size_t i = history.size() - k; i < history.size(); ++i) sum += energy(history[i]);
        return sum;
    };
    auto level_after = [&](double t) {
        return 10.0 * std::log10((std::min(t, T) * per_second + past(std::max(T - t, 0.0))) / T);
    };

    const double now = level_after(0.0);
    // A history value that is not a number leaves the window without a level.
    if (std::isnan(now)) return std::nullopt;
    const bool below = now < limit;
    if ((short_term < limit) == below) return std::nullopt;

    double lo = 0.0;
    double hi = T;
    for (std::uint64_t step = bisection_steps(T); step > 0; --step) {
        const double mid = (lo + hi) * 0.5;
        const double at_mid = level_after(mid);
        if (std::isnan(at_mid)) return std::nullopt;
        const bool crossed = below ? at_mid >= limit : at_mid < limit;
        (crossed ? hi : lo) = mid;
    }
    const double result = (lo + hi) * 0.5;
    if (result > 0.0 && std::isfinite(result)) return result;
    return std::nullopt;
}

Prediction predict_time_to_limits(const records::AnalysisResult& frame, const records::LimitSettings& limits,
                                  double window_secs, const LevelHistory& db_a_history,
                                  const LevelHistory& db_c_history) {
    Prediction p;
    if (frame.db_a && frame.secondary_db_a) {
        p.time_to_limit_db_a =
            time_to_limit(*frame.db_a, db_a_history, *frame.secondary_db_a, limits.db_a_limit, window_secs);
    }
    if (frame.db_c && frame.secondary_db_c) {
        p.time_to_limit_db_c =
            time_to_limit(*frame.db_c, db_c_history, *frame.secondary_db_c, limits.db_c_limit, window_secs);
    }
    return p;
}

std::optional<bool> level_rising(const LevelHistory& history) {
    if (history.size() < 11) return std::nullopt;
    const double diff = history.back() - history[history.size() - 11];
    if (!(std::fabs(diff) >= 0.1)) return std::nullopt;  // also when diff is not a number
    return diff > 0.0;
}

std::string serialize_prediction(const Prediction& prediction) {
    return json::to_json(prediction);
}

}  // namespace tarvo::session
