// Reaches into a session manager for the states that only a long run or a
// killed process would bring, so that a test can start from them.
#pragma once

#include "src/session/manager.hpp"

namespace tarvo::session {

struct SessionManagerProbe {
    static std::optional<ActiveRecording>& recording(SessionManager& m) { return m.recording_; }
    static bool& unsaved(SessionManager& m) { return m.unsaved_session_; }
    static bool& stream_valid(SessionManager& m) { return m.stream_valid_; }
    static std::vector<StreamValidityEventData>& validity_events(SessionManager& m) {
        return m.stream_validity_events_;
    }
    static std::uint64_t& invalid_seconds(SessionManager& m) { return m.stream_invalid_seconds_; }
    static const SessionOverflows& overflows(const SessionManager& m) { return m.overflows_; }
    static bool first_frame_pending(const SessionManager& m) { return m.first_frame_pending_; }
    static const std::optional<records::LimitSettings>& last_limits(const SessionManager& m) { return m.last_limits_; }
};

}  // namespace tarvo::session
