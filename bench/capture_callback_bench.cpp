// Seconds of audio the capture stream's data callback handles per CPU second
// on its own thread: conversion, the recording writer's hand-off under the
// session manager's lock, the down-mix, the one-second blocks with their
// analysis and three integrations, and the "analysis" payload. x_real_time
// must stay well above 1 for the callback to keep up with the device. The
// longest single callback, in the thread's processor time, of a stream's first
// second and of a 10-s stall of the sound server followed by its backlog at
// once, is longest_callback_ms.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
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

// A capture context as a stream's start makes it: the integration times the
// page sets, a calibrated analyser of its own, its events going nowhere.
std::unique_ptr<audio::CaptureContext> capture_context(const std::shared_ptr<host::StateRegistry>& states,
                                                       const std::shared_ptr<audio::StreamCells>& cells,
                                                       std::shared_ptr<audio::CaptureSink> sink) {
    cells->global_integration = 900;
    cells->per_band_integration = 10;
    cells->secondary_integration = 10;
    const std::uint64_t generation = cells->flags.begin();
    audio::Analyzer analyzer(sample_rate);
    analyzer.set_calibration_factor(1.0e5);
    return std::make_unique<audio::CaptureContext>(
        audio::StreamLink(host::AppHandle(states, [](host::Emission) {}), std::move(sink), cells, generation),
        std::make_shared<Managed<audio::Analyzer>>(std::move(analyzer)), channels, sample_rate);
}

void BM_CaptureCallbackStereoI16(benchmark::State& state) {
    auto states = std::make_shared<host::StateRegistry>();
    auto cells = std::make_shared<audio::StreamCells>();
    auto context_owned =
        capture_context(states, cells, session::session_sink(std::make_shared<commands::SessionManagerState>()));
    audio::CaptureContext& context = *context_owned;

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

// A stream as the capture thread starts it: a new analyser, a session sink
// told the stream's format, and a context of its own.
struct FreshStream {
    std::shared_ptr<host::StateRegistry> states = std::make_shared<host::StateRegistry>();
    std::shared_ptr<audio::StreamCells> cells = std::make_shared<audio::StreamCells>();
    std::shared_ptr<audio::CaptureSink> sink = session::session_sink(std::make_shared<commands::SessionManagerState>());
    std::unique_ptr<audio::CaptureContext> context;

    FreshStream() {
        sink->stream_format(sample_rate, channels);
        context = capture_context(states, cells, sink);
    }
    void feed(const std::vector<std::int16_t>& signal, std::size_t& offset) {
        const std::size_t per_buffer = buffer_frames * channels;
        audio::input_data_callback_i16(*context, std::span<const std::int16_t>(signal.data() + offset, per_buffer));
        offset = (offset + per_buffer) % signal.size();
    }
    double longest_ms() const {
        return std::chrono::duration<double, std::milli>(context->longest_callback_cpu).count();
    }
};

// The first second of a stream, up to and including its first analysis.
void BM_FirstSecondOfAStream(benchmark::State& state) {
    const std::vector<std::int16_t> signal = stereo_signal();
    double longest = 0.0;
    for (auto _ : state) {
        state.PauseTiming();
        auto stream = std::make_unique<FreshStream>();
        state.ResumeTiming();
        std::size_t offset = 0;
        for (std::size_t b = 0; b <= sample_rate / buffer_frames; ++b) stream->feed(signal, offset);
        state.PauseTiming();
        longest = std::max(longest, stream->longest_ms());
        stream.reset();
        state.ResumeTiming();
    }
    state.counters["longest_callback_ms"] = longest;
}
BENCHMARK(BM_FirstSecondOfAStream)->Iterations(20);

// Ten seconds without a buffer, then their backlog all at once and the live
// sound after it: the held buffers, their judgement and the burst of seconds.
void BM_StallWithItsBacklog(benchmark::State& state) {
    const std::vector<std::int16_t> signal = stereo_signal();
    double longest = 0.0;
    for (auto _ : state) {
        state.PauseTiming();
        FreshStream stream;
        auto now = std::make_shared<std::chrono::steady_clock::time_point>();
        const auto wall = std::chrono::system_clock::now();
        stream.context->read_clocks = [now, wall] {
            return audio::ClockReading{
                *now, wall + std::chrono::duration_cast<std::chrono::system_clock::duration>(now->time_since_epoch())};
        };
        std::size_t offset = 0;
        const std::size_t a_second = sample_rate / buffer_frames;
        for (std::size_t b = 0; b < 3 * a_second; ++b) {
            *now += std::chrono::milliseconds(10);
            stream.feed(signal, offset);
        }
        stream.context->longest_callback_cpu = {};
        state.ResumeTiming();
        *now += std::chrono::seconds(10);
        for (std::size_t b = 0; b < 10 * a_second; ++b) stream.feed(signal, offset);
        for (std::size_t b = 0; b < 2 * a_second; ++b) {
            *now += std::chrono::milliseconds(10);
            stream.feed(signal, offset);
        }
        state.PauseTiming();
        longest = std::max(longest, stream.longest_ms());
        state.ResumeTiming();
    }
    state.counters["longest_callback_ms"] = longest;
}
BENCHMARK(BM_StallWithItsBacklog)->Iterations(5);

}  // namespace
