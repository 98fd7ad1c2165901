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
#include "src/session/overflow.hpp"
#include "src/session/prediction.hpp"
#include "src/session/recovery.hpp"

namespace tarvo::session {

// The clocks and the file creation a session uses; tests replace them.
struct SessionIo {
    std::function<std::chrono::system_clock::time_point()> wall_now = [] { return std::chrono::system_clock::now(); };
    std::function<std::chrono::steady_clock::time_point()> steady_now = [] { return std::chrono::steady_clock::now(); };
    FileCreator create_data_file = create_new_file;
    ClipSeams clip_seams = default_clip_seams();
};

struct ActiveRecording {
    records::Session session;
    // Held from the folder's creation until session_data.json is written: the
    // completion of interrupted sessions at a start leaves the folder alone.
    std::optional<FolderLock> folder_lock;
    std::unique_ptr<DataFileWriter> data_file;  // session_data.csv
    // Rows handed to the data file, and the stamp of the last: all a
    // recording keeps of its seconds, so its memory does not grow with its length.
    std::uint64_t rows_handed = 0;
    std::optional<std::string> last_row_timestamp;
    // The session thread writes the clips outside the manager's lock.
    std::shared_ptr<ClipRecorder> clips;
    std::uint32_t sample_rate = 48000;
    std::uint16_t channels = 1;
};

// What a stop takes out of the manager under its lock, to finish the
// recording's files after it is released.
struct TakenRecording {
    ActiveRecording recording;
    records::UnifiedSessionData data;
    std::optional<host::AppHandle> app_handle;
};

// The result of get_session_overflow_times.
struct OverflowTimesSummary {
    records::OctaveValues per_band{};
    double db_a = 0.0;
    double db_c = 0.0;
    double blinking_db_a = 0.0;
    double blinking_db_c = 0.0;
};

struct FrameResult;
struct LimitStatus;
struct StopSettings;

// Whoever hands the capture's seconds to the manager: a stop takes the
// recording in the order of what was heard, after every second before it.
class CaptureDrain {
public:
    // Waits (up to `limit`) until everything handed over before the call is
    // recorded; false when the limit passed first.
    virtual bool wait_recorded(std::chrono::milliseconds limit) = 0;
    // Runs `work` on the session thread once everything handed over before
    // the call is recorded, and waits for it however long that takes; calls
    // `slow` once, on the caller's thread, when that takes longer than
    // `notice`. False, with nothing run, when the session thread has ended.
    virtual bool run_in_order(const std::function<void()>& work, std::chrono::milliseconds notice,
                              const std::function<void()>& slow) = 0;

protected:
    ~CaptureDrain() = default;
};

// Where a second's clip work is done: at once under the manager's lock, or
// by the caller once the lock is released (the session thread, so that a
// clip's file created on a slow disk holds up no command).
enum class ClipWork { now, deferred };

// The background session that runs from start-up, and the recording that may
// run inside it. Every member runs with the manager's lock held (the state
// SessionManagerState), events to the page included.
class SessionManager {
public:
    explicit SessionManager(SessionIo io = {});

    // --- Set-up, from the configuration and the page

    // The page is there: events go to `app`, with the configured time periods
    // and integration; a running recording keeps its own periods.
    void init_background(host::AppHandle app, std::vector<records::TimePeriod> time_ranges,
                         std::uint64_t integration_secs);
    // Events go to `app` (none are sent before).
    void set_app_handle(host::AppHandle app) { app_handle_ = std::move(app); }
    const std::optional<host::AppHandle>& app_handle() const { return app_handle_; }
    // Replaces the time periods of the day (in the given order), also in the
    // configuration copy of a running recording.
    void set_time_periods(const records::SessionConfig& settings);
    // How far above each limit the blinking thresholds lie.
    void set_blinking_offsets(double offset_a, double offset_c);
    // The global integration window; the level histories keep half of it.
    void set_integration_duration(std::uint64_t seconds) { global_integration_duration_ = seconds; }
    // The clocks and file creation; tests replace them.
    SessionIo& io() { return io_; }

    // --- The capture stream (through SessionSink)

    // The format of the running stream, which the next recording's clips take.
    void set_stream_format(std::uint32_t sample_rate, std::uint16_t channels);
    // Records a new validity of the capture input, from `at` (when the input
    // was last heard, or heard again); a repeat of the current one records
    // nothing. A loss ends the overflows going on and their clip at `at`.
    void set_stream_validity(bool valid, std::chrono::system_clock::time_point at);
    // The recording writer's hand-off of one captured sample (channels
    // interleaved, in arrival order), called whether or not a recording runs.
    Status write_sample(float sample);

    // --- Each analysed second (frame.cpp)

    FrameResult process_frame(const records::AnalysisResult& frame, ClipWork clip_work = ClipWork::now);

    // --- Recordings (recording.cpp)

    // Starts a recording in a new session folder; answers its path.
    Result<std::filesystem::path> start_recording(const std::optional<std::string>& name,
                                                  const std::filesystem::path& output_folder,
                                                  const std::string& venue_name, const std::string& room_name);
    // The part of a stop under the lock: takes the recording out, closes its
    // open events at its end (`stopped_at` for an input lost at the stop),
    // gathers its data, and starts a new background session whose report is
    // owed. "No recording active" when none runs.
    Result<TakenRecording> take_recording(StopSettings& settings, std::chrono::system_clock::time_point stopped_at);
    // Prepares a new session: discards a recording still present, clears the
    // overflows, events and histories, and stamps the start now. Keeps the
    // time periods, offsets, stream format and validity log and the owed
    // report (a recording's start clears the validity log).
    void reset();
    // The capture's hand-over that a stop waits for (the sink of the stream
    // that runs).
    void set_capture_drain(std::weak_ptr<CaptureDrain> drain) { capture_drain_ = std::move(drain); }
    std::weak_ptr<CaptureDrain> capture_drain() const { return capture_drain_; }
    // The running recording's clips; none while none runs.
    std::shared_ptr<ClipRecorder> clip_recorder() const { return recording_ ? recording_->clips : nullptr; }
    // The report of the last stopped recording was saved.
    void mark_report_saved() { unsaved_session_ = false; }
    // Interrupted sessions found at the start, held until the page takes them.
    void add_recovered_sessions(const std::vector<RecoveredSession>& found);
    std::vector<RecoveredSession> take_recovered_sessions();

