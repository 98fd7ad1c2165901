// The administrator password: a salted digest in the configuration, a login
// that holds for 300 s, and the password change.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "platform/sys/result.hpp"
#include "src/commands/states.hpp"

namespace tarvo::commands {

using MachineIdProvider = std::function<Result<std::string>()>;
using MonotonicClock = std::function<std::chrono::steady_clock::time_point()>;

// The real host's identifier and clock; tests pass their own.
MachineIdProvider system_machine_id();
MonotonicClock system_clock_now();

inline constexpr std::chrono::seconds admin_login_lifetime{300};

// 64 lower-case hex characters; never fails (an unreadable machine identifier
// is replaced by the fallback salt).
std::string hash_admin_password(const std::string& password, const MachineIdProvider& machine_id = system_machine_id());

// Checks the password. A wrong one is counted and puts the next attempt off
// by `admin_login_delay`; a right one logs in and ends the count.
bool admin_login(AppConfigState& config, AdminSessionState& session, const std::string& password,
                 const MachineIdProvider& machine_id = system_machine_id(),
                 const MonotonicClock& now = system_clock_now());
void admin_logout(AdminSessionState& session);

// How long the next attempt waits after `failures` wrong passwords in a row:
// nothing after none, then 0.5 s, doubling with each further one up to 8 s.
// Guessing is slowed to a few tries a minute; a mistyped password costs half
// a second.
std::chrono::milliseconds admin_login_delay(unsigned failures);

// True when an attempt arriving now must wait: its turn has not come, or
// earlier attempts still wait. It then counts as waiting until
// `end_admin_login_wait`; meanwhile every new attempt queues behind it.
bool queue_admin_login(AdminSessionState& session, const MonotonicClock& now = system_clock_now());
std::chrono::steady_clock::time_point admin_login_turn(AdminSessionState& session);
void end_admin_login_wait(AdminSessionState& session);

// Runs the login attempts that must wait, in the order they came, on a thread
// of its own: the window's thread never waits with them.
class LoginPacer {
public:
    using WaitUntil = std::function<void(std::chrono::steady_clock::time_point)>;
    using Attempt = std::function<void(const WaitUntil&)>;

    // The program's one pacer.
    static LoginPacer& instance();

    // Queues `attempt`; it is given the pacer's way to wait for its turn.
    void post(Attempt attempt);
    // Replaces the real sleep, for tests.
    void set_wait_until(WaitUntil wait);

private:
    LoginPacer();
    struct Shared;
    std::shared_ptr<Shared> shared_;
};
bool is_admin_authenticated(AdminSessionState& session, const MonotonicClock& now = system_clock_now());
bool has_admin_password(AppConfigState& config);
Status set_admin_password(AppConfigState& config, const std::optional<std::string>& current_password,
                          const std::string& new_password, const MachineIdProvider& machine_id = system_machine_id());

}  // namespace tarvo::commands
