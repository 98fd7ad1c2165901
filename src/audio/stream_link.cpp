#include "src/audio/stream_link.hpp"

#include "src/audio/stream_events.hpp"

namespace tarvo {

bool StreamLink::report_validity(bool valid, const char* reason) const {
    auto change = [&] {
        if (!cells_->flags.change_valid(generation_, !valid, valid)) return false;
        emit(event_stream_status, serialize_stream_status_event({valid, reason}));
        return true;
    };
    auto session = app_.states().get<SessionManagerState>();
    if (!session) return change();
    auto manager = session->lock();
    if (!change()) return false;
    set_stream_validity(*manager, valid);
    return true;
}

}  // namespace tarvo
