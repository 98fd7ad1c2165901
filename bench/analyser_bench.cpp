// Seconds of 48 kHz audio the level analyser handles per CPU second on one
// thread, with the three integrations the capture stream runs after every
// block. x_real_time is the figure to read; it must stay well above 1 for the
// audio callback to keep up. scripts/bench.sh sets it beside a peer that runs
// the same bank with a common signal-processing library; the goal is at least
// 5 times the peer, also on a processor without AVX-512 (lane width 4).
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

#include "src/audio/band_lanes.hpp"
#include "src/audio/octave_bands.hpp"

namespace {

using namespace tarvo;

constexpr double sample_rate = 48000.0;
constexpr std::size_t block_size = 48000;
// The default integration durations of the configuration.
constexpr std::size_t global_integration = 900;
constexpr std::size_t per_band_integration = 10;
constexpr std::size_t secondary_integration = 10;

std::vector<float> loud_block(unsigned seed) {
    std::mt19937 generator(seed);
    std::normal_distribution<float> noise(0.0f, 0.1f);
    std::vector<float> block(block_size);
    for (std::size_t n = 0; n < block_size; ++n) {
        const double t = static_cast<double>(n) / sample_rate;
        block[n] = static_cast<float>(0.4 * std::sin(2 * 3.141592653589793 * 63.0 * t) +
                                      0.3 * std::sin(2 * 3.141592653589793 * 1000.0 * t)) +
                   noise(generator);
    }
    return block;
}

constexpr const char* stamp = "2026-01-01T00:00:00+00:00";

// A calibrated analyser whose ring already holds a full global integration,
// so each integration averages as many frames as in steady operation. The
// earlier frames are short blocks: only their number matters here.
audio::Analyzer running_analyzer(const std::vector<float>& first_block) {
    audio::Analyzer analyzer(sample_rate);
    analyzer.set_calibration_factor(1.0e5);
    const std::span<const float> head = std::span<const float>(first_block).first(480);
    while (analyzer.frames().size() + 1 < global_integration) analyzer.analyze_block(head, stamp);
    analyzer.analyze_block(first_block, stamp);
    return analyzer;
}

// What the capture stream does once per second of audio.
void analyse_one_second(audio::Analyzer& analyzer, const std::vector<float>& block) {
    benchmark::DoNotOptimize(analyzer.analyze_block(block, stamp));
    benchmark::DoNotOptimize(analyzer.integrate_levels(global_integration));
    benchmark::DoNotOptimize(analyzer.integrate_levels(per_band_integration));
    benchmark::DoNotOptimize(analyzer.integrate_levels(secondary_integration));
}

// Keeps the analyser to the width given as the benchmark's argument (0: the
// widest the processor has) for as long as it lives; false when the
// processor lacks that width.
struct LaneWidthCap {
    explicit LaneWidthCap(benchmark::State& state) : width(static_cast<unsigned>(state.range(0))) {
        if (width > audio::widest_lane_width()) {
            state.SkipWithError("this processor lacks that vector width");
            return;
        }
        audio::cap_lane_width(width);
        available = true;
    }
    ~LaneWidthCap() { audio::cap_lane_width(0); }
    unsigned width;
    bool available = false;
};

void report(benchmark::State& state, unsigned lane_width) {
    state.counters["x_real_time"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * block_size / sample_rate, benchmark::Counter::kIsRate);
    state.counters["lane_width"] = lane_width;
}

// The argument is the lane width: 0 for the widest this processor has, 4 for
// what a processor with AVX2 but without AVX-512 runs.
void BM_AnalyserLoudSignal(benchmark::State& state) {
    const LaneWidthCap cap(state);
    if (!cap.available) return;
    const std::vector<std::vector<float>> blocks = {loud_block(1), loud_block(2), loud_block(3)};
    audio::Analyzer analyzer = running_analyzer(blocks[0]);
    std::size_t next = 0;
    for (auto _ : state) {
        analyse_one_second(analyzer, blocks[next]);
        next = (next + 1) % blocks.size();
    }
    report(state, audio::analyser_lane_width());
}
BENCHMARK(BM_AnalyserLoudSignal)->Arg(0)->Arg(4)->Unit(benchmark::kMillisecond);

// After a loud second the filter states decay through the subnormal range
// and, with exact digital silence, keep cycling there. The analysis must not
// slow down for it, nor flush the states (that would change later results).
void BM_AnalyserLoudThenSilence(benchmark::State& state) {
    const LaneWidthCap cap(state);
    if (!cap.available) return;
    const std::vector<float> loud = loud_block(4);
    const std::vector<float> silence(block_size, 0.0f);
    audio::Analyzer analyzer = running_analyzer(loud);
    analyse_one_second(analyzer, loud);
    for (int second = 0; second < 20; ++second) analyse_one_second(analyzer, silence);
    for (auto _ : state) analyse_one_second(analyzer, silence);
    report(state, audio::analyser_lane_width());
}
BENCHMARK(BM_AnalyserLoudThenSilence)->Arg(0)->Arg(4)->Unit(benchmark::kMillisecond);

// The band filters alone at each vector width, to see what a processor
// without the widest registers would reach.
void BM_BandFiltersByLaneWidth(benchmark::State& state) {
    const unsigned width = static_cast<unsigned>(state.range(0));
    if (width > audio::widest_lane_width()) {
        state.SkipWithError("this processor lacks that vector width");
        return;
    }
    const std::vector<float> block = loud_block(6);
    audio::OctaveBandFilterBank bank = audio::new_octave_band_filter_bank(sample_rate);
    std::vector<double> energies(audio::band_count);
    for (auto _ : state) {
        audio::run_bands_side_by_side(bank.filters, block, energies, width);
        benchmark::DoNotOptimize(energies.data());
    }
    report(state, width);
}
BENCHMARK(BM_BandFiltersByLaneWidth)->Arg(2)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond);

// The plain band-by-band cascade, for comparison with the side-by-side path.
void BM_PlainCascadeLoudSignal(benchmark::State& state) {
    const std::vector<float> block = loud_block(5);
    audio::OctaveBandFilterBank bank = audio::new_octave_band_filter_bank(sample_rate);
    for (auto _ : state) {
        for (audio::BandFilter& filter : bank.filters)
            benchmark::DoNotOptimize(audio::cascade_band_energy(filter, block));
    }
    report(state, 1);
}
BENCHMARK(BM_PlainCascadeLoudSignal)->Unit(benchmark::kMillisecond);

}  // namespace
