/*
 * Turns what the audio layer reports about its devices into DeviceInfo records. The two listing
 * calls share one path that differs only in the Side it is given: it reads the side's list, then
 * the name of that side's default device, and has build_device_info describe each entry. The
 * lookup by name walks the same two lists but describes just the device that matches. No state is
 * kept here between calls; failures come back as Result texts.
 */
#include "src/audio/devices.hpp"

#include <algorithm>
#include <cstdlib>

#include "platform/sys/echo_input.hpp"
#include "platform/sys/log.hpp"
#include "platform/sys/utf8.hpp"

namespace tarvo::audio {
namespace {

enum class Side { Input, Output };

const char* side_word(Side side) {
    return side == Side::Input ? "input" : "output";
}

// The text itself is not looked at, so CI=false counts as set just as CI=true does. An unset
// variable, or one whose value is not valid UTF-8, counts as not set.
bool variable_set(const char* name) {
    const char* value = std::getenv(name);
    return value && is_valid_utf8(value);
}

// Having no default device and having one whose name cannot be read give the same empty answer;
// build_device_info then marks no device as the default.
std::optional<std::string> default_device_name(audio::Host& host, Side side) {
    audio::DevicePtr device = side == Side::Input ? host.default_input_device() : host.default_output_device();
    if (!device) return std::nullopt;
    auto name = device->name();
    if (name.ok()) return name.value();
    return std::nullopt;
}

Result<std::vector<audio::DevicePtr>> enumerate(audio::Host& host, Side side) {
    return side == Side::Input ? host.input_devices() : host.output_devices();
}

// A query that failed counts as 0 channels, the same as a side with no configurations, so a device
// that works one way only can still be described.
std::uint16_t max_channels(const Result<std::vector<audio::SupportedConfigRange>>& ranges) {
    std::uint16_t most = 0;
    if (ranges.ok()) {
        for (const auto& range : ranges.value()) most = std::max(most, range.channels);
    }
    return most;
}

std::string enumeration_failure(Side side, const std::string& cause) {
    return std::string("Failed to enumerate ") + side_word(side) + " devices: " + cause;
}

Result<std::vector<DeviceInfo>> list_devices(audio::Host& host, Side side) {
    if (device_lists_disabled()) return std::vector<DeviceInfo>{};
    // The list first: when the layer cannot answer, asking it for the default
    // as well would keep the window waiting twice.
    auto devices = enumerate(host, side);
    if (!devices.ok()) return fail(enumeration_failure(side, devices.error().message));
    std::optional<std::string> default_name = default_device_name(host, side);
    std::vector<DeviceInfo> infos;
    for (const auto& device : devices.value()) {
        auto info = build_device_info(*device, default_name);
        if (!info.ok()) {
            log::err("Warning: Could not process device: " + info.error().message);
            continue;
        }
        infos.push_back(std::move(info).value());
    }
    return infos;
}

}  // namespace

bool device_lists_disabled() {
    return variable_set("NO_HW_AUDIO") || variable_set("CI");
}

std::string input_enumeration_failure(const std::string& cause) {
    return enumeration_failure(Side::Input, cause);
}

Result<std::vector<DeviceInfo>> list_input_devices(audio::Host& host) {
    return list_devices(host, Side::Input);
}

Result<std::vector<DeviceInfo>> list_output_devices(audio::Host& host) {
    return list_devices(host, Side::Output);
}

// Only an unreadable name makes this fail, since the name is also the id. Failed configuration
// queries fall back to 0 channels and a substitute rate instead.
Result<DeviceInfo> build_device_info(const audio::Device& device, const std::optional<std::string>& default_name) {
    auto name = device.name();
    if (!name.ok()) return fail("Failed to get device name: " + name.error().message);

    DeviceInfo info;
    info.name = name.value();
    info.is_default = default_name && *default_name == info.name;

    auto inputs = device.supported_input_configs();
    if (inputs.ok()) {
        for (const auto& range : inputs.value()) {
            // Only these three rates are looked for. Several ranges can hold the same rate, hence
            // the search before adding: ranges of 44100 to 48000 and 48000 to 96000 add 48000,
            // 44100, then 96000, and the sort below puts them in rising order.
            for (std::uint32_t rate : {48000u, 44100u, 96000u}) {
                auto& rates = info.supported_sample_rates;
                if (range.contains_rate(rate) && std::find(rates.begin(), rates.end(), rate) == rates.end()) {
                    rates.push_back(rate);
                }
            }
        }
    }
    info.max_input_channels = max_channels(inputs);
    info.max_output_channels = max_channels(device.supported_output_configs());

    // The input side's default rate wins over the output side's; 44100 stands in when neither can
    // be read.
    if (auto input = device.default_input_config(); input.ok()) {
        info.default_sample_rate = input.value().sample_rate;
    } else if (auto output = device.default_output_config(); output.ok()) {
        info.default_sample_rate = output.value().sample_rate;
    } else {
        info.default_sample_rate = 44100;
    }

    // Keeps the list from being empty: a device with no input ranges and a default output rate of
    // 48000 gets the list {48000}.
    if (info.supported_sample_rates.empty()) {
        info.supported_sample_rates.push_back(info.default_sample_rate);
    } else {
        std::sort(info.supported_sample_rates.begin(), info.supported_sample_rates.end());
    }
    info.id = info.name;
    return info;
}

Result<DeviceInfo> get_device_info(audio::Host& host, const std::string& device_name) {
    // A device may be missing from a list only because the list could not be
    // read (no sound server, or one that does not answer): that is said then.
    std::optional<std::string> unlisted;
    for (Side side : {Side::Input, Side::Output}) {
        auto devices = enumerate(host, side);
        if (!devices.ok()) {
            // The first failure is kept and the search goes on, because the other side may still
            // hold the device; a match there makes the failure irrelevant.
            if (!unlisted) unlisted = enumeration_failure(side, devices.error().message);
            continue;
        }
        for (const auto& device : devices.value()) {
            auto name = device->name();
            // A device whose name cannot be read is passed over. The default name is asked for
            // only after a match, and for the side the match was found on.
            if (name.ok() && name.value() == device_name)
                return build_device_info(*device, default_device_name(host, side));
        }
    }
    if (unlisted) return fail(*unlisted);
    return fail("Device '" + echo_input(device_name) + "' not found");
}

}  // namespace tarvo::audio
