/*
 * Binds the device and capture commands to their rows. Queries that need one state go through
 * state_query, which looks it up and passes it to the command by reference. The rows that start a
 * capture are written out because they need several states and the app handle, which the bodies
 * capture by value.
 */
#include "src/main/command_adapter.hpp"

#include "src/commands/capture_commands.hpp"
#include "src/commands/device_commands.hpp"
#include "src/commands/states.hpp"

namespace tarvo::main {

void add_capture_commands(CommandTable& table) {
    table.insert({
        {"is_stream_running", state_query<commands::AudioStreamState>(commands::is_stream_running)},
        {"list_audio_input_devices", state_query<commands::DeviceManagerState>(commands::list_audio_input_devices)},
        {"list_audio_output_devices", state_query<commands::DeviceManagerState>(commands::list_audio_output_devices)},
        {"get_device_info",
         [](Params& p) -> CommandBody {
             auto* devices = p.state<commands::DeviceManagerState>("state");
             auto name = p.page<std::string>("deviceName");
             return p.answer([=] { return commands::get_device_info(*devices, name); });
         }},
        {"start_audio_capture",
         [](Params& p) -> CommandBody {
             auto* stream = p.state<commands::AudioStreamState>("streamState");
             auto* calibration = p.state<commands::CalibrationManagerState>("calState");
             auto* config = p.state<commands::AppConfigState>("configState");
             auto app = p.app_handle();
             // Optional, so a call without deviceName still runs and the command receives none;
             // get_device_info rejects such a call.
             auto name = p.page<std::optional<std::string>>("deviceName");
             return p.answer([=] { return commands::start_audio_capture(*stream, *calibration, *config, app, name); });
         }},
        {"stop_audio_capture", state_query<commands::AudioStreamState>([](commands::AudioStreamState& stream) {
             commands::stop_audio_capture(stream);
             // Settles the call with null, so the page learns only that the stop has returned.
             return Nothing{};
         })},
        {"auto_start_audio_capture",
         [](Params& p) -> CommandBody {
             // All four states are named with the default use, works_on: this body waits for
             // earlier bodies naming any of them, and later ones wait for it.
             auto* stream = p.state<commands::AudioStreamState>("streamState");
             auto* devices = p.state<commands::DeviceManagerState>("deviceState");
             auto* calibration = p.state<commands::CalibrationManagerState>("calState");
             auto* config = p.state<commands::AppConfigState>("configState");
             auto app = p.app_handle();
             return p.answer(
                 [=] { return commands::auto_start_audio_capture(*stream, *devices, *calibration, *config, app); });
         }},
        {"get_stream_status", state_query<commands::AudioStreamState>(commands::get_stream_status)},
        {"get_stream_validity", state_query<commands::AudioStreamState>(commands::get_stream_validity)},
    });
}

}  // namespace tarvo::main
