#include "src/main/command_adapter.hpp"

#include "src/commands/admin_password.hpp"
#include "src/commands/states.hpp"

namespace tarvo::main {

void add_admin_commands(CommandTable& table) {
    table.insert({
        {"has_admin_password",
         [](host::Call& c, Params& p) {
             settle(c, commands::has_admin_password(p.state<commands::AppConfigState>("state")));
         }},
        {"set_admin_password",
         [](host::Call& c, Params& p) {
             auto& config = p.state<commands::AppConfigState>("configState");
             auto current = p.page<std::optional<std::string>>("currentPassword");
             auto next = p.page<std::string>("newPassword");
             settle(c, commands::set_admin_password(config, current, next));
         }},
        {"admin_login",
         [](host::Call& c, Params& p) {
             auto& config = p.state<commands::AppConfigState>("configState");
             auto& session = p.state<commands::AdminSessionState>("sessionState");
             auto password = p.page<std::string>("password");
             if (!commands::queue_admin_login(session))
                 return settle(c, commands::admin_login(config, session, password));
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
             settle(c, commands::is_admin_authenticated(p.state<commands::AdminSessionState>("state")));
         }},
        {"admin_logout",
         [](host::Call& c, Params& p) {
             commands::admin_logout(p.state<commands::AdminSessionState>("state"));
             settle(c, Nothing{});
         }},
    });
}

}  // namespace tarvo::main
