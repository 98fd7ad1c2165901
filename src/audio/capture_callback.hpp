// The data callbacks of the capture stream: every buffer is converted to full
// scale 1.0, handed to the session manager's recording writer, down-mixed to
// one channel and cut into one-second blocks, each analysed and sent to the
// page as "analysis". They run on the audio-device layer's callback thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/audio/audio_host.hpp"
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
    // Origin of the block timestamps: taken just before the device stream is built.
    std::chrono::steady_clock::time_point start_instant = std::chrono::steady_clock::now();
    std::uint64_t analysed_samples = 0;  // always a multiple of block_size
    std::vector<float> analysis_buffer;  // down-mixed samples not yet analysed
    std::vector<float> converted;        // the current buffer at full scale 1.0
};

// One member per sample format; they differ only in the conversion.
void input_data_callback_i16(CaptureContext& context, std::span<const std::int16_t> samples);
void input_data_callback_u16(CaptureContext& context, std::span<const std::uint16_t> samples);
void input_data_callback_f32(CaptureContext& context, std::span<const float> samples);

// The member for `format` bound to `context`; none for a format it does not take.
std::optional<audio::DataCallback> data_callback_for(audio::SampleFormat format,
                                                     std::shared_ptr<CaptureContext> context);

// The wall-clock time of a block that began at `block_instant` on the
// monotonic clock: never later than `wall_now`.
std::string block_timestamp(std::chrono::steady_clock::time_point block_instant,
                            std::chrono::steady_clock::time_point now,
                            std::chrono::system_clock::time_point wall_now);

}  // namespace tarvo::audio
