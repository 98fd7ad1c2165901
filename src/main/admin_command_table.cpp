/*
 * Binds the admin password commands to their rows. A row first looks up its states and decodes the
 * page's arguments, then returns a body that runs the command and settles the call. Login differs:
 * its body may hand the call to the pacer, which settles it later.
 */
#include "src/main/command_adapter.hpp"

#include "src/commands/admin_password.hpp"
#include "src/commands/states.hpp"

namespace tarvo::main {

void add_admin_commands(CommandTable& table) {
    table.insert({
        {"has_admin_password",
         [](Params& p) -> CommandBody {
             auto* config = p.state<commands::AppConfigState>("state");
             return p.answer([=] { return commands::has_admin_password(*config); });
         }},
        {"set_admin_password",
         [](Params& p) -> CommandBody {
             auto* config = p.state<commands::AppConfigState>("configState");
             // A missing currentPassword becomes none, while a missing newPassword rejects the
             // call before the body runs.
             auto current = p.page<std::optional<std::string>>("currentPassword");
             auto next = p.page<std::string>("newPassword");
             return p.answer([=] { return commands::set_admin_password(*config, current, next); });
         }},
        {"admin_login",
         [](Params& p) -> CommandBody {
             auto* config = p.state<commands::AppConfigState>("configState");
             auto* session = p.state<commands::AdminSessionState>("sessionState");
             auto password = p.page<std::string>("password");
             return p.answer_later<bool>([=](host::Call& c) {
                 if (!commands::queue_admin_login(*session))
                     return settle(c, commands::admin_login(*config, *session, password));
                 // After a wrong password the attempt waits its turn, and no
                 // other command waits with it.
                 auto kept = std::make_shared<host::Call>(std::move(c));
                 // The job may run after this body has returned, so it shares ownership of the
                 // call and copies the password. It leaves out the raw state pointers, since the
                 // states are only kept alive for the body.
                 commands::LoginPacer::instance().post([kept, password](const commands::LoginPacer::WaitUntil& wait) {
                     // A throw or panic in the job is answered here; otherwise the page would wait
                     // for ever.
                     answer_failure(*kept, [&] {
                         auto config = kept->app.states().get<commands::AppConfigState>();
                         auto session = kept->app.states().get<commands::AdminSessionState>();
                         // The turn is asked for when the job runs, not when it is posted, so it
                         // reflects what earlier attempts left in the session.
                         wait(commands::admin_login_turn(*session));
                         const bool right = commands::admin_login(*config, *session, password);
                         commands::end_admin_login_wait(*session);
                         settle(*kept, right);
                     });
                 });
             });
         }},
        {"is_admin_authenticated",
         [](Params& p) -> CommandBody {
             auto* session = p.state<commands::AdminSessionState>("state");
             return p.answer([=] { return commands::is_admin_authenticated(*session); });
         }},
        {"admin_logout",
         [](Params& p) -> CommandBody {
             auto* session = p.state<commands::AdminSessionState>("state");
             return p.answer([=] { commands::admin_logout(*session); });
         }},
    });
}

}  // namespace tarvo::main
