#include "src/commands/admin_password.hpp"

#include "platform/sys/digest.hpp"
#include "platform/sys/machine_id.hpp"
#include "src/commands/config_store.hpp"

namespace tarvo {

MachineIdProvider system_machine_id() {
    return [] { return machine_identifier(); };
}

MonotonicClock system_clock_now() {
    return [] { return std::chrono::steady_clock::now(); };
}

std::string hash_admin_password(const std::string& password, const MachineIdProvider& machine_id) {
    auto id = machine_id();
    const std::string salt = std::holds_alternative<std::string>(id) ? std::get<std::string>(id) : TARVO_FALLBACK_SALT;
    const std::string input = std::string(TARVO_DIGEST_TAG) + ":" + salt + ":" + password;
    return to_hex(sha256(input));
}

bool admin_login(AppConfigState& config, AdminSessionState& session, const std::string& password,
                 const MachineIdProvider& machine_id, const MonotonicClock& now) {
    std::string expected;
    {
        auto cfg = config.lock();
        expected = cfg->admin_password_hash ? *cfg->admin_password_hash
                                            : hash_admin_password(TARVO_DEFAULT_ADMIN_PASSWORD, machine_id);
    }
    if (!constant_time_equal(hash_admin_password(password, machine_id), expected)) return false;
    session.lock()->authenticated_at = now();
    return true;
}

void admin_logout(AdminSessionState& session) { session.lock()->authenticated_at.reset(); }

bool is_admin_authenticated(AdminSessionState& session, const MonotonicClock& now) {
    auto s = session.lock();
    if (!s->authenticated_at) return false;
    auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(now() - *s->authenticated_at);
    return elapsed < admin_login_lifetime;
}

bool has_admin_password(AppConfigState& config) { return config.lock()->admin_password_hash.has_value(); }

std::optional<std::string> set_admin_password(AppConfigState& config, const std::optional<std::string>& current_password,
                                              const std::string& new_password, const MachineIdProvider& machine_id) {
    auto cfg = config.lock();
    if (cfg->admin_password_hash) {
        if (!current_password) return "Current password is required to change the password";
        if (!constant_time_equal(hash_admin_password(*current_password, machine_id), *cfg->admin_password_hash)) {
            return "Incorrect current password";
        }
    } else if (!current_password || !constant_time_equal(hash_admin_password(*current_password, machine_id),
                                                        hash_admin_password(TARVO_DEFAULT_ADMIN_PASSWORD, machine_id))) {
        // While none is stored the default password guards the change, or
        // anybody could take the settings over by setting a password first.
        return "Incorrect current password";
    }
    cfg->admin_password_hash = hash_admin_password(new_password, machine_id);
    return save_app_config(*cfg);
}

std::optional<std::string> require_admin(AdminSessionState& session, const MonotonicClock& now) {
    if (is_admin_authenticated(session, now)) return std::nullopt;
    return admin_login_required_text;
}

}  // namespace tarvo
