#include "src/main/command_adapter.hpp"

#include "src/commands/admin_password.hpp"
#include "src/commands/states.hpp"

namespace tarvo::commands {

void add_admin_commands(CommandTable& table) {
    table.insert({
        {"has_admin_password",
         [](host::Call& c, Params& p) {
             if (auto* state = p.state<AppConfigState>("state")) settle(c, has_admin_password(*state));
         }},
        {"set_admin_password",
         [](host::Call& c, Params& p) {
             auto* config = p.state<AppConfigState>("configState");
             auto current = p.page<std::optional<std::string>>("currentPassword");
             auto next = p.page<std::string>("newPassword");
             if (p.rejected()) return;
             settle(c, set_admin_password(*config, current, next));
         }},
        {"admin_login",
         [](host::Call& c, Params& p) {
             auto* config = p.state<AppConfigState>("configState");
             auto* session = p.state<AdminSessionState>("sessionState");
             auto password = p.page<std::string>("password");
             if (p.rejected()) return;
             if (!queue_admin_login(*session)) return settle(c, admin_login(*config, *session, password));
             // After a wrong password the attempt waits its turn, and the window's thread does not.
             auto kept = std::make_shared<host::Call>(std::move(c));
             LoginPacer::instance().post([kept, password = std::move(password)](const LoginPacer::WaitUntil& wait) {
                 auto config = kept->app.states().get<AppConfigState>();
                 auto session = kept->app.states().get<AdminSessionState>();
                 wait(admin_login_turn(*session));
                 const bool right = admin_login(*config, *session, password);
                 end_admin_login_wait(*session);
                 settle(*kept, right);
             });
         }},
        {"is_admin_authenticated",
         [](host::Call& c, Params& p) {
             if (auto* state = p.state<AdminSessionState>("state")) settle(c, is_admin_authenticated(*state));
         }},
        {"admin_logout",
         [](host::Call& c, Params& p) {
             auto* session = p.state<AdminSessionState>("state");
             if (p.rejected()) return;
             admin_logout(*session);
             settle(c, Nothing{});
         }},
    });
}

}  // namespace tarvo::commands
