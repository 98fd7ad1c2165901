// The device-listing commands and the JSON form of DeviceInfo.
#pragma once

#include <string>
#include <vector>

#include "platform/audio/audio_host.hpp"
#include "platform/json/record.hpp"
#include "src/audio/devices.hpp"
#include "src/commands/states.hpp"

namespace tarvo {

// The listings of the device manager's host; a manager without a host has no
// devices. The caller holds the manager's lock.
Result<std::vector<DeviceInfo>> list_input_devices(const DeviceManager& manager);
Result<std::vector<DeviceInfo>> list_output_devices(const DeviceManager& manager);

Result<std::vector<DeviceInfo>> list_audio_input_devices(DeviceManagerState& state);
Result<std::vector<DeviceInfo>> list_audio_output_devices(DeviceManagerState& state);
Result<DeviceInfo> get_device_info(DeviceManagerState& state, const std::string& device_name);

std::string device_info_to_json(const DeviceInfo& info);

}  // namespace tarvo

namespace tarvo::json {

template <>
struct RecordTraits<DeviceInfo> {
    static constexpr std::string_view name = "DeviceInfo";
    static constexpr auto fields = std::make_tuple(
        field("name", &DeviceInfo::name), field("id", &DeviceInfo::id), field("is_default", &DeviceInfo::is_default),
        field("max_input_channels", &DeviceInfo::max_input_channels),
        field("max_output_channels", &DeviceInfo::max_output_channels),
        field("supported_sample_rates", &DeviceInfo::supported_sample_rates),
        field("default_sample_rate", &DeviceInfo::default_sample_rate));
};

}  // namespace tarvo::json
