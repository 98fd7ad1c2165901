#include "src/main/dispatch.hpp"

#include <functional>
#include <type_traits>
#include <unordered_map>

#include "platform/json/record.hpp"
#include "src/commands/admin_password.hpp"
#include "src/commands/config_commands.hpp"
#include "src/commands/states.hpp"

namespace tarvo {

namespace {

// A parameter that could not be built: the call is rejected with this text
// and the body does not run.
struct Rejection {
    std::string text;
};

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};

// Builds one command's parameters from its call, in the order the adapter
// asks for them.
class Params {
public:
    explicit Params(host::Call& call) : call_(call) {}

    // A value from the page's argument object under its camelCase key.
    template <class T>
    T page(std::string_view key) {
        const std::string& cmd = call_.name;
        auto invalid = [&](const std::string& reason) {
            return Rejection{"invalid args `" + std::string(key) + "` for command `" + cmd + "`: " + reason};
        };
        const auto* args = std::get_if<json::Value>(&call_.body);
        if (!args) {
            throw invalid("command " + cmd + " expected a value for key " + std::string(key) +
                          " but the IPC call used a bytes payload");
        }
        const json::Value* value = args->find(key);
        if (!value) {
            if constexpr (is_optional<T>::value) {
                return T{};
            } else {
                throw invalid("command " + cmd + " missing required key " + std::string(key));
            }
        }
        auto decoded = json::from_value<T>(*value);
        if (auto* err = std::get_if<Error>(&decoded)) throw invalid(err->message);
        return std::get<T>(std::move(decoded));
    }

    // A managed state, found (not locked).
    template <class S>
    S& state(std::string_view key) {
        auto found = call_.app.states().get<S>();
        if (!found) {
            throw Rejection{"state not managed for field `" + std::string(key) + "` on command `" + call_.name +
                            "`. You must call `.manage()` before using this command"};
        }
        held_.push_back(found);
        return *found;
    }

