#include "src/session/manager.hpp"

namespace tarvo {

SessionManager new_session_manager() { return SessionManager{}; }

void set_session_time_ranges(SessionManager& manager, const SessionConfig& settings) {
    manager.time_ranges = settings.time_ranges;
}

}  // namespace tarvo
