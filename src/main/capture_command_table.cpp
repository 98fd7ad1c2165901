#include "src/main/command_adapter.hpp"

#include "src/commands/capture_commands.hpp"
#include "src/commands/device_commands.hpp"
#include "src/commands/states.hpp"

namespace tarvo::main {

void add_capture_commands(CommandTable& table) {
    table.insert({
        {"is_stream_running",
         [](host::Call& c, Params& p) {
             if (auto* state = p.state<commands::AudioStreamState>("state")) {
                 settle(c, commands::is_stream_running(*state));
             }
         }},
        {"list_audio_input_devices",
         [](host::Call& c, Params& p) {
             if (auto* state = p.state<commands::DeviceManagerState>("state")) {
                 settle(c, commands::list_audio_input_devices(*state));
             }
         }},
        {"list_audio_output_devices",
         [](host::Call& c, Params& p) {
             if (auto* state = p.state<commands::DeviceManagerState>("state")) {
                 settle(c, commands::list_audio_output_devices(*state));
             }
         }},
        {"get_device_info",
         [](host::Call& c, Params& p) {
             auto* devices = p.state<commands::DeviceManagerState>("state");
             auto name = p.page<std::string>("deviceName");
             if (p.rejected()) return;
             settle(c, get_device_info(*devices, name));
         }},
        {"start_audio_capture",
         [](host::Call& c, Params& p) {
             auto* stream = p.state<commands::AudioStreamState>("streamState");
             auto* calibration = p.state<commands::CalibrationManagerState>("calState");
             auto* config = p.state<commands::AppConfigState>("configState");
             auto app = p.app_handle();
             auto name = p.page<std::optional<std::string>>("deviceName");
             if (p.rejected()) return;
             settle(c, commands::start_audio_capture(*stream, *calibration, *config, app, std::move(name)));
         }},
        {"stop_audio_capture",
         [](host::Call& c, Params& p) {
             auto* stream = p.state<commands::AudioStreamState>("state");
             if (p.rejected()) return;
             commands::stop_audio_capture(*stream);
             settle(c, Nothing{});
         }},
        {"auto_start_audio_capture",
         [](host::Call& c, Params& p) {
             auto* stream = p.state<commands::AudioStreamState>("streamState");
             auto* devices = p.state<commands::DeviceManagerState>("deviceState");
             auto* calibration = p.state<commands::CalibrationManagerState>("calState");
             auto* config = p.state<commands::AppConfigState>("configState");
             if (p.rejected()) return;
             settle(c, commands::auto_start_audio_capture(*stream, *devices, *calibration, *config, p.app_handle()));
         }},
        {"get_stream_status",
         [](host::Call& c, Params& p) {
             if (auto* state = p.state<commands::AudioStreamState>("state")) {
                 settle(c, commands::get_stream_status(*state));
             }
         }},
        {"get_stream_validity",
         [](host::Call& c, Params& p) {
             if (auto* state = p.state<commands::AudioStreamState>("state")) {
                 settle(c, commands::get_stream_validity(*state));
             }
         }},
    });
}

}  // namespace tarvo::main
