/*
 * Passes what one capture stream's threads report to the sink, or to the page as app events when
 * there is none. Validity changes share one template, which first tries the flag change for this
 * stream's generation and reports only if that succeeded. Format and samples have no event of
 * their own, so without a sink they are dropped.
 */
#include "src/audio/stream_link.hpp"

#include <mutex>

#include "platform/sys/rfc3339.hpp"
#include "src/records/stream_events.hpp"

namespace tarvo::audio {

template <class Change>
bool StreamLink::report(bool valid, const char* reason, std::chrono::system_clock::time_point at, Change change) const {
    if (!sink_) {
        if (!change()) return false;
        app_.emit(records::event_stream_status,
                  records::serialize_stream_status_event({valid, reason, format_rfc3339_utc(at)}));
        return true;
    }
    // Held only for a flag's change and a hand-over that never waits.
    std::lock_guard order(cells_->report_order);
    // Tried under the lock, so two threads that flip the flag one after the other also reach the
    // sink in that order.
    if (!change()) return false;
    sink_->stream_validity(valid, reason, at);
    return true;
}

bool StreamLink::report_validity(bool valid, const char* reason, std::chrono::system_clock::time_point at) const {
    return report(valid, reason, at, [&] { return cells_->flags.change_valid(generation_, !valid, valid); });
}

bool StreamLink::report_stopped() const {
    return report(false, "stopped", cells_->heard_until(),
                  [&] { return cells_->flags.clear_valid_at_stop(generation_); });
}

void StreamLink::stream_format(std::uint32_t sample_rate, std::uint16_t channels) const {
    if (sink_) sink_->stream_format(sample_rate, channels);
}

void StreamLink::samples(std::span<const float> interleaved) const {
    if (sink_ && is_current()) sink_->samples(interleaved);
}

void StreamLink::analysed(const records::AnalysisResult& result) const {
    if (!is_current()) return;
    if (sink_) {
        sink_->frame(result);
    } else {
        app_.emit(records::event_analysis, records::serialize_analysis_result(result));
    }
}

}  // namespace tarvo::audio
