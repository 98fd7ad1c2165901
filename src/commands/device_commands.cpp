#include "src/commands/device_commands.hpp"

#include "platform/sys/echo_input.hpp"

namespace tarvo {

Result<std::vector<DeviceInfo>> list_input_devices(const DeviceManager& manager) {
    if (!manager.host) return std::vector<DeviceInfo>{};
    return list_input_devices(*manager.host);
}

Result<std::vector<DeviceInfo>> list_output_devices(const DeviceManager& manager) {
    if (!manager.host) return std::vector<DeviceInfo>{};
    return list_output_devices(*manager.host);
}

Result<std::vector<DeviceInfo>> list_audio_input_devices(DeviceManagerState& state) {
    return list_input_devices(*state.lock());
}

Result<std::vector<DeviceInfo>> list_audio_output_devices(DeviceManagerState& state) {
    return list_output_devices(*state.lock());
}

Result<DeviceInfo> get_device_info(DeviceManagerState& state, const std::string& device_name) {
    auto manager = state.lock();
    if (!manager->host) return fail("Device '" + echo_input(device_name) + "' not found");
    return get_device_info(*manager->host, device_name);
}

std::string device_info_to_json(const DeviceInfo& info) { return json::to_json(info); }

}  // namespace tarvo
