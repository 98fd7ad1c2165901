/*
 * Checks the administrator password against a salted digest, keeps the login session and spaces
 * out attempts after wrong passwords. The session state ties the steps together: a failed login
 * sets the time of the next turn, and queue_admin_login compares the clock with it to decide
 * whether an attempt must wait. Waiting attempts run one by one on the pacer's thread, and each
 * one counted as waiting must be matched by one end_admin_login_wait.
 */
#include "src/commands/admin_password.hpp"

#include <algorithm>
#include <deque>
#include <mutex>
#include <thread>

#include "platform/sys/fatal.hpp"

#include "platform/sys/digest.hpp"
#include "platform/sys/machine_id.hpp"
#include "src/commands/config_store.hpp"

namespace tarvo::commands {

MachineIdProvider system_machine_id() {
    return [] { return machine_identifier(); };
}

MonotonicClock system_clock_now() {
    return [] { return std::chrono::steady_clock::now(); };
}

// The salt is read anew on each call, so a stored digest matches only while the provider gives the
// same identifier as when it was made.
std::string hash_admin_password(const std::string& password, const MachineIdProvider& machine_id) {
    auto id = machine_id();
    const std::string salt = id.ok() ? id.value() : TARVO_FALLBACK_SALT;
    const std::string input = std::string(TARVO_DIGEST_TAG) + ":" + salt + ":" + password;
    return to_hex(sha256(input));
}

bool admin_login(AppConfigState& config, AdminSessionState& session, const std::string& password,
                 const MachineIdProvider& machine_id, const MonotonicClock& now) {
    // Copied out in a scope of its own, so the configuration lock is released before the password
    // is hashed and the session is locked.
    std::string expected;
    {
        auto cfg = config.lock();
        expected = cfg->admin_password_hash ? *cfg->admin_password_hash
                                            : hash_admin_password(TARVO_DEFAULT_ADMIN_PASSWORD, machine_id);
    }
    const bool right = constant_time_equal(hash_admin_password(password, machine_id), expected);
    auto s = session.lock();
    if (!right) {
        ++s->failed_logins;
        // Uses the count just raised: the first wrong password puts the next attempt off by 500
        // ms, the third by 2000 ms.
        s->next_login_at = now() + admin_login_delay(s->failed_logins);
        return false;
    }
    s->failed_logins = 0;
    s->next_login_at = {};
    s->authenticated_at = now();
    return true;
}

std::chrono::milliseconds admin_login_delay(unsigned failures) {
    if (failures == 0) return std::chrono::milliseconds{0};
    const std::chrono::milliseconds longest{8000};
    // Five failures already give 500 ms * 16 = 8000 ms, so leaving here changes no result; it
    // keeps the shift below the width of unsigned for large counts.
    if (failures > 5) return longest;
    return std::min(longest, std::chrono::milliseconds{500} * (1u << (failures - 1)));
}

bool queue_admin_login(AdminSessionState& session, const MonotonicClock& now) {
    auto s = session.lock();
    // Even when the turn has come, a new attempt queues while others wait, or it would overtake
    // them. One that may go ahead is not counted.
    if (s->waiting_logins == 0 && now() >= s->next_login_at) return false;
    ++s->waiting_logins;
    return true;
}

std::chrono::steady_clock::time_point admin_login_turn(AdminSessionState& session) {
    return session.lock()->next_login_at;
}

void end_admin_login_wait(AdminSessionState& session) {
    auto s = session.lock();
    // An unmatched call leaves the count at zero.
    if (s->waiting_logins > 0) --s->waiting_logins;
}

// Owned jointly by the pacer and its detached thread, so the queue and the mutex live as long as
// either of them needs them.
struct LoginPacer::Shared {
    std::mutex mutex;
    std::deque<Attempt> attempts;
    bool running = false;  // a thread works through `attempts`
    WaitUntil wait_until = [](std::chrono::steady_clock::time_point t) { std::this_thread::sleep_until(t); };
};

LoginPacer::LoginPacer() : shared_(std::make_shared<Shared>()) {}

LoginPacer& LoginPacer::instance() {
    static LoginPacer pacer;
    return pacer;
}

void LoginPacer::set_wait_until(WaitUntil wait) {
    std::lock_guard<std::mutex> g(shared_->mutex);
    shared_->wait_until = std::move(wait);
}

void LoginPacer::post(Attempt attempt) {
    std::lock_guard<std::mutex> g(shared_->mutex);
    shared_->attempts.push_back(std::move(attempt));
    // The running thread finds the new attempt by itself: it checks for an empty queue and clears
    // `running` in one hold of this mutex, so nothing can be queued unnoticed between the two.
    if (shared_->running) return;
    shared_->running = true;
    // Ends when nothing is left, so no thread outlives the attempts.
    spawn_thread([shared = shared_] {
        for (;;) {
            Attempt next;
            WaitUntil wait;
            {
                std::lock_guard<std::mutex> g(shared->mutex);
                if (shared->attempts.empty()) {
                    shared->running = false;
                    return;
                }
                next = std::move(shared->attempts.front());
                shared->attempts.pop_front();
                // Copied so that the attempt can sleep and run without the mutex; meanwhile post
                // can still add to the queue, and a replaced wait applies from the next attempt
                // taken.
                wait = shared->wait_until;
            }
            // An attempt that panics (a poisoned state) leaves the next ones
            // their turn.
            run_reported([&] { next(wait); });
        }
    }).detach();
}

void admin_logout(AdminSessionState& session) {
    session.lock()->authenticated_at.reset();
}

bool is_admin_authenticated(AdminSessionState& session, const MonotonicClock& now) {
    auto s = session.lock();
    if (!s->authenticated_at) return false;
    // Counted from the login itself; asking does not extend it. After 299.9 s the cast gives 299
    // and the login holds, at 300 s it has ended.
    auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(now() - *s->authenticated_at);
    return elapsed < admin_login_lifetime;
}

bool has_admin_password(AppConfigState& config) {
    return config.lock()->admin_password_hash.has_value();
}

Status set_admin_password(AppConfigState& config, const std::optional<std::string>& current_password,
                          const std::string& new_password, const MachineIdProvider& machine_id) {
    // Held until the save is done, so no other change can come between the check of the current
    // password and the new digest.
    auto cfg = config.lock();
    if (cfg->admin_password_hash) {
        if (!current_password) return fail("Current password is required to change the password");
        if (!constant_time_equal(hash_admin_password(*current_password, machine_id), *cfg->admin_password_hash)) {
            return fail("Incorrect current password");
        }
    } else if (!current_password ||
               !constant_time_equal(hash_admin_password(*current_password, machine_id),
                                    hash_admin_password(TARVO_DEFAULT_ADMIN_PASSWORD, machine_id))) {
        // While none is stored the default password guards the change, or
        // anybody could take the settings over by setting a password first.
        return fail("Incorrect current password");
    }
    cfg->admin_password_hash = hash_admin_password(new_password, machine_id);
    return save_app_config(*cfg);
}

}  // namespace tarvo::commands
