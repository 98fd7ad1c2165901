// Seconds of audio the capture stream's data callback handles per CPU second
// on its own thread: conversion, the recording writer's hand-off under the
// session manager's lock, the down-mix, the one-second blocks with their
// analysis and three integrations, and the "analysis" payload. x_real_time
// must stay well above 1 for the callback to keep up with the device.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "src/audio/capture_callback.hpp"
#include "src/commands/states.hpp"
#include "src/session/session_sink.hpp"

namespace {

using namespace tarvo;

constexpr std::uint32_t sample_rate = 48000;
constexpr std::uint16_t channels = 2;
constexpr std::size_t buffer_frames = 480;  // 10 ms, as most sound servers deliver

// Ten seconds of a stereo tone with noise, in 16-bit samples.
std::vector<std::int16_t> stereo_signal() {
    std::vector<std::int16_t> samples(static_cast<std::size_t>(sample_rate) * 10 * channels);
    std::uint32_t noise = 1;
    for (std::size_t i = 0; i < samples.size(); ++i) {
        noise = noise * 1664525u + 1013904223u;
        const double t = static_cast<double>(i / channels) / sample_rate;
        const double value = 0.3 * std::sin(2 * 3.141592653589793 * 1000.0 * t) + ((noise >> 16) / 65536.0 - 0.5) * 0.1;
        samples[i] = static_cast<std::int16_t>(std::lround(value * 32767.0));
    }
    return samples;
}

void BM_CaptureCallbackStereoI16(benchmark::State& state) {
    auto states = std::make_shared<host::StateRegistry>();
    auto cells = std::make_shared<audio::StreamCells>();
    cells->global_integration = 900;
    cells->per_band_integration = 10;
    cells->secondary_integration = 10;
    const std::uint64_t generation = cells->flags.begin();
    audio::Analyzer analyzer(sample_rate);
    analyzer.set_calibration_factor(1.0e5);
    audio::CaptureContext context(
        audio::StreamLink(host::AppHandle(states, [](host::Emission) {}),
                          session::session_sink(std::make_shared<commands::SessionManagerState>()), cells, generation),
        std::make_shared<Managed<audio::Analyzer>>(std::move(analyzer)), channels, sample_rate);

    const std::vector<std::int16_t> signal = stereo_signal();
    const std::size_t per_buffer = buffer_frames * channels;
    std::size_t offset = 0;
    for (auto _ : state) {
        audio::input_data_callback_i16(context, std::span<const std::int16_t>(signal.data() + offset, per_buffer));
        offset = (offset + per_buffer) % signal.size();
    }
    state.counters["x_real_time"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * buffer_frames / sample_rate, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_CaptureCallbackStereoI16)->MinTime(3.0);

}  // namespace
