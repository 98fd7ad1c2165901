#include "src/main/command_adapter.hpp"

#include "src/commands/config_commands.hpp"
#include "src/commands/states.hpp"

namespace tarvo::commands {

void add_config_commands(CommandTable& table) {
    table.insert({
        {"get_app_config",
         [](host::Call& c, Params& p) {
             if (auto* state = p.state<AppConfigState>("state")) settle(c, get_app_config(*state));
         }},
        {"set_app_config",
         [](host::Call& c, Params& p) {
             auto* config = p.state<AppConfigState>("state");
             auto new_config = p.page<AppConfig>("newConfig");
             if (p.rejected()) return;
             settle(c, set_app_config(*config, std::move(new_config)));
         }},
        {"get_venue_info",
         [](host::Call& c, Params& p) {
             if (auto* state = p.state<AppConfigState>("state")) settle(c, get_venue_info(*state));
         }},
        {"save_venue_info",
         [](host::Call& c, Params& p) {
             auto* config = p.state<AppConfigState>("state");
             auto venue = p.page<std::string>("venueName");
             auto room = p.page<std::string>("roomName");
             if (p.rejected()) return;
             settle(c, save_venue_info(*config, std::move(venue), std::move(room)));
         }},
        {"get_output_path",
         [](host::Call& c, Params& p) {
             if (auto* state = p.state<AppConfigState>("state")) settle(c, get_output_path(*state));
         }},
        {"get_default_output_path", [](host::Call& c, Params&) { settle(c, get_default_output_path()); }},
        {"update_app_config",
         [](host::Call& c, Params& p) {
             auto* config = p.state<AppConfigState>("configState");
             auto* stream = p.state<AudioStreamState>("streamState");
             auto* session = p.state<SessionManagerState>("sessionState");
             auto global = p.page<std::uint64_t>("globalIntegrationDuration");
             auto per_band = p.page<std::uint64_t>("perBandIntegrationDuration");
             auto secondary = p.page<std::uint64_t>("secondaryIntegrationDuration");
             if (p.rejected()) return;
             settle(c, update_app_config(*config, *stream, *session, global, per_band, secondary));
         }},
        {"get_octave_offsets",
         [](host::Call& c, Params& p) {
             if (auto* state = p.state<AppConfigState>("state")) settle(c, get_octave_offsets(*state));
         }},
        {"save_octave_offsets",
         [](host::Call& c, Params& p) {
             auto* config = p.state<AppConfigState>("configState");
             auto* stream = p.state<AudioStreamState>("streamState");
             auto offsets_a = p.page<OctaveValues>("offsetsA");
             auto offsets_c = p.page<OctaveValues>("offsetsC");
             if (p.rejected()) return;
             settle(c, save_octave_offsets(*config, *stream, offsets_a, offsets_c));
         }},
        {"get_session_settings",
         [](host::Call& c, Params& p) {
             if (auto* state = p.state<AppConfigState>("state")) settle(c, get_session_settings(*state));
         }},
        {"save_session_settings",
         [](host::Call& c, Params& p) {
             auto* config = p.state<AppConfigState>("configState");
             auto* session = p.state<SessionManagerState>("sessionState");
             auto settings = p.page<SessionConfig>("settings");
             auto output_path = p.page<std::optional<std::string>>("outputPath");
             if (p.rejected()) return;
             settle(c, save_session_settings(*config, *session, std::move(settings), std::move(output_path)));
         }},
        {"update_danger_limits",
         [](host::Call& c, Params& p) {
             auto* config = p.state<AppConfigState>("state");
             auto* session = p.state<SessionManagerState>("sessionState");
             auto a = p.page<double>("dangerLimitA");
             auto c_limit = p.page<double>("dangerLimitC");
             if (p.rejected()) return;
             settle(c, update_danger_limits(*config, *session, a, c_limit));
         }},

    });
}

}  // namespace tarvo::commands
