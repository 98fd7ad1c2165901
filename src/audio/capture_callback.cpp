#include "src/audio/capture_callback.hpp"

#include <time.h>

#include <algorithm>

#include "platform/sys/log.hpp"
#include "platform/sys/rfc3339.hpp"
#include "src/audio/analyser_warnings.hpp"
#include "src/audio/downmix.hpp"
#include "src/audio/stream_events.hpp"

namespace tarvo::audio {

CaptureContext::CaptureContext(StreamLink link, AnalyzerHandle analyzer, std::uint16_t channels,
                               std::uint32_t sample_rate)
    : link(std::move(link)),
      analyzer(std::move(analyzer)),
      channels(channels),
      sample_rate(sample_rate),
      block_size(sample_rate),
      clock(sample_rate) {
    // Made once: buffers held after a gap fill the analysis buffer up to its
    // room, and a buffer larger than a second is taken in pieces.
    analysis_buffer.reserve(block_size * analysis_room_seconds);
    converted.reserve(block_size * std::max<std::uint16_t>(1, channels));
    stamp_text.reserve(stamp_room);
    result.timestamp.reserve(stamp_room);
}

// The stream ends with its data callback. The first block with samples taken
// as silence was reported as it came; the total tells how long it went on.
CaptureContext::~CaptureContext() {
    if (longest_callback > std::chrono::steady_clock::duration::zero()) {
        auto millis = [](auto d) {
            const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(d).count();
            return std::to_string(micros / 1000) + "." + std::to_string(micros % 1000 / 100) + " ms";
        };
        log::out("Audio stream ended; its longest data callback took " + millis(longest_callback) + " (" +
                 millis(longest_callback_cpu) + " of processor time)");
    }
    if (!analyzer) return;
    auto locked = analyzer->lock_unless_poisoned();
    if (!locked || (*locked)->non_finite_samples() == 0) return;
    log::err("Warning: " + std::to_string((*locked)->non_finite_samples()) +
             " input samples that were not finite numbers were analysed as silence in this stream");
}

namespace {

std::chrono::nanoseconds thread_cpu_time() {
    timespec t{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec);
}

}  // namespace

ClockReading read_system_clocks() {
    // The monotonic clock first: a pause between the readings can then only
    // make a capture seem earlier, never later, than it was.
    const auto now = std::chrono::steady_clock::now();
    return {now, std::chrono::system_clock::now()};
}

namespace {

void analyse_complete_blocks(CaptureContext& c) {
    const auto block = static_cast<std::size_t>(c.block_size);
    StreamCells& cells = c.link.cells();
    while (block > 0 && c.analysis_buffer.size() >= block) {
        const auto stamp = c.clock.wall_time_of(c.analysis_first_frame);
        std::string& timestamp = c.stamp_text;
        format_rfc3339_utc_into(timestamp, stamp);

        records::AnalysisResult& result = c.result;
        {
            auto analyzer = c.analyzer->lock();
            const std::uint64_t non_finite_before = analyzer->non_finite_samples();
            const AnalysisFrame& frame =
                analyzer->analyze_block(std::span<const float>(c.analysis_buffer.data(), block), timestamp);
            log_first_non_finite_block(*analyzer, non_finite_before);
            // The result carries the frame's timestamp; the integrations have none.
            IntegratedLevels global = analyzer->integrate_levels(cells.global_integration.load());
            IntegratedLevels per_band = analyzer->integrate_levels(cells.per_band_integration.load());
            IntegratedLevels secondary = analyzer->integrate_levels(cells.secondary_integration.load());
            fill_analysis_result(result, frame, global, per_band, secondary);
        }
        c.analysis_buffer.erase(c.analysis_buffer.begin(),
                                c.analysis_buffer.begin() + static_cast<std::ptrdiff_t>(block));
        c.analysis_first_frame += c.block_size;
        cells.set_heard_until(stamp + std::chrono::seconds(1));
        // Handed to the session's thread in capture order, so no row depends
        // on the page; the session sends it on once it is recorded.
        c.link.analysed(result);
    }
}

// Appends one down-mixed buffer.
void append_for_analysis(CaptureContext& c) {
    if (c.channels <= 1)
        c.analysis_buffer.insert(c.analysis_buffer.end(), c.converted.begin(), c.converted.end());
    else
        append_downmix(c.converted, c.channels, c.analysis_buffer);
}

// Drops the analysis samples before `frame`: they make no whole block.
void drop_unfinished_block(CaptureContext& c, std::uint64_t frame) {
    const std::uint64_t before = frame > c.analysis_first_frame ? frame - c.analysis_first_frame : 0;
    c.analysis_buffer.erase(c.analysis_buffer.begin(),
                            c.analysis_buffer.begin() +
                                static_cast<std::ptrdiff_t>(std::min<std::uint64_t>(before, c.analysis_buffer.size())));
    c.analysis_first_frame = std::max(c.analysis_first_frame, frame);
}

// The input lost from where it was last heard, and heard again from `frame`:
// the unfinished block before it is dropped (its samples lie inside the
// interruption).
void interrupt_until(CaptureContext& c, std::uint64_t frame) {
    StreamCells& cells = c.link.cells();
    drop_unfinished_block(c, frame);
    if (cells.flags.valid()) c.link.report_lost("no_samples");
    const auto heard_from = c.clock.wall_time_of(frame);
    cells.set_heard_until(heard_from);
    c.link.report_validity(true, "connected", heard_from);
}

// Places the buffer on the capture clock and reports the input's state. A
// buffer that came late is not judged until the ones after it show whether
// samples were lost; input that comes back whole was interrupted for no time.
void follow_input(CaptureContext& c, std::uint64_t frames,
                  std::optional<std::chrono::steady_clock::time_point> captured) {
    StreamCells& cells = c.link.cells();
    const ClockReading clocks = c.read_clocks();
    const std::uint64_t first = c.clock.frames();
    const auto placement = c.clock.place(frames, captured.value_or(clocks.now - c.clock.duration_of(frames)),
                                         clocks.now, clocks.wall_now, c.not_before);
    switch (placement) {
        case CaptureClock::Placement::first:
            c.analysis_first_frame = first;
            cells.set_heard_until(c.clock.wall_time_of(first));
            if (!cells.flags.valid()) c.link.report_validity(true, "connected", cells.heard_until());
            break;
        case CaptureClock::Placement::gap:
            interrupt_until(c, c.clock.gap_frame());
            break;
        case CaptureClock::Placement::held:
            break;
        case CaptureClock::Placement::continuous:
        case CaptureClock::Placement::caught_up:
            if (!cells.flags.valid()) c.link.report_validity(true, "connected", cells.heard_until());
            break;
    }
}

}  // namespace

void input_missing(CaptureContext& c, std::uint64_t frames) {
    // Before the first buffer nothing was heard that could be interrupted.
    if (!c.link.running() || frames == 0 || !c.clock.anchored()) return;
    c.link.cells().touch_last_data();
    // Buffers held until now came whole: their seconds are analysed before
    // the hole, and only the unfinished one goes with it.
    const bool held = c.clock.holding();
    c.clock.skip(frames);
    if (held) analyse_complete_blocks(c);
    interrupt_until(c, c.clock.frames());
}

namespace {

// Everything after the conversion; `c.converted` holds the buffer at full scale.
void process_converted(CaptureContext& c, std::optional<std::chrono::steady_clock::time_point> captured) {
    const std::uint64_t frames = c.converted.size() / std::max<std::uint16_t>(1, c.channels);
    follow_input(c, frames, captured);
    c.link.samples(c.converted);
    // Held buffers that would outgrow the analysis buffer's room are judged
    // now, as their settling would judge them.
    if (c.clock.holding() && c.analysis_buffer.size() + frames > c.analysis_buffer.capacity()) {
        c.clock.settle_held();
        interrupt_until(c, c.clock.gap_frame());
        analyse_complete_blocks(c);
    }
    append_for_analysis(c);
    // Held samples wait until it shows when they were heard.
    if (!c.clock.holding()) analyse_complete_blocks(c);
}

// Steps shared by every member: the buffer counts only while the stream runs,
// and the first one after a gap reports the input back.
template <class T, class Convert>
void handle_buffer(CaptureContext& c, std::span<const T> samples,
                   std::optional<std::chrono::steady_clock::time_point> captured, Convert convert) {
    if (!c.link.running()) return;
    const auto began = std::chrono::steady_clock::now();
    const auto cpu_began = thread_cpu_time();
    c.link.cells().touch_last_data();
    const std::size_t channels = std::max<std::uint16_t>(1, c.channels);
    const std::size_t room = c.converted.capacity() / channels * channels;
    if (samples.size() <= room) {
        c.converted.resize(samples.size());
        for (std::size_t i = 0; i < samples.size(); ++i) c.converted[i] = convert(samples[i]);
        process_converted(c, captured);
    } else {
        // A sound server's backlog in one piece: taken a second at a time,
        // each piece heard where it lies in the buffer.
        const auto first = captured.value_or(c.read_clocks().now - c.clock.duration_of(samples.size() / channels));
        for (std::size_t at = 0; at < samples.size(); at += room) {
            const std::size_t n = std::min(room, samples.size() - at);
            c.converted.resize(n);
            for (std::size_t i = 0; i < n; ++i) c.converted[i] = convert(samples[at + i]);
            process_converted(c, first + c.clock.duration_of(at / channels));
            if (!c.link.running()) break;
        }
    }
    c.longest_callback = std::max(c.longest_callback, std::chrono::steady_clock::now() - began);
    c.longest_callback_cpu = std::max(c.longest_callback_cpu, thread_cpu_time() - cpu_began);
}

constexpr float two_to_minus_15 = 1.0f / 32768.0f;

}  // namespace

void input_data_callback_i16(CaptureContext& context, std::span<const std::int16_t> samples,
                             std::optional<std::chrono::steady_clock::time_point> captured) {
    handle_buffer(context, samples, captured, [](std::int16_t x) { return static_cast<float>(x) * two_to_minus_15; });
}

void input_data_callback_u16(CaptureContext& context, std::span<const std::uint16_t> samples,
                             std::optional<std::chrono::steady_clock::time_point> captured) {
    handle_buffer(context, samples, captured,
                  [](std::uint16_t x) { return static_cast<float>(static_cast<int>(x) - 32768) * two_to_minus_15; });
}

void input_data_callback_f32(CaptureContext& context, std::span<const float> samples,
                             std::optional<std::chrono::steady_clock::time_point> captured) {
    handle_buffer(context, samples, captured, [](float x) { return x; });
}

std::optional<audio::DataCallback> data_callback_for(audio::SampleFormat format,
                                                     std::shared_ptr<CaptureContext> context) {
    using audio::InputBuffer;
    const std::uint16_t channels = std::max<std::uint16_t>(1, context->channels);
    switch (format) {
        case audio::SampleFormat::I16:
            return [context, channels](const InputBuffer& b) {
                if (b.missing()) return input_missing(*context, b.size() / channels);
                input_data_callback_i16(*context, b.as<std::int16_t>(), b.captured_at());
            };
        case audio::SampleFormat::U16:
            return [context, channels](const InputBuffer& b) {
                if (b.missing()) return input_missing(*context, b.size() / channels);
                input_data_callback_u16(*context, b.as<std::uint16_t>(), b.captured_at());
            };
        case audio::SampleFormat::F32:
            return [context, channels](const InputBuffer& b) {
                if (b.missing()) return input_missing(*context, b.size() / channels);
                input_data_callback_f32(*context, b.as<float>(), b.captured_at());
            };
        default:
            return std::nullopt;
    }
}

}  // namespace tarvo::audio
