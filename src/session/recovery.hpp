// Completing the session folders of recordings that never stopped: the
// program killed, the machine's power cut. What a stop would have done is
// done from what is on disk, so that the folder holds what any stopped
// recording leaves: its data file cut to whole rows, its clips finished and
// named as a stop names them, and session_data.json.
#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/json/record.hpp"
#include "platform/sys/result.hpp"
#include "src/records/app_config.hpp"
#include "src/records/session_data.hpp"

namespace tarvo::session {

// A session folder that a start found interrupted, for the page: completed
// now (its session_data.json written), or stopped before its report was
// saved; either way its report is still to be made. `error` says why a
// folder could not be completed. `ended_by_stop`: the recording was stopped,
// every row written, but the stop could not write its session_data.json (a
// full disk): nothing was cut off by an interruption.
struct RecoveredSession {
    std::string session_folder;
    bool completed = false;
    std::optional<std::string> error;
    bool ended_by_stop = false;
    bool operator==(const RecoveredSession&) const = default;
};

// The mark a stop leaves on the data file once it has written every row,
// before it writes session_data.json: the file's write permissions cleared,
// which needs no room on a full disk and keeps the file's time of last
// change (the completion's anchor). Answers the mode to give back once
// session_data.json is written; none when the mark could not be made.
std::optional<unsigned> mark_ended_by_stop(const std::filesystem::path& data_file);
void clear_stop_mark(const std::filesystem::path& data_file, unsigned mode);
// Whether a stop marked the data file so.
bool ended_by_stop(const std::filesystem::path& data_file);

// What the completion takes from the configuration, for what the folder does
// not record: the limits (the data file holds the seconds over them, not the
// limits themselves) and the offsets; and from the upload queue when each
// folder's recording started (its entry's `queued_at`), a time with its
// offset, unlike the local times of the folder's name and rows.
struct RecoverySettings {
    std::vector<records::TimePeriod> time_ranges = records::default_session_config().time_ranges;
    records::OctaveValues octave_offsets_a{};
    records::OctaveValues octave_offsets_c{};
    double blinking_offset_a = 1.0;
    double blinking_offset_c = 1.0;
    std::map<std::filesystem::path, std::chrono::system_clock::time_point> queued_at;
};

// Builds and writes session_data.json of an interrupted recording's folder:
// - the data file loses a torn last row (the file is cut back to its last
//   line break); its whole rows give the start (the first row's time), the
//   end (where the last row's second ends), the duration and data points
//   (one per row), the seconds over each limit (the last row), the events
//   (where a kind's seconds begin and stop growing; level and limit as of
//   that row), and the interruptions of the input (the seconds between rows
//   that are more than a second apart);
// - every raw clip is given the lengths of the whole frames it holds and is
//   finished into the file a stop makes of it (peak-normalised, under its
//   final name), but in its own file: a disk with no room for a second copy
//   of it takes it all the same (normalize_raw_file_in_place); a final file
//   beside a raw one was cut short and is made again; a raw file without any
//   audio is removed;
// - the name comes from the folder's name, venue and room from the data file,
//   and the calibration factor is unknown (null).
// Each step leaves the folder as a later attempt can take it up again.
Result<records::UnifiedSessionData> recover_session_folder(const std::filesystem::path& folder,
                                                           const RecoverySettings& settings);

// What the rows of a data file say, as the completion reads them: the
// seconds over each limit among them (a recording that lost rows counts only
// the seconds it kept), and each row's second. `first_row` (when the first
// row's second began, or else the recording's start) tells which reading of
// a local time in the hour the clocks go back the rows stand for.
struct RowAccount {
    records::OverflowTimesData times;
    std::vector<std::chrono::system_clock::time_point> rows;
};
Result<RowAccount> account_of_rows(const std::filesystem::path& data_file, const RecoverySettings& settings,
                                   std::optional<std::chrono::system_clock::time_point> first_row);

// Completes those of `folders` (each once) that hold a data file but no
// session_data.json: `completed`, or the `error` that stopped it, when the
// folder stays as it was for the next start. A folder that another process
// holds (a recording running in a second instance) is left alone.
std::vector<RecoveredSession> recover_interrupted_sessions(const std::vector<std::filesystem::path>& folders,
                                                           const RecoverySettings& settings);

// The session folders directly inside `output_folders` (the folders recorded
// into; a missing one is passed over) that hold a data file and no
// session_data.json: recordings that never stopped, whatever the upload
// queue says of them. In name order, each once.
std::vector<std::filesystem::path> unfinished_session_folders(const std::vector<std::filesystem::path>& output_folders);

}  // namespace tarvo::session

namespace tarvo::json {

template <>
struct RecordTraits<session::RecoveredSession> {
    using R = session::RecoveredSession;
    static constexpr std::string_view name = "RecoveredSession";
    static constexpr auto fields =
        std::make_tuple(field("session_folder", &R::session_folder), field("completed", &R::completed),
                        field("error", &R::error, Presence::optional), field("ended_by_stop", &R::ended_by_stop));
};

}  // namespace tarvo::json
