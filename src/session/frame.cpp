#include "src/session/frame.hpp"

#include <algorithm>

#include "src/session/recording.hpp"
#include "src/session/seconds_heard.hpp"

namespace tarvo::session {

namespace {

void push_bounded(LevelHistory& history, std::optional<double> value, std::size_t bound) {
    if (!value) return;
    if (history.size() >= bound) history.pop_front();  // one per frame, also when the bound shrank
    history.push_back(*value);
}

}  // namespace

// The seconds before this frame's that have no row, by the one rule.
std::uint64_t SessionManager::unheard_seconds_before(const Result<std::chrono::system_clock::time_point>& heard) const {
    const ActiveRecording& rec = *recording_;
    if (!heard.ok()) return 0;
    std::optional<std::chrono::system_clock::time_point> last_row;
    if (rec.last_row_timestamp) {
        auto previous = parse_rfc3339(*rec.last_row_timestamp);
        if (!previous.ok()) return 0;
        last_row = previous.value();
    }
    auto start = parse_rfc3339(rec.session.start_time);
    return start.ok() ? seconds_not_heard(last_row, start.value(), heard.value()) : 0;
}

LimitStatus SessionManager::limit_status() const {
    const records::OverflowTimesData t = overflows_.times();
    return LimitStatus{overflows_.band_flags(),
                       overflows_.db_a().active(),
                       overflows_.db_c().active(),
                       overflows_.blinking_db_a().active(),
                       overflows_.blinking_db_c().active(),
                       t.per_band,
                       t.db_a,
                       t.db_c,
                       t.blinking_db_a,
                       t.blinking_db_c,
                       t.total_db,
                       t.total_blinking_db,
                       t.total_custom_band,
                       t.total};
}

FrameResult SessionManager::process_frame(const records::AnalysisResult& frame, ClipWork clip_work) {
    begin_second(frame);
    // The period the second was heard in, not the one it is processed in.
    const auto heard = parse_rfc3339(frame.timestamp);
    const records::LimitSettings limits = follow_limits(heard);
    std::vector<records::OverflowEvent> started = judge_overflows(frame, limits);
    std::optional<ClipEdge> edge = record_second(frame, heard, overflows_.any_active());
    if (edge && clip_work == ClipWork::now) {
        if (auto opened = recording_->clips->on_second(*edge); !opened.ok()) tell_clip_loss(opened.error());
        edge.reset();
    }
    FrameResult result{limit_status(), std::move(started), std::move(edge)};
    emit(event_overflow_update, json::to_json(result.status));
    send_prediction(frame, limits);
    return result;
}

// The session's clock: the first frame stamps its start, every frame counts
// a second and feeds the level histories.
void SessionManager::begin_second(const records::AnalysisResult& frame) {
    const std::string& ts = frame.timestamp;
    if (first_frame_pending_) {
        session_start_time_ = ts;
        if (recording_) recording_->session.start_time = ts;
        first_frame_pending_ = false;
    }
    last_timestamp_ = ts;

    const std::size_t bound = std::max<std::uint64_t>(global_integration_duration_ / 2, 1);
    push_bounded(db_a_history_, frame.instant_db_a, bound);
    push_bounded(db_c_history_, frame.instant_db_c, bound);

    if (recording_) {
        recording_->session.duration_secs += 1.0;
    } else {
        background_duration_secs_ += 1.0;
    }
}

// The limits of the second's period; a change from the last frame's is
// announced (the first frame's are not).
records::LimitSettings SessionManager::follow_limits(const Result<std::chrono::system_clock::time_point>& heard) {
    const records::LimitSettings limits = limits_at(heard);
    if (!last_limits_) {
        last_limits_ = limits;
    } else if (*last_limits_ != limits) {
        last_limits_ = limits;
        emit(event_limits_changed, json::to_json(limits));
    }
    return limits;
}

std::vector<records::OverflowEvent> SessionManager::judge_overflows(const records::AnalysisResult& frame,
                                                                    const records::LimitSettings& limits) {
    std::vector<records::OverflowEvent> started =
        overflows_.judge(frame, limits, blinking_offset_a_, blinking_offset_c_, overflow_events_);
    overflow_events_.insert(overflow_events_.end(), started.begin(), started.end());
    forget_closed_background_events();
    return started;
}

// A recording's work for the second: the seconds not heard before it, its
// row, and what its clips are to do (the data file's writer made the session
// folder again: a clip being written there goes on into a file no path leads
// to, so it ends and an overflow that goes on continues in a new clip).
std::optional<ClipEdge> SessionManager::record_second(const records::AnalysisResult& frame,
                                                      const Result<std::chrono::system_clock::time_point>& heard,
                                                      bool overflow) {
    const bool was_overflowing = std::exchange(was_overflowing_, overflow);
    if (!recording_) return std::nullopt;
    ActiveRecording& rec = *recording_;
    ClipEdge edge{overflow, was_overflowing, frame.timestamp, rec.data_file->take_folder_remade()};
    stream_invalid_seconds_ += unheard_seconds_before(heard);
    ++rec.rows_handed;
    rec.last_row_timestamp = frame.timestamp;
    write_data_row(frame);
    return edge;
}

void SessionManager::send_prediction(const records::AnalysisResult& frame, const records::LimitSettings& limits) const {
    if (!app_handle_) return;
    Prediction prediction = predict_time_to_limits(frame, limits, static_cast<double>(global_integration_duration_),
                                                   db_a_history_, db_c_history_);
    prediction.db_a_rising = level_rising(db_a_history_);
    prediction.db_c_rising = level_rising(db_c_history_);
    emit(event_prediction_update, serialize_prediction(prediction));
}

}  // namespace tarvo::session
