/*
 * Answers device queries by taking the device manager's lock and asking its host. Without a host
 * the listings succeed with an empty list, while a lookup by name fails as not found.
 */
#include "src/commands/device_commands.hpp"

#include "platform/sys/echo_input.hpp"

namespace tarvo::commands {

Result<std::vector<audio::DeviceInfo>> list_input_devices(const audio::DeviceManager& manager) {
    if (!manager.host) return std::vector<audio::DeviceInfo>{};
    return list_input_devices(*manager.host);
}

Result<std::vector<audio::DeviceInfo>> list_output_devices(const audio::DeviceManager& manager) {
    if (!manager.host) return std::vector<audio::DeviceInfo>{};
    return list_output_devices(*manager.host);
}

Result<std::vector<audio::DeviceInfo>> list_audio_input_devices(DeviceManagerState& state) {
    // The lock lives until the whole listing is built, which meets the callee's demand that its
    // caller hold it.
    return list_input_devices(*state.lock());
}

Result<std::vector<audio::DeviceInfo>> list_audio_output_devices(DeviceManagerState& state) {
    return list_output_devices(*state.lock());
}

Result<audio::DeviceInfo> get_device_info(DeviceManagerState& state, const std::string& device_name) {
    auto manager = state.lock();
    // The caller's text goes through echo_input before it enters the message.
    if (!manager->host) return fail("Device '" + echo_input(device_name) + "' not found");
    return get_device_info(*manager->host, device_name);
}

std::string device_info_to_json(const audio::DeviceInfo& info) {
    return json::to_json(info);
}

}  // namespace tarvo::commands
