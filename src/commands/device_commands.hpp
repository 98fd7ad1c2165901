// The device-listing commands and the JSON form of DeviceInfo.
#pragma once

#include <string>
#include <vector>

#include "platform/audio/audio_host.hpp"
#include "platform/json/record.hpp"
#include "src/audio/devices.hpp"
#include "src/commands/states.hpp"

namespace tarvo::commands {

// The listings of the device manager's host; a manager without a host has no
// devices. The caller holds the manager's lock.
Result<std::vector<audio::DeviceInfo>> list_input_devices(const audio::DeviceManager& manager);
Result<std::vector<audio::DeviceInfo>> list_output_devices(const audio::DeviceManager& manager);

Result<std::vector<audio::DeviceInfo>> list_audio_input_devices(DeviceManagerState& state);
Result<std::vector<audio::DeviceInfo>> list_audio_output_devices(DeviceManagerState& state);
Result<audio::DeviceInfo> get_device_info(DeviceManagerState& state, const std::string& device_name);

std::string device_info_to_json(const audio::DeviceInfo& info);

}  // namespace tarvo::commands

namespace tarvo::json {

template <>
struct RecordTraits<audio::DeviceInfo> {
    static constexpr std::string_view name = "DeviceInfo";
    static constexpr auto fields =
        std::make_tuple(field("name", &audio::DeviceInfo::name), field("id", &audio::DeviceInfo::id),
                        field("is_default", &audio::DeviceInfo::is_default),
                        field("max_input_channels", &audio::DeviceInfo::max_input_channels),
                        field("max_output_channels", &audio::DeviceInfo::max_output_channels),
                        field("supported_sample_rates", &audio::DeviceInfo::supported_sample_rates),
                        field("default_sample_rate", &audio::DeviceInfo::default_sample_rate));
};

}  // namespace tarvo::json
