#include "src/main/command_adapter.hpp"

#include "src/commands/session_commands.hpp"
#include "src/commands/states.hpp"

namespace tarvo::main {

namespace {

// A command whose only parameter is the session manager under `state`.
template <class Body>
Adapter session_query(Body body) {
    return [body](host::Call& c, Params& p) {
        if (auto* session = p.state<commands::SessionManagerState>("state")) settle(c, body(*session));
    };
}

}  // namespace

void add_session_commands(CommandTable& table) {
    table.insert({
        {"init_background_session",
         [](host::Call& c, Params& p) {
             auto* session = p.state<commands::SessionManagerState>("sessionState");
             auto* config = p.state<commands::AppConfigState>("configState");
             if (p.rejected()) return;
             commands::init_background_session(*session, *config, p.app_handle());
             settle(c, Nothing{});
         }},
        {"start_recording",
         [](host::Call& c, Params& p) {
             auto name = p.page<std::optional<std::string>>("name");
             auto* session = p.state<commands::SessionManagerState>("sessionState");
             auto* config = p.state<commands::AppConfigState>("configState");
             auto* stream = p.state<commands::AudioStreamState>("streamState");
             if (p.rejected()) return;
             settle(c, commands::start_recording(*session, *config, *stream, std::move(name)));
         }},
        {"stop_recording",
         [](host::Call& c, Params& p) {
             auto* session = p.state<commands::SessionManagerState>("sessionState");
             auto* config = p.state<commands::AppConfigState>("configState");
             auto* stream = p.state<commands::AudioStreamState>("streamState");
             auto* calibration = p.state<commands::CalibrationManagerState>("calState");
             if (p.rejected()) return;
             settle(c, commands::stop_recording(*session, *config, *stream, *calibration));
         }},
        {"mark_session_saved", session_query([](commands::SessionManagerState& s) {
             commands::mark_session_saved(s);
             return Nothing{};
         })},
        {"process_analysis",
         [](host::Call& c, Params& p) {
             auto* session = p.state<commands::SessionManagerState>("sessionState");
             auto analysis = p.page<audio::AnalysisResult>("analysis");
             if (p.rejected()) return;
             settle(c, commands::process_analysis(*session, analysis));
         }},
        {"take_recovered_sessions", session_query(commands::take_recovered_sessions)},
        {"is_session_active", session_query(commands::is_session_active)},
        {"is_recording_active", session_query(commands::is_recording_active)},
        {"get_active_session_info", session_query(commands::get_active_session_info)},
        {"get_session_overflow_times", session_query(commands::get_session_overflow_times)},
        {"get_current_limits", session_query(commands::get_current_limits)},
    });
}

}  // namespace tarvo::main
