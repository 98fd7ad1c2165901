// The commands that start, stop and report on the capture stream.
#pragma once

#include <optional>
#include <string>
#include <variant>

#include "platform/host/app_handle.hpp"
#include "platform/json/record.hpp"
#include "platform/sys/result.hpp"
#include "src/commands/states.hpp"

namespace tarvo::commands {

struct StreamInfo {
    std::string stream_id;
    std::optional<std::string> device_name;  // none for the default device
};

std::string stream_info_to_json(const StreamInfo& info);

// Starts capture on the named input device (the default one for none) with
// the device's calibration profile, if it has one, and the configured
// durations and offsets; remembers the device as the last one used.
Result<std::string> start_audio_capture(AudioStreamState& stream, CalibrationManagerState& calibration,
                                        AppConfigState& config, const host::AppHandle& app,
                                        std::optional<std::string> device_name);

// Starts capture on the device used last when it is present; none when there
// is no such device.
Result<std::optional<std::string>> auto_start_audio_capture(AudioStreamState& stream, DeviceManagerState& devices,
                                                            CalibrationManagerState& calibration,
                                                            AppConfigState& config, const host::AppHandle& app);

void stop_audio_capture(AudioStreamState& stream);
bool is_stream_running(AudioStreamState& stream);
bool get_stream_validity(AudioStreamState& stream);
// "No stream running" while none runs.
Result<StreamInfo> get_stream_status(AudioStreamState& stream);

}  // namespace tarvo::commands

namespace tarvo::json {

template <>
struct RecordTraits<commands::StreamInfo> {
    static constexpr std::string_view name = "StreamInfo";
    static constexpr auto fields =
        std::make_tuple(field("stream_id", &commands::StreamInfo::stream_id),
                        field("device_name", &commands::StreamInfo::device_name, Presence::optional));
};

}  // namespace tarvo::json
