// A recording: the session folder with its data file (one row per analysed
// second), the overflow clips and, at the stop, session_data.json.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/host/app_handle.hpp"
#include "platform/sys/fatal.hpp"
#include "platform/sys/result.hpp"
#include "src/records/session_folder.hpp"
#include "src/session/data_columns.hpp"
#include "src/session/manager.hpp"

namespace tarvo::session {

// Creates a new session folder in `output_folder` (which must exist), never
// one that exists already: a later attempt adds a number to the name.
Result<records::Session> create_session_folder(const std::optional<std::string>& name, records::SessionConfig config,
                                               const std::filesystem::path& output_folder,
                                               std::chrono::system_clock::time_point instant);

// What the page shows the person, until closed, when a running recording
// loses something: the session folder and the cause.
inline constexpr const char* event_recording_problem = "recording-problem";
struct RecordingProblem {
    std::string session_folder;  // bytes that are not UTF-8 become U+FFFD
    std::string message;
};
// The manager emits it (when it has a handle) and logs the message, when an
// overflow clip cannot be opened or loses its end, and when the data file
// cannot take a row or its folder went.
void tell_problem(const std::optional<host::AppHandle>& app, const std::filesystem::path& folder,
                  const std::string& message);
// An overflow clip of the recording in `folder` that cannot be written.
void tell_clip_problem(const std::optional<host::AppHandle>& app, const std::filesystem::path& folder,
                       const Error& error);

// Gives every clip the positions of the events from its start's second to
// the next clip's start's second (instants, whatever the stamps' precision).
void map_events_to_clips(const std::vector<records::OverflowEvent>& events,
                         std::vector<records::WavFileInfo>& wav_files);

// What the stop takes from the configuration and the calibration.
struct StopSettings {
    std::vector<records::TimePeriod> time_ranges;
    records::OctaveValues octave_offsets_a{};
    records::OctaveValues octave_offsets_c{};
    std::string venue_name;
    std::string room_name;
    std::optional<double> calibration_factor;
    // How long the stop waits for the session thread before it says that
    // the disk holds it up (it waits on).
    std::chrono::milliseconds slow_notice{5000};
};

struct StoppedSession {
    records::Session session;
    std::uint64_t data_points = 0;
    std::uint64_t overflow_events = 0;
    // What of the recording could not be kept: one text per file, first of
    // all session_data.json when it could not be written.
    std::vector<std::string> not_kept;
    // False when session_data.json could not be written: no report can be
    // drawn from the folder until a later start completes it.
    bool session_data_written = true;
    std::optional<host::AppHandle> app_handle;  // the manager's, to ask for the report
};

// Stops the recording. The session thread takes the recording out after
// every second heard before the stop (the capture's drain); the manager's lock
// is held only while it does and the manager starts a new background session; the clips are
// finished (waiting for their normalisation), the data file closed and
// session_data.json written after it is released. A clip that cannot be
// finished is left out; the stop still succeeds and says, with every other
// loss of the recording, in `not_kept`.
Result<StoppedSession> stop_session_recording(Managed<SessionManager>& state, StopSettings settings);

}  // namespace tarvo::session

namespace tarvo::json {

template <>
struct RecordTraits<session::RecordingProblem> {
    using R = session::RecordingProblem;
    static constexpr std::string_view name = "RecordingProblem";
    static constexpr auto fields =
        std::make_tuple(field("session_folder", &R::session_folder), field("message", &R::message));
};

}  // namespace tarvo::json
