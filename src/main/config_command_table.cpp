/*
 * Adds the settings commands to the table that dispatch.cpp looks calls up in. A row works in two
 * steps: it first takes its states and page values from Params, then returns a body that makes the
 * actual call later, on a command thread when the call came through dispatch_command. Rows that
 * need nothing but the configuration are built by state_query; the others spell the lambda out.
 * describe_commands runs the same rows without a call to learn their parameters, so a row must
 * leave real work to its body.
 */
#include "src/main/command_adapter.hpp"

#include "src/commands/config_commands.hpp"
#include "src/commands/states.hpp"

namespace tarvo::main {

void add_config_commands(CommandTable& table) {
    table.insert({
        {"get_app_config", state_query<commands::AppConfigState>(commands::get_app_config)},
        {"set_app_config",
         [](Params& p) -> CommandBody {
             // The body captures this pointer by value and dereferences it only when it runs. That
             // may be well after the row returned, so dispatch_command stores params.held() in the
             // posted job next to the body.
             auto* config = p.state<commands::AppConfigState>("state");
             auto new_config = p.page<records::AppConfig>("newConfig");
             return p.answer([=] { return commands::set_app_config(*config, new_config); });
         }},
        {"get_venue_info", state_query<commands::AppConfigState>(commands::get_venue_info)},
        {"save_venue_info",
         [](Params& p) -> CommandBody {
             auto* config = p.state<commands::AppConfigState>("state");
             auto venue = p.page<std::string>("venueName");
             auto room = p.page<std::string>("roomName");
             return p.answer([=] { return commands::save_venue_info(*config, venue, room); });
         }},
        {"get_output_path", state_query<commands::AppConfigState>(commands::get_output_path)},
        {"get_default_output_path",
         [](Params& p) -> CommandBody { return p.answer([] { return commands::get_default_output_path(); }); }},
        {"update_app_config",
         [](Params& p) -> CommandBody {
             // Naming three states puts this command in line behind earlier ones that name the
             // configuration, the stream or the session. A state the body touches has to be
             // requested here, or the job queue cannot order it.
             auto* config = p.state<commands::AppConfigState>("configState");
             auto* stream = p.state<commands::AudioStreamState>("streamState");
             auto* session = p.state<commands::SessionManagerState>("sessionState");
             auto global = p.page<std::uint64_t>("globalIntegrationDuration");
             auto per_band = p.page<std::uint64_t>("perBandIntegrationDuration");
             auto secondary = p.page<std::uint64_t>("secondaryIntegrationDuration");
             return p.answer(
                 [=] { return commands::update_app_config(*config, *stream, *session, global, per_band, secondary); });
         }},
        {"get_octave_offsets", state_query<commands::AppConfigState>(commands::get_octave_offsets)},
        {"save_octave_offsets",
         [](Params& p) -> CommandBody {
             auto* config = p.state<commands::AppConfigState>("configState");
             auto* stream = p.state<commands::AudioStreamState>("streamState");
             auto offsets_a = p.page<records::OctaveValues>("offsetsA");
             auto offsets_c = p.page<records::OctaveValues>("offsetsC");
             return p.answer([=] { return commands::save_octave_offsets(*config, *stream, offsets_a, offsets_c); });
         }},
        {"get_session_settings", state_query<commands::AppConfigState>(commands::get_session_settings)},
        {"save_session_settings",
         [](Params& p) -> CommandBody {
             auto* config = p.state<commands::AppConfigState>("configState");
             auto* session = p.state<commands::SessionManagerState>("sessionState");
             auto settings = p.page<records::SessionConfig>("settings");
             // The optional type lets a call without a path through: nullopt is handed on, and
             // save_session_settings decides what it means.
             auto output_path = p.page<std::optional<std::string>>("outputPath");
             return p.answer([=] { return commands::save_session_settings(*config, *session, settings, output_path); });
         }},
        {"update_danger_limits",
         [](Params& p) -> CommandBody {
             auto* config = p.state<commands::AppConfigState>("state");
             auto* session = p.state<commands::SessionManagerState>("sessionState");
             auto a = p.page<double>("dangerLimitA");
             auto c_limit = p.page<double>("dangerLimitC");
             return p.answer([=] { return commands::update_danger_limits(*config, *session, a, c_limit); });
         }},
    });
}

}  // namespace tarvo::main
