#include "src/audio/stream_link.hpp"

#include "platform/sys/rfc3339.hpp"
#include "src/records/stream_events.hpp"

namespace tarvo::audio {

template <class Change>
bool StreamLink::report(bool valid, const char* reason, std::chrono::system_clock::time_point at, Change change) const {
    auto changed = [&] {
        if (!change()) return false;
        emit(records::event_stream_status,
             records::serialize_stream_status_event({valid, reason, format_rfc3339_utc(at)}));
        return true;
    };
    if (!sink_) return changed();
    bool recorded = false;
    sink_->hold([&](CaptureSink::Held& held) {
        if (!changed()) return;
        held.stream_validity(valid, at);
        recorded = true;
    });
    return recorded;
}

bool StreamLink::report_validity(bool valid, const char* reason, std::chrono::system_clock::time_point at) const {
    return report(valid, reason, at, [&] { return cells_->flags.change_valid(generation_, !valid, valid); });
}

bool StreamLink::report_stopped() const {
    return report(false, "stopped", cells_->heard_until(),
                  [&] { return cells_->flags.clear_valid_at_stop(generation_); });
}

}  // namespace tarvo::audio
