/*
 * Adds the commands that start, stop and query recording sessions. Nearly all of them name
 * SessionManagerState, so dispatch_command runs them one after another in the order the page sent
 * them: a query sent after stop_recording sees the session as the stop left it. Queries on the
 * session alone go through state_query, while commands that need more states or page values build
 * their bodies by hand.
 */
#include "src/main/command_adapter.hpp"

#include "src/commands/session_commands.hpp"
#include "src/commands/states.hpp"

namespace tarvo::main {

void add_session_commands(CommandTable& table) {
    table.insert({
        {"init_background_session",
         [](Params& p) -> CommandBody {
             auto* session = p.state<commands::SessionManagerState>("sessionState");
             auto* config = p.state<commands::AppConfigState>("configState");
             // The handle is captured by value, so the body has its own copy when it runs on
             // another thread.
             auto app = p.app_handle();
             return p.answer([=] { commands::init_background_session(*session, *config, app); });
         }},
        {"start_recording",
         [](Params& p) -> CommandBody {
             // The name may be left out; start_recording then receives nullopt.
             auto name = p.page<std::optional<std::string>>("name");
             auto* session = p.state<commands::SessionManagerState>("sessionState");
             auto* config = p.state<commands::AppConfigState>("configState");
             auto* stream = p.state<commands::AudioStreamState>("streamState");
             return p.answer([=] { return commands::start_recording(*session, *config, *stream, name); });
         }},
        {"stop_recording",
         [](Params& p) -> CommandBody {
             auto* session = p.state<commands::SessionManagerState>("sessionState");
             auto* config = p.state<commands::AppConfigState>("configState");
             auto* stream = p.state<commands::AudioStreamState>("streamState");
             // Stopping names four states, so it also waits for earlier commands that use the
             // calibration or the stream, and later ones on them wait for it.
             auto* calibration = p.state<commands::CalibrationManagerState>("calState");
             return p.answer([=] { return commands::stop_recording(*session, *config, *stream, *calibration); });
         }},
        {"mark_session_saved", state_query<commands::SessionManagerState>([](commands::SessionManagerState& s) {
             // The wrapper gives state_query a result to return, Nothing{}, since the call itself
             // is made only for its effect.
             commands::mark_session_saved(s);
             return Nothing{};
         })},
        {"take_recovered_sessions", state_query<commands::SessionManagerState>(commands::take_recovered_sessions)},
        {"is_session_active", state_query<commands::SessionManagerState>(commands::is_session_active)},
        {"is_recording_active", state_query<commands::SessionManagerState>(commands::is_recording_active)},
        {"get_active_session_info", state_query<commands::SessionManagerState>(commands::get_active_session_info)},
        {"get_session_overflow_times",
         state_query<commands::SessionManagerState>(commands::get_session_overflow_times)},
        {"get_current_limits", state_query<commands::SessionManagerState>(commands::get_current_limits)},
    });
}

}  // namespace tarvo::main