    // --- What the commands and the stop answer

    bool recording() const { return recording_.has_value(); }
    const ActiveRecording* active_recording() const { return recording_ ? &*recording_ : nullptr; }
    // A recording stopped and its report is not yet saved.
    bool report_unsaved() const { return unsaved_session_; }
    // The limits for the local time of day now.
    records::LimitSettings current_limits() const;
    // The recording's session, or the background session's while none runs.
    records::Session active_session_info() const;
    OverflowTimesSummary overflow_times_summary() const;
    // The flags and seconds of the overflows after the last frame (frame.cpp).
    LimitStatus limit_status() const;
    records::OverflowTimesData overflow_times() const { return overflows_.times(); }
    const std::vector<records::OverflowEvent>& overflow_events() const { return overflow_events_; }
    const std::vector<records::TimePeriod>& time_periods() const { return time_ranges_; }
    double blinking_offset_a() const { return blinking_offset_a_; }
    double blinking_offset_c() const { return blinking_offset_c_; }
    std::uint64_t integration_duration() const { return global_integration_duration_; }
    const LevelHistory& db_a_history() const { return db_a_history_; }
    const LevelHistory& db_c_history() const { return db_c_history_; }
    std::uint32_t sample_rate() const { return sample_rate_; }
    std::uint16_t channels() const { return channels_; }
    bool stream_valid() const { return stream_valid_; }
    const std::vector<records::StreamValidityEventData>& stream_validity_events() const {
        return stream_validity_events_;
    }
    // Seconds of the running (or last) recording not heard (no row).
    std::uint64_t stream_invalid_seconds() const { return stream_invalid_seconds_; }

private:
    friend struct SessionManagerProbe;  // tests: states only a long run reaches

    // The limits for the local time of day of `heard` (a frame's parsed
    // stamp); those of now when the stamp was no time.
    records::LimitSettings limits_at(const Result<std::chrono::system_clock::time_point>& heard) const;
    void emit(const char* event, std::string payload) const;
    void interrupt_overflows(const std::string& lost_at);
    void forget_closed_background_events();

    // The steps of a frame, in order (frame.cpp).
    void begin_second(const records::AnalysisResult& frame);
    records::LimitSettings follow_limits(const Result<std::chrono::system_clock::time_point>& heard);
    std::vector<records::OverflowEvent> judge_overflows(const records::AnalysisResult& frame,
                                                        const records::LimitSettings& limits);
    std::uint64_t unheard_seconds_before(const Result<std::chrono::system_clock::time_point>& heard) const;
    std::optional<ClipEdge> record_second(const records::AnalysisResult& frame,
                                          const Result<std::chrono::system_clock::time_point>& heard, bool overflow);
    void send_prediction(const records::AnalysisResult& frame, const records::LimitSettings& limits) const;

    // The recording's files (recording.cpp).
    void write_data_row(const records::AnalysisResult& frame);
    void tell_recording_problem(const std::string& message) const;
    void tell_clip_loss(const Error& error) const;

    SessionIo io_;
    std::optional<host::AppHandle> app_handle_;  // none: nothing is emitted
    std::vector<records::TimePeriod> time_ranges_ = records::default_session_config().time_ranges;
    std::optional<records::LimitSettings> last_limits_;  // of the last processed frame
    SessionOverflows overflows_;
    std::vector<records::OverflowEvent> overflow_events_;
    bool was_overflowing_ = false;  // after the frame before, for the clips
    std::string session_start_time_;
    double background_duration_secs_ = 0.0;
    bool first_frame_pending_ = true;
    std::optional<std::string> last_timestamp_;
    LevelHistory db_a_history_;
    LevelHistory db_c_history_;
    std::optional<ActiveRecording> recording_;
    double blinking_offset_a_ = 1.0;
    double blinking_offset_c_ = 1.0;
    std::uint64_t global_integration_duration_ = 900;
    // Format of the running capture stream, set by its capture thread.
    std::uint32_t sample_rate_ = 48000;
    std::uint16_t channels_ = 1;
    bool stream_valid_ = false;
    // The changes of the capture input's validity and the seconds not heard
    // since the running (or last) recording started.
    std::vector<records::StreamValidityEventData> stream_validity_events_;
    std::uint64_t stream_invalid_seconds_ = 0;
    bool unsaved_session_ = false;
    std::vector<RecoveredSession> recovered_sessions_;
    std::weak_ptr<CaptureDrain> capture_drain_;
};

SessionManager new_session_manager(SessionIo io = {});

// The limits of the pair that holds `now_hh_mm`: the first later pair that
// does, else the first pair (the default limits when there is none). Texts
// compare byte by byte.
records::LimitSettings select_time_range_limits(const std::vector<records::TimePeriod>& time_ranges,
                                                const std::string& now_hh_mm);

// Seconds from `start` to `end` in whole milliseconds, never below 1.0.
Result<double> session_duration_secs(const std::string& start, const std::string& end);

records::Session session_info(const ActiveRecording& recording);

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
