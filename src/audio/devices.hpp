// Listing and describing the audio devices the page lets the user choose from.
// Nothing is cached: every call asks the audio-device layer again, so the
// lists follow devices being plugged in or removed. Callers serialise these
// calls with the DeviceManagerState lock.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/audio/audio_host.hpp"

namespace tarvo::audio {

// The audio-device layer's host; its lock serialises device enumeration.
struct DeviceManager {
    std::shared_ptr<audio::Host> host;
};

// One device as the page sees it; fields in the order of its JSON object.
struct DeviceInfo {
    std::string name;
    std::string id;  // the same text as `name`
    bool is_default = false;
    std::uint16_t max_input_channels = 0;
    std::uint16_t max_output_channels = 0;
    std::vector<std::uint32_t> supported_sample_rates;
    std::uint32_t default_sample_rate = 0;
};

// True when NO_HW_AUDIO or CI holds any valid UTF-8 value, an empty one
// included: test machines then see no devices, whatever is plugged in.
bool device_lists_disabled();

// "Failed to enumerate input devices: {}" with the layer's error text.
std::string input_enumeration_failure(const std::string& cause);

// Empty when device_lists_disabled(); else the layer's input (output) devices
// that could be described, or "Failed to enumerate input devices: {}". A device
// that cannot be described is skipped with a warning on standard error.
Result<std::vector<DeviceInfo>> list_input_devices(audio::Host& host);
Result<std::vector<DeviceInfo>> list_output_devices(audio::Host& host);

// Describes `device`; `default_name` is the name of the default device of the
// side being listed, if there is one.
Result<DeviceInfo> build_device_info(const audio::Device& device, const std::optional<std::string>& default_name);

// The first input device named `device_name`, else the first such output
// device; else the first list that could not be read, as listed above, or
// "Device '{}' not found". Not affected by NO_HW_AUDIO or CI.
Result<DeviceInfo> get_device_info(audio::Host& host, const std::string& device_name);

}  // namespace tarvo::audio
