#include "src/session/manager.hpp"

#include "platform/sys/rfc3339.hpp"

namespace tarvo::session {

SessionManager new_session_manager() { return SessionManager{}; }

void set_session_time_ranges(SessionManager& manager, const records::SessionConfig& settings) {
    manager.time_ranges = settings.time_ranges;
}

void set_stream_validity(SessionManager& manager, bool valid) {
    if (manager.stream_valid == valid) return;
    manager.stream_valid = valid;
    manager.stream_validity_events.push_back({now_rfc3339_utc(), valid});
}

Status write_session_sample(SessionManager&, float) {
    // Nothing is kept until recordings can be made.
    return {};
}

}  // namespace tarvo::session
