// The data callbacks of the capture stream: every buffer is converted to full
// scale 1.0, handed to the capture sink (the recording writer), down-mixed to
// one channel and cut into one-second blocks, each stamped with the wall-clock
// time its first sample was heard, analysed, handed to the capture sink (the
// session, which processes and records it) and sent to the page as
// "analysis". Samples that never came (a gap in the input) leave a gap in the
// stamps and are reported as an interruption of the input. They run on the
// audio-device layer's callback thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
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
    std::vector<float> analysis_buffer;  // down-mixed samples not yet analysed
    // The stamps of the blocks begun in analysis_buffer, oldest first.
    std::deque<std::chrono::system_clock::time_point> block_stamps;
    std::vector<float> converted;  // the current buffer at full scale 1.0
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

// The member for `format` bound to `context`; none for a format it does not take.
std::optional<audio::DataCallback> data_callback_for(audio::SampleFormat format,
                                                     std::shared_ptr<CaptureContext> context);

}  // namespace tarvo::audio
