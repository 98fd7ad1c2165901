#include "src/main/command_adapter.hpp"

#include "src/commands/admin_password.hpp"
#include "src/commands/states.hpp"

namespace tarvo::commands {

void add_admin_commands(CommandTable& table) {
    table.insert({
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
    });
}

}  // namespace tarvo::commands
