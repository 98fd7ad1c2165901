// The data callbacks of the capture stream: every buffer is converted to full
// scale 1.0, handed to the capture sink (the recording writer), down-mixed to
// one channel and cut into one-second blocks, each stamped with the wall-clock
// time its first sample was heard, analysed, handed to the capture sink (the
// session, which processes and records it) and sent to the page as
// "analysis". Samples that never came (a gap in the input, a hole the layer
// reports) leave a gap in the stamps and are reported as an interruption of
// the input; samples that came late but whole leave none. They run on the
// audio-device layer's callback thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/audio/audio_host.hpp"
#include "src/audio/capture_clock.hpp"
#include "src/audio/stream.hpp"
#include "src/audio/stream_link.hpp"

namespace tarvo::audio {

// The monotonic and the wall clock, read one after the other.
struct ClockReading {
    std::chrono::steady_clock::time_point now;
    std::chrono::system_clock::time_point wall_now;
};
ClockReading read_system_clocks();

// Seconds of down-mixed samples the analysis buffer has room for: buffers
// held after a gap until it shows whether samples were lost. A sound server
// keeps about 11 s for a client held still; a backlog past the room is
// judged before it has caught up, and taken for lost.
inline constexpr std::uint64_t analysis_room_seconds = 12;

// Owned by the data callback of one stream; only its callback thread touches it.
struct CaptureContext {
    CaptureContext(StreamLink link, AnalyzerHandle analyzer, std::uint16_t channels, std::uint32_t sample_rate);
    // Reports how many samples of the stream were analysed as silence, if any.
    ~CaptureContext();
    CaptureContext(const CaptureContext&) = delete;
    CaptureContext& operator=(const CaptureContext&) = delete;

    StreamLink link;
    AnalyzerHandle analyzer;
    std::uint16_t channels;
    std::uint64_t sample_rate;
    std::uint64_t block_size;  // one second of one channel
    // When each sample was heard; a block is stamped with its first sample's time.
    CaptureClock clock;
    std::function<ClockReading()> read_clocks = read_system_clocks;  // tests set the clocks
    // A stream that takes over from a failed one of the same capture starts
    // no earlier than that one's analysed seconds ended (a clock set back
    // meanwhile would make them overlap).
    std::chrono::system_clock::time_point not_before = std::chrono::system_clock::time_point::min();
    std::vector<float> analysis_buffer;      // down-mixed samples not yet analysed
    std::uint64_t analysis_first_frame = 0;  // the frame of analysis_buffer's first sample
    std::vector<float> converted;            // the current buffer at full scale 1.0
    // The second being handed over and its stamp's text, reused: the
    // callback allocates nothing once its buffers have their working size.
    std::string stamp_text;
    records::AnalysisResult result;
    // The longest a buffer kept the callback, told when the stream ends: on
    // the clock, and on the thread's own processor time (a busy machine
    // stretches the first, not the second).
    std::chrono::steady_clock::duration longest_callback{};
    std::chrono::nanoseconds longest_callback_cpu{};
};

// One member per sample format; they differ only in the conversion.
// `captured` is when the buffer's first sample was heard, if the layer knows;
// else the buffer counts as heard just before it arrived.
void input_data_callback_i16(CaptureContext& context, std::span<const std::int16_t> samples,
                             std::optional<std::chrono::steady_clock::time_point> captured = std::nullopt);
void input_data_callback_u16(CaptureContext& context, std::span<const std::uint16_t> samples,
                             std::optional<std::chrono::steady_clock::time_point> captured = std::nullopt);
void input_data_callback_f32(CaptureContext& context, std::span<const float> samples,
                             std::optional<std::chrono::steady_clock::time_point> captured = std::nullopt);

// Frames the layer reports lost (a hole in the stream): the count moves on by
// them and the input counts as lost over them.
void input_missing(CaptureContext& context, std::uint64_t frames);

// The member for `format` bound to `context`; none for a format it does not take.
std::optional<audio::DataCallback> data_callback_for(audio::SampleFormat format,
                                                     std::shared_ptr<CaptureContext> context);

}  // namespace tarvo::audio
