#include "src/main/command_adapter.hpp"

#include "src/commands/admin_password.hpp"
#include "src/commands/states.hpp"

namespace tarvo::main {

void add_admin_commands(CommandTable& table) {
    table.insert({
        {"has_admin_password",
         [](host::Call& c, Params& p) {
             if (auto* state = p.state<commands::AppConfigState>("state")) {
                 settle(c, commands::has_admin_password(*state));
             }
         }},
        {"set_admin_password",
         [](host::Call& c, Params& p) {
             auto* config = p.state<commands::AppConfigState>("configState");
             auto current = p.page<std::optional<std::string>>("currentPassword");
             auto next = p.page<std::string>("newPassword");
             if (p.rejected()) return;
             settle(c, commands::set_admin_password(*config, current, next));
         }},
        {"admin_login",
         [](host::Call& c, Params& p) {
             auto* config = p.state<commands::AppConfigState>("configState");
             auto* session = p.state<commands::AdminSessionState>("sessionState");
             auto password = p.page<std::string>("password");
             if (p.rejected()) return;
             if (!commands::queue_admin_login(*session))
                 return settle(c, commands::admin_login(*config, *session, password));
             // After a wrong password the attempt waits its turn, and the window's thread does not.
             auto kept = std::make_shared<host::Call>(std::move(c));
             commands::LoginPacer::instance().post(
                 [kept, password = std::move(password)](const commands::LoginPacer::WaitUntil& wait) {
                     auto config = kept->app.states().get<commands::AppConfigState>();
                     auto session = kept->app.states().get<commands::AdminSessionState>();
                     wait(commands::admin_login_turn(*session));
                     const bool right = commands::admin_login(*config, *session, password);
                     commands::end_admin_login_wait(*session);
                     settle(*kept, right);
                 });
         }},
        {"is_admin_authenticated",
         [](host::Call& c, Params& p) {
             if (auto* state = p.state<commands::AdminSessionState>("state")) {
                 settle(c, commands::is_admin_authenticated(*state));
             }
         }},
        {"admin_logout",
         [](host::Call& c, Params& p) {
             auto* session = p.state<commands::AdminSessionState>("state");
             if (p.rejected()) return;
             commands::admin_logout(*session);
             settle(c, Nothing{});
         }},
    });
}

}  // namespace tarvo::main
