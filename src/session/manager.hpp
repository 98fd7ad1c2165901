// The measurement session manager held by SessionManagerState: the background
// session that every analysed second is held against, and the recording that
// may run inside it.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/host/app_handle.hpp"
#include "platform/sys/file_lock.hpp"
#include "platform/sys/result.hpp"
#include "platform/sys/rfc3339.hpp"
#include "src/records/app_config.hpp"
#include "src/records/stream_events.hpp"
#include "src/session/clips.hpp"
#include "src/session/data_file.hpp"
#include "src/session/prediction.hpp"
#include "src/session/recovery.hpp"

namespace tarvo::session {

// The clocks and the file creation a session uses; tests replace them.
struct SessionIo {
    std::function<std::chrono::system_clock::time_point()> wall_now = [] { return std::chrono::system_clock::now(); };
    std::function<std::chrono::steady_clock::time_point()> steady_now = [] {
        return std::chrono::steady_clock::now();
    };
    FileCreator create_data_file = create_new_file;
    ClipSeams clip_seams = default_clip_seams();
};

// What the data file could not take during one recording.
struct RowLoss {
    std::uint64_t lost_rows = 0;
    std::optional<std::chrono::steady_clock::time_point> last_report;
    std::optional<std::string> last_error;
    // The person was told of the loss going on; cleared once the file takes
    // rows again, so that the next loss is told as well.
    bool told = false;
};

struct ActiveRecording {
    records::Session session;
    // Held from the folder's creation until session_data.json is written: the
    // completion of interrupted sessions at a start leaves the folder alone.
    std::optional<FolderLock> folder_lock;
    std::unique_ptr<BufferedWriter> csv_writer;  // session_data.csv
    std::string csv_head;  // its venue, room and header lines, for a file made again
    std::uint64_t rows_in_file = 0;  // rows the writer took since the file was made
    bool folder_loss_told = false;  // the session folder is gone and cannot be made again
    std::vector<records::AnalysisResult> data_points;  // every frame recorded, oldest first
    std::unique_ptr<ClipRecorder> clips;
    std::chrono::steady_clock::time_point last_flush;  // of csv_writer
    RowLoss row_loss;
    std::uint32_t sample_rate = 48000;
    std::uint16_t channels = 1;
};

using BandFlags = std::array<bool, 10>;
using BandStarts = std::array<std::optional<std::string>, 10>;

struct SessionManager {
    SessionIo io;
    std::optional<records::LimitSettings> last_limits;  // of the last processed frame
    std::optional<host::AppHandle> app_handle;           // none: nothing is emitted
    std::vector<records::TimePeriod> time_ranges = records::default_session_config().time_ranges;
    std::vector<records::OverflowEvent> overflow_events;
    std::string session_start_time = format_rfc3339_utc(io.wall_now());
    LevelHistory db_a_history;
    LevelHistory db_c_history;
    // Every change of the capture input's validity since start-up.
    std::vector<records::StreamValidityEventData> stream_validity_events;
    std::optional<ActiveRecording> recording;
    BandStarts band_overflow_start;
    std::optional<std::string> db_a_overflow_start;
    std::optional<std::string> db_c_overflow_start;
    std::optional<std::string> blinking_db_a_overflow_start;
    std::optional<std::string> blinking_db_c_overflow_start;
    std::optional<std::string> last_timestamp;
    records::OverflowTimesData overflow_times;
    double background_duration_secs = 0.0;
    double blinking_offset_a = 1.0;
    double blinking_offset_c = 1.0;
    std::uint64_t global_integration_duration = 900;
    std::uint64_t stream_invalid_seconds = 0;  // seconds of recordings not heard (no row), whole run
    // Format of the running capture stream, set by its capture thread.
    std::uint32_t sample_rate = 48000;
    std::uint16_t channels = 1;
    BandFlags is_overflowing_per_band{};
    bool is_overflowing_db_a = false;
    bool is_overflowing_db_c = false;
    bool is_overflowing_blinking_db_a = false;
    bool is_overflowing_blinking_db_c = false;
    bool was_overflowing = false;
    bool first_frame_pending = true;
    bool stream_valid = false;
    bool unsaved_session = false;  // a recording stopped and its report is not yet saved
    // Interrupted sessions found at the start, until the page takes them.
    std::vector<RecoveredSession> recovered_sessions;
};

// The result of get_session_overflow_times.
struct OverflowTimesSummary {
    records::OctaveValues per_band{};
    double db_a = 0.0;
    double db_c = 0.0;
    double blinking_db_a = 0.0;
    double blinking_db_c = 0.0;
};

SessionManager new_session_manager(SessionIo io = {});

// Prepares a new session: discards a recording still present, clears the
// counters, flags, events and histories, and stamps the start now. Keeps the
// time periods, offsets, stream format and validity log and unsaved_session.
void reset_session_state(SessionManager& manager);

// The limits of the pair that holds `now_hh_mm`: the first later pair that
// does, else the first pair (the default limits when there is none). Texts
// compare byte by byte.
records::LimitSettings select_time_range_limits(const std::vector<records::TimePeriod>& time_ranges,
                                                const std::string& now_hh_mm);
// The limits for the local time of day now.
records::LimitSettings current_limits(const SessionManager& manager);
// The limits for the local time of day of `heard` (a frame's parsed stamp);
// those of now when the stamp was no time.
records::LimitSettings limits_at(const SessionManager& manager,
                                 const Result<std::chrono::system_clock::time_point>& heard);

// Replaces the time periods of the day (in the given order), also in the
// configuration copy of a running recording.
void set_session_time_ranges(SessionManager& manager, const records::SessionConfig& settings);

// Records a new validity of the capture input, from `at` (when the input was
// last heard, or heard again); a repeat of the current one records nothing.
void set_stream_validity(SessionManager& manager, bool valid, std::chrono::system_clock::time_point at);

// Seconds from `start` to `end` in whole milliseconds, never below 1.0.
Result<double> session_duration_secs(const std::string& start, const std::string& end);

records::Session session_info(const ActiveRecording& recording);
// The recording's session, or the background session's while none runs.
records::Session active_session_info(const SessionManager& manager);
OverflowTimesSummary overflow_times_summary(const SessionManager& manager);

// The recording writer's hand-off of one captured sample (channels
// interleaved, in arrival order), called whether or not a recording runs.
Status write_session_sample(SessionManager& manager, float sample);

}  // namespace tarvo::session

namespace tarvo::json {

template <>
struct RecordTraits<session::OverflowTimesSummary> {
    using R = session::OverflowTimesSummary;
    static constexpr std::string_view name = "OverflowTimesSummary";
    static constexpr auto fields =
        std::make_tuple(field("per_band", &R::per_band), field("db_a", &R::db_a), field("db_c", &R::db_c),
                        field("blinking_db_a", &R::blinking_db_a), field("blinking_db_c", &R::blinking_db_c));
};

}  // namespace tarvo::json
