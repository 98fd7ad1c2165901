#include "src/main/command_adapter.hpp"

#include "src/commands/config_commands.hpp"
#include "src/commands/states.hpp"

namespace tarvo::main {

void add_config_commands(CommandTable& table) {
    table.insert({
        {"get_app_config",
         [](host::Call& c, Params& p) {
             if (auto* state = p.state<commands::AppConfigState>("state")) settle(c, commands::get_app_config(*state));
         }},
        {"set_app_config",
         [](host::Call& c, Params& p) {
             auto* config = p.state<commands::AppConfigState>("state");
             auto new_config = p.page<records::AppConfig>("newConfig");
             if (p.rejected()) return;
             settle(c, commands::set_app_config(*config, std::move(new_config)));
         }},
        {"get_venue_info",
         [](host::Call& c, Params& p) {
             if (auto* state = p.state<commands::AppConfigState>("state")) settle(c, commands::get_venue_info(*state));
         }},
        {"save_venue_info",
         [](host::Call& c, Params& p) {
             auto* config = p.state<commands::AppConfigState>("state");
             auto venue = p.page<std::string>("venueName");
             auto room = p.page<std::string>("roomName");
             if (p.rejected()) return;
             settle(c, commands::save_venue_info(*config, std::move(venue), std::move(room)));
         }},
        {"get_output_path",
         [](host::Call& c, Params& p) {
             if (auto* state = p.state<commands::AppConfigState>("state")) settle(c, commands::get_output_path(*state));
         }},
        {"get_default_output_path", [](host::Call& c, Params&) { settle(c, commands::get_default_output_path()); }},
        {"update_app_config",
         [](host::Call& c, Params& p) {
             auto* config = p.state<commands::AppConfigState>("configState");
             auto* stream = p.state<commands::AudioStreamState>("streamState");
             auto* session = p.state<commands::SessionManagerState>("sessionState");
             auto global = p.page<std::uint64_t>("globalIntegrationDuration");
             auto per_band = p.page<std::uint64_t>("perBandIntegrationDuration");
             auto secondary = p.page<std::uint64_t>("secondaryIntegrationDuration");
             if (p.rejected()) return;
             settle(c, commands::update_app_config(*config, *stream, *session, global, per_band, secondary));
         }},
        {"get_octave_offsets",
         [](host::Call& c, Params& p) {
             if (auto* state = p.state<commands::AppConfigState>("state")) {
                 settle(c, commands::get_octave_offsets(*state));
             }
         }},
        {"save_octave_offsets",
         [](host::Call& c, Params& p) {
             auto* config = p.state<commands::AppConfigState>("configState");
             auto* stream = p.state<commands::AudioStreamState>("streamState");
             auto offsets_a = p.page<records::OctaveValues>("offsetsA");
             auto offsets_c = p.page<records::OctaveValues>("offsetsC");
             if (p.rejected()) return;
             settle(c, commands::save_octave_offsets(*config, *stream, offsets_a, offsets_c));
         }},
        {"get_session_settings",
         [](host::Call& c, Params& p) {
             if (auto* state = p.state<commands::AppConfigState>("state")) {
                 settle(c, commands::get_session_settings(*state));
             }
         }},
        {"save_session_settings",
         [](host::Call& c, Params& p) {
             auto* config = p.state<commands::AppConfigState>("configState");
             auto* session = p.state<commands::SessionManagerState>("sessionState");
             auto settings = p.page<records::SessionConfig>("settings");
             auto output_path = p.page<std::optional<std::string>>("outputPath");
             if (p.rejected()) return;
             settle(c, commands::save_session_settings(*config, *session, std::move(settings), std::move(output_path)));
         }},
        {"update_danger_limits",
         [](host::Call& c, Params& p) {
             auto* config = p.state<commands::AppConfigState>("state");
             auto* session = p.state<commands::SessionManagerState>("sessionState");
             auto a = p.page<double>("dangerLimitA");
             auto c_limit = p.page<double>("dangerLimitC");
             if (p.rejected()) return;
             settle(c, commands::update_danger_limits(*config, *session, a, c_limit));
         }},

    });
}

}  // namespace tarvo::main