    host::AppHandle app_handle() const { return call_.app; }

private:
    host::Call& call_;
    std::vector<std::shared_ptr<void>> held_;  // keeps the states alive for the call
};

std::string json_string(const std::string& text) {
    json::Writer w;
    w.string(text);
    return w.take();
}

// Settling: a body gives a plain result, an error text (optional<string> for
// bodies with no result) or a result-or-error variant.
struct Nothing {};

template <class T>
void settle(host::Call& call, const T& result) {
    call.resolve(json::to_json(result));
}
inline void settle(host::Call& call, Nothing) { call.resolve("null"); }
inline void settle(host::Call& call, const std::optional<std::string>& error) {
    if (error) {
        call.reject(json_string(*error));
    } else {
        call.resolve("null");
    }
}
template <class T>
void settle(host::Call& call, const std::variant<T, Error>& result) {
    if (auto* err = std::get_if<Error>(&result)) {
        call.reject(json_string(err->message));
    } else {
        settle(call, std::get<T>(result));
    }
}

// The administrator-guarded dialogs' commands run only within a login.
bool refused_without_login(host::Call& call, Params& p) {
    auto refusal = require_admin(p.state<AdminSessionState>("adminState"));
    if (refusal) call.reject(json_string(*refusal));
    return refusal.has_value();
}

using Adapter = std::function<void(host::Call&, Params&)>;

const std::unordered_map<std::string_view, Adapter>& command_table() {
    static const std::unordered_map<std::string_view, Adapter> table = {
        {"greet", [](host::Call& c, Params& p) { settle(c, greet(p.page<std::string>("name"))); }},

        // Configuration
        {"get_app_config",
         [](host::Call& c, Params& p) { settle(c, get_app_config(p.state<AppConfigState>("state"))); }},
        {"set_app_config",
         [](host::Call& c, Params& p) {
             auto& config = p.state<AppConfigState>("state");
             auto new_config = p.page<AppConfig>("newConfig");
             if (refused_without_login(c, p)) return;
             settle(c, set_app_config(config, std::move(new_config)));
         }},
        {"get_venue_info",
         [](host::Call& c, Params& p) { settle(c, get_venue_info(p.state<AppConfigState>("state"))); }},
        {"save_venue_info",
         [](host::Call& c, Params& p) {
             auto& config = p.state<AppConfigState>("state");
             auto venue = p.page<std::string>("venueName");
             auto room = p.page<std::string>("roomName");
             settle(c, save_venue_info(config, std::move(venue), std::move(room)));
         }},
        {"get_output_path",
         [](host::Call& c, Params& p) { settle(c, get_output_path(p.state<AppConfigState>("state"))); }},
        {"get_default_output_path", [](host::Call& c, Params&) { settle(c, get_default_output_path()); }},
        {"update_app_config",
         [](host::Call& c, Params& p) {
             auto& config = p.state<AppConfigState>("configState");
             auto& stream = p.state<AudioStreamState>("streamState");
             auto& session = p.state<SessionManagerState>("sessionState");
             auto global = p.page<std::uint64_t>("globalIntegrationDuration");
             auto per_band = p.page<std::uint64_t>("perBandIntegrationDuration");
             auto secondary = p.page<std::uint64_t>("secondaryIntegrationDuration");
             settle(c, update_app_config(config, stream, session, global, per_band, secondary));
         }},
        {"get_octave_offsets",
         [](host::Call& c, Params& p) { settle(c, get_octave_offsets(p.state<AppConfigState>("state"))); }},
        {"save_octave_offsets",
         [](host::Call& c, Params& p) {
             auto& config = p.state<AppConfigState>("configState");
             auto& stream = p.state<AudioStreamState>("streamState");
             auto offsets_a = p.page<OctaveValues>("offsetsA");
             auto offsets_c = p.page<OctaveValues>("offsetsC");
             if (refused_without_login(c, p)) return;
             settle(c, save_octave_offsets(config, stream, offsets_a, offsets_c));
         }},
        {"get_session_settings",
         [](host::Call& c, Params& p) { settle(c, get_session_settings(p.state<AppConfigState>("state"))); }},
        {"save_session_settings",
         [](host::Call& c, Params& p) {
             auto& config = p.state<AppConfigState>("configState");
             auto& session = p.state<SessionManagerState>("sessionState");
             auto settings = p.page<SessionConfig>("settings");
             auto output_path = p.page<std::optional<std::string>>("outputPath");
             if (refused_without_login(c, p)) return;
             settle(c, save_session_settings(config, session, std::move(settings), std::move(output_path)));
         }},
        {"update_danger_limits",
         [](host::Call& c, Params& p) {
             auto& config = p.state<AppConfigState>("state");
             auto& session = p.state<SessionManagerState>("sessionState");
             auto a = p.page<double>("dangerLimitA");
             auto c_limit = p.page<double>("dangerLimitC");
             settle(c, update_danger_limits(config, session, a, c_limit));
         }},

        // Administrator password
        {"has_admin_password",
         [](host::Call& c, Params& p) { settle(c, has_admin_password(p.state<AppConfigState>("state"))); }},
        {"set_admin_password",
         [](host::Call& c, Params& p) {
             auto& config = p.state<AppConfigState>("configState");
             auto current = p.page<std::optional<std::string>>("currentPassword");
             auto next = p.page<std::string>("newPassword");
             settle(c, set_admin_password(config, current, next));
         }},
        {"admin_login",
         [](host::Call& c, Params& p) {
             auto& config = p.state<AppConfigState>("configState");
             auto& session = p.state<AdminSessionState>("sessionState");
             auto password = p.page<std::string>("password");
             settle(c, admin_login(config, session, password));
         }},
        {"is_admin_authenticated",
         [](host::Call& c, Params& p) { settle(c, is_admin_authenticated(p.state<AdminSessionState>("state"))); }},
        {"admin_logout",
         [](host::Call& c, Params& p) {
             admin_logout(p.state<AdminSessionState>("state"));
             settle(c, Nothing{});
         }},
    };
    return table;
}

}  // namespace

std::string greet(const std::string& name) { return "Hello, " + name + "! Welcome to Sonvara!"; }

bool invoke_handler(host::Call& call) {
    const auto& table = command_table();
    auto it = table.find(call.name);
    if (it == table.end()) return false;
    Params params(call);
    try {
        it->second(call, params);
    } catch (const Rejection& r) {
        call.reject(json_string(r.text));
    }
    return true;
}

}  // namespace tarvo
