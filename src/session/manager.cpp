#include "src/session/manager.hpp"

namespace tarvo {

SessionManager new_session_manager() { return SessionManager{}; }

}  // namespace tarvo
