#include "src/audio/capture_callback.hpp"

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
      block_size(sample_rate) {
    analysis_buffer.reserve(block_size);
}

// The stream ends with its data callback. The first block with samples taken
// as silence was reported as it came; the total tells how long it went on.
CaptureContext::~CaptureContext() {
    if (!analyzer) return;
    auto locked = analyzer->lock_unless_poisoned();
    if (!locked || (*locked)->non_finite_samples() == 0) return;
    log::err("Warning: " + std::to_string((*locked)->non_finite_samples()) +
             " input samples that were not finite numbers were analysed as silence in this stream");
}

std::string block_timestamp(std::chrono::steady_clock::time_point block_instant,
                            std::chrono::steady_clock::time_point now,
                            std::chrono::system_clock::time_point wall_now) {
    const auto age = std::max(now - block_instant, std::chrono::steady_clock::duration::zero());
    const auto since_epoch = wall_now.time_since_epoch();
    if (std::chrono::duration_cast<std::chrono::nanoseconds>(age) > since_epoch) return format_rfc3339_utc(wall_now);
    return format_rfc3339_utc(wall_now - std::chrono::duration_cast<std::chrono::system_clock::duration>(age));
}

namespace {

void analyse_complete_blocks(CaptureContext& c) {
    const auto block = static_cast<std::size_t>(c.block_size);
    StreamCells& cells = c.link.cells();
    while (block > 0 && c.analysis_buffer.size() >= block) {
        const std::uint64_t first = c.analysed_samples;
        c.analysed_samples += c.block_size;
        const auto offset = std::chrono::duration<double>(static_cast<double>(first) / static_cast<double>(c.sample_rate));
        const auto block_instant =
            c.start_instant + std::chrono::duration_cast<std::chrono::steady_clock::duration>(offset);
        // The monotonic clock first: a pause between the two readings can then
        // only make the stamp later, never earlier, than the block's start.
        const auto now = std::chrono::steady_clock::now();
        const std::string timestamp = block_timestamp(block_instant, now, std::chrono::system_clock::now());

        auto analyzer = c.analyzer->lock();
        const std::uint64_t non_finite_before = analyzer->non_finite_samples();
        const AnalysisFrame& frame =
            analyzer->analyze_block(std::span<const float>(c.analysis_buffer.data(), block), timestamp);
        log_first_non_finite_block(*analyzer, non_finite_before);
        c.analysis_buffer.erase(c.analysis_buffer.begin(), c.analysis_buffer.begin() + static_cast<std::ptrdiff_t>(block));
        // The result carries the frame's timestamp; the integrations have none.
        IntegratedLevels global = analyzer->integrate_levels(cells.global_integration.load());
        IntegratedLevels per_band = analyzer->integrate_levels(cells.per_band_integration.load());
        IntegratedLevels secondary = analyzer->integrate_levels(cells.secondary_integration.load());
        if (c.link.is_current()) {
            c.link.emit(event_analysis,
                        serialize_analysis_result(make_analysis_result(frame, global, per_band, secondary)));
        }
    }
}

// Everything after the conversion; `c.converted` holds the buffer at full scale.
void process_converted(CaptureContext& c) {
    c.link.with_session([&](session::SessionManager& manager) {
        for (float sample : c.converted) (void)session::write_session_sample(manager, sample);
    });
    if (c.channels <= 1)
        c.analysis_buffer.insert(c.analysis_buffer.end(), c.converted.begin(), c.converted.end());
    else
        append_downmix(c.converted, c.channels, c.analysis_buffer);
    analyse_complete_blocks(c);
}

// Steps shared by every member: the buffer counts only while the stream runs,
// and the first one after a gap reports the input back.
template <class T, class Convert>
void handle_buffer(CaptureContext& c, std::span<const T> samples, Convert convert) {
    if (!c.link.running()) return;
    c.link.cells().touch_last_data();
    if (!c.link.cells().flags.valid()) c.link.report_validity(true, "connected");
    c.converted.resize(samples.size());
    for (std::size_t i = 0; i < samples.size(); ++i) c.converted[i] = convert(samples[i]);
    process_converted(c);
}

constexpr float two_to_minus_15 = 1.0f / 32768.0f;

}  // namespace

void input_data_callback_i16(CaptureContext& context, std::span<const std::int16_t> samples) {
    handle_buffer(context, samples, [](std::int16_t x) { return static_cast<float>(x) * two_to_minus_15; });
}

void input_data_callback_u16(CaptureContext& context, std::span<const std::uint16_t> samples) {
    handle_buffer(context, samples, [](std::uint16_t x) {
        return static_cast<float>(static_cast<int>(x) - 32768) * two_to_minus_15;
    });
}

void input_data_callback_f32(CaptureContext& context, std::span<const float> samples) {
    handle_buffer(context, samples, [](float x) { return x; });
}

std::optional<audio::DataCallback> data_callback_for(audio::SampleFormat format,
                                                     std::shared_ptr<CaptureContext> context) {
    using audio::InputBuffer;
    switch (format) {
        case audio::SampleFormat::I16:
            return [context](const InputBuffer& b) { input_data_callback_i16(*context, b.as<std::int16_t>()); };
        case audio::SampleFormat::U16:
            return [context](const InputBuffer& b) { input_data_callback_u16(*context, b.as<std::uint16_t>()); };
        case audio::SampleFormat::F32:
            return [context](const InputBuffer& b) { input_data_callback_f32(*context, b.as<float>()); };
        default: return std::nullopt;
    }
}

}  // namespace tarvo::audio
