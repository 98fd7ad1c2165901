// Time of one frame's prediction with the default 900 s window and full
// 450-value histories, both weightings crossing (the most work a frame does:
// 11 window levels per weighting). It runs once a second on the main thread
// under the session manager's lock, so it should stay far below a millisecond.
#include <benchmark/benchmark.h>

#include <random>

#include "src/session/prediction.hpp"

namespace {

using namespace tarvo;

void BM_PredictFrame(benchmark::State& state) {
    std::mt19937 generator(7);
    std::uniform_real_distribution<double> level(85.0, 100.0);
    session::LevelHistory a_history;
    session::LevelHistory c_history;
    for (int i = 0; i < 450; ++i) {
        a_history.push_back(level(generator));
        c_history.push_back(level(generator) + 10.0);
    }
    records::AnalysisResult frame;
    frame.db_a = 95.0;
    frame.secondary_db_a = 105.0;
    frame.db_c = 112.0;
    frame.secondary_db_c = 100.0;
    const records::LimitSettings limits{100.0, 110.0, {}};
    for (auto _ : state) {
        auto p = session::predict_time_to_limits(frame, limits, 900.0, a_history, c_history);
        p.db_a_rising = session::level_rising(a_history);
        p.db_c_rising = session::level_rising(c_history);
        benchmark::DoNotOptimize(p);
    }
}
BENCHMARK(BM_PredictFrame)->Unit(benchmark::kMicrosecond);

}  // namespace
