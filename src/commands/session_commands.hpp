// The commands of the measurement session: the frames the page sends back,
// the recording's start and stop, and the session queries.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/host/app_handle.hpp"
#include "platform/json/record.hpp"
#include "platform/sys/result.hpp"
#include "src/commands/states.hpp"
#include "src/records/session_data.hpp"
#include "src/session/frame.hpp"
#include "src/session/recovery.hpp"

namespace tarvo::commands {

// The result of stop_recording.
struct SessionSummary {
    std::optional<std::string> name;
    std::string start_time;
    std::optional<std::string> end_time;
    double duration_secs = 0.0;
    std::string folder_path;  // bytes that are not UTF-8 become U+FFFD
    std::uint64_t data_points = 0;
    std::uint64_t overflow_events = 0;
    // What of the recording could not be kept (which file, why); empty when
    // everything was.
    std::vector<std::string> not_kept;
};

// Takes the time periods and the integration window from the configuration
// and the handle that events go through from then on.
void init_background_session(SessionManagerState& session, AppConfigState& config, const host::AppHandle& app);

bool is_session_active(SessionManagerState& session);
bool is_recording_active(SessionManagerState& session);
records::Session get_active_session_info(SessionManagerState& session);
session::OverflowTimesSummary get_session_overflow_times(SessionManagerState& session);
records::LimitSettings get_current_limits(SessionManagerState& session);
void mark_session_saved(SessionManagerState& session);
// The interrupted sessions found at the start that the page has not taken
// yet; each is answered once.
std::vector<session::RecoveredSession> take_recovered_sessions(SessionManagerState& session);

// The refusal of a recording while no capture stream runs; the page opens
// the input device dialog on it.
inline constexpr std::string_view no_input_running = "No input device is running: choose one under Configure.";

// Starts a recording in a new folder of the output folder and enters it in
// the upload queue; answers the folder. Refused while no capture stream runs.
Result<std::string> start_recording(SessionManagerState& session, AppConfigState& config, AudioStreamState& stream,
                                    std::optional<std::string> name);

// Stops the recording, writes session_data.json and asks the page for the report.
Result<SessionSummary> stop_recording(SessionManagerState& session, AppConfigState& config, AudioStreamState& stream,
                                      CalibrationManagerState& calibration);

}  // namespace tarvo::commands

namespace tarvo::json {

template <>
struct RecordTraits<commands::SessionSummary> {
    using R = commands::SessionSummary;
    static constexpr std::string_view name = "SessionSummary";
    static constexpr auto fields = std::make_tuple(
        field("name", &R::name, Presence::optional), field("start_time", &R::start_time),
        field("end_time", &R::end_time, Presence::optional), field("duration_secs", &R::duration_secs),
        field("folder_path", &R::folder_path), field_with<UsizeCodec>("data_points", &R::data_points),
        field_with<UsizeCodec>("overflow_events", &R::overflow_events), field("not_kept", &R::not_kept));
};

}  // namespace tarvo::json
