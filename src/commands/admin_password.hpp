// The administrator password: a salted digest in the configuration, a login
// that holds for 300 s, and the password change.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <variant>

#include "platform/sys/error.hpp"
#include "src/commands/states.hpp"

namespace tarvo {

using MachineIdProvider = std::function<std::variant<std::string, Error>()>;
using MonotonicClock = std::function<std::chrono::steady_clock::time_point()>;

// The real host's identifier and clock; tests pass their own.
MachineIdProvider system_machine_id();
MonotonicClock system_clock_now();

inline constexpr std::chrono::seconds admin_login_lifetime{300};

// 64 lower-case hex characters; never fails (an unreadable machine identifier
// is replaced by the fallback salt).
std::string hash_admin_password(const std::string& password, const MachineIdProvider& machine_id = system_machine_id());

bool admin_login(AppConfigState& config, AdminSessionState& session, const std::string& password,
                 const MachineIdProvider& machine_id = system_machine_id(),
                 const MonotonicClock& now = system_clock_now());
void admin_logout(AdminSessionState& session);
bool is_admin_authenticated(AdminSessionState& session, const MonotonicClock& now = system_clock_now());
bool has_admin_password(AppConfigState& config);
// Returns the error text, or none.
std::optional<std::string> set_admin_password(AppConfigState& config, const std::optional<std::string>& current_password,
                                              const std::string& new_password,
                                              const MachineIdProvider& machine_id = system_machine_id());

// Commands that change guarded settings run only within a valid login.
inline constexpr const char* admin_login_required_text =
    "Administrator login required: log in again to change these settings";
std::optional<std::string> require_admin(AdminSessionState& session, const MonotonicClock& now = system_clock_now());

}  // namespace tarvo
