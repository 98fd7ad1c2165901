#include "src/main/command_adapter.hpp"

#include "src/commands/capture_commands.hpp"
#include "src/commands/device_commands.hpp"
#include "src/commands/states.hpp"

namespace tarvo::commands {

void add_capture_commands(CommandTable& table) {
    table.insert({
        {"is_stream_running",
         [](host::Call& c, Params& p) { settle(c, is_stream_running(p.state<AudioStreamState>("state"))); }},
        {"list_audio_input_devices",
         [](host::Call& c, Params& p) { settle(c, list_audio_input_devices(p.state<DeviceManagerState>("state"))); }},
        {"list_audio_output_devices",
         [](host::Call& c, Params& p) { settle(c, list_audio_output_devices(p.state<DeviceManagerState>("state"))); }},
        {"get_device_info",
         [](host::Call& c, Params& p) {
             auto& devices = p.state<DeviceManagerState>("state");
             auto name = p.page<std::string>("deviceName");
             settle(c, get_device_info(devices, name));
         }},
        {"start_audio_capture",
         [](host::Call& c, Params& p) {
             auto& stream = p.state<AudioStreamState>("streamState");
             auto& calibration = p.state<CalibrationManagerState>("calState");
             auto& config = p.state<AppConfigState>("configState");
             auto app = p.app_handle();
             auto name = p.page<std::optional<std::string>>("deviceName");
             settle(c, start_audio_capture(stream, calibration, config, app, std::move(name)));
         }},
        {"stop_audio_capture",
         [](host::Call& c, Params& p) {
             stop_audio_capture(p.state<AudioStreamState>("state"));
             settle(c, Nothing{});
         }},
        {"auto_start_audio_capture",
         [](host::Call& c, Params& p) {
             auto& stream = p.state<AudioStreamState>("streamState");
             auto& devices = p.state<DeviceManagerState>("deviceState");
             auto& calibration = p.state<CalibrationManagerState>("calState");
             auto& config = p.state<AppConfigState>("configState");
             settle(c, auto_start_audio_capture(stream, devices, calibration, config, p.app_handle()));
         }},
        {"get_stream_status",
         [](host::Call& c, Params& p) { settle(c, get_stream_status(p.state<AudioStreamState>("state"))); }},
        {"get_stream_validity",
         [](host::Call& c, Params& p) { settle(c, get_stream_validity(p.state<AudioStreamState>("state"))); }},
    });
}

}  // namespace tarvo::commands
