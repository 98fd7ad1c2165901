#include "src/session/frame.hpp"

#include <algorithm>

#include "src/session/recording.hpp"

namespace tarvo::session {

namespace {

constexpr const char* band_types[10] = {"band_0", "band_1", "band_2", "band_3", "band_4",
                                        "band_5", "band_6", "band_7", "band_8", "band_9"};

// One kind of overflow: where its flag, start slot and counter live.
struct Kind {
    const char* type;
    bool& flag;
    std::optional<std::string>& start;
    double& counter;
};

// The overflow rule for one kind: counts the second, opens an event when the
// overflow begins and closes the kind's open event when it ends.
void apply_overflow_rule(SessionManager& m, const Kind& kind, double value, double limit, const std::string& ts,
                         std::vector<records::OverflowEvent>& started) {
    const bool over = value > limit;
    if (over) {
        kind.counter += 1.0;
        if (!kind.flag) {
            kind.start = ts;
            started.push_back(records::OverflowEvent{ts, kind.type, value, limit, std::nullopt, std::nullopt});
        }
    } else if (kind.flag) {
        auto open = std::find_if(m.overflow_events.rbegin(), m.overflow_events.rend(), [&](const records::OverflowEvent& e) {
            return e.overflow_type == kind.type && !e.end_timestamp;
        });
        if (open != m.overflow_events.rend()) {
            open->end_timestamp = ts;
            if (kind.start) {
                auto duration = session_duration_secs(*kind.start, ts);
                if (duration.ok()) open->duration_secs = duration.value();
            }
        }
        kind.start.reset();
    }
    kind.flag = over;
}

void push_bounded(LevelHistory& history, std::optional<double> value, std::size_t bound) {
    if (!value) return;
    if (history.size() >= bound) history.pop_front();  // one per frame, also when the bound shrank
    history.push_back(*value);
}

// The whole seconds missing between a recording's previous row and this
// frame: input that was never heard. Rows of one stream lie exactly a second
// apart; half a second more is a gap.
std::uint64_t unheard_seconds_before(const ActiveRecording& rec,
                                     const Result<std::chrono::system_clock::time_point>& heard) {
    if (rec.data_points.empty() || !heard.ok()) return 0;
    auto previous = parse_rfc3339(rec.data_points.back().timestamp);
    if (!previous.ok()) return 0;
    const auto missing = heard.value() - previous.value() - std::chrono::seconds(1);
    if (missing < std::chrono::milliseconds(500)) return 0;
    return static_cast<std::uint64_t>(std::chrono::round<std::chrono::seconds>(missing).count());
}

void emit(const SessionManager& m, const char* event, std::string payload) {
    if (m.app_handle) m.app_handle->emit(event, std::move(payload));
}

}  // namespace

LimitStatus limit_status(const SessionManager& m) {
    const records::OverflowTimesData& t = m.overflow_times;
    return LimitStatus{m.is_overflowing_per_band,
                       m.is_overflowing_db_a,
                       m.is_overflowing_db_c,
                       m.is_overflowing_blinking_db_a,
                       m.is_overflowing_blinking_db_c,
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

FrameResult process_analysis_frame(SessionManager& m, const records::AnalysisResult& frame) {
    const std::string& ts = frame.timestamp;
    if (m.first_frame_pending) {
        m.session_start_time = ts;
        if (m.recording) m.recording->session.start_time = ts;
        m.first_frame_pending = false;
    }
    m.last_timestamp = ts;

    const std::size_t bound = std::max<std::uint64_t>(m.global_integration_duration / 2, 1);
    push_bounded(m.db_a_history, frame.instant_db_a, bound);
    push_bounded(m.db_c_history, frame.instant_db_c, bound);

    if (m.recording) {
        m.recording->session.duration_secs += 1.0;
    } else {
        m.background_duration_secs += 1.0;
    }

    // The period the second was heard in, not the one it is processed in.
    const auto heard = parse_rfc3339(ts);
    const records::LimitSettings limits = limits_at(m, heard);
    if (!m.last_limits) {
        m.last_limits = limits;
    } else if (*m.last_limits != limits) {
        m.last_limits = limits;
        emit(m, event_limits_changed, json::to_json(limits));
    }

    std::vector<records::OverflowEvent> started;
    records::OverflowTimesData& times = m.overflow_times;
    for (std::size_t band = 1; band <= 8; ++band) {
        apply_overflow_rule(m, {band_types[band], m.is_overflowing_per_band[band], m.band_overflow_start[band],
                                times.per_band[band]},
                            frame.db_per_band[band], limits.per_band_limits[band], ts, started);
    }
    // A weighting's level against its limit, then against the blinking threshold
    // above it; an absent level leaves both kinds as they were.
    auto weighted = [&](const std::optional<double>& level, double limit, double blinking_offset, Kind level_kind,
                        Kind blinking_kind) {
        if (!level) return;
        apply_overflow_rule(m, level_kind, *level, limit, ts, started);
        apply_overflow_rule(m, blinking_kind, *level, limit + blinking_offset, ts, started);
    };
    weighted(frame.db_a, limits.db_a_limit, m.blinking_offset_a,
             {"db_a", m.is_overflowing_db_a, m.db_a_overflow_start, times.db_a},
             {"blinking_db_a", m.is_overflowing_blinking_db_a, m.blinking_db_a_overflow_start, times.blinking_db_a});
    weighted(frame.db_c, limits.db_c_limit, m.blinking_offset_c,
             {"db_c", m.is_overflowing_db_c, m.db_c_overflow_start, times.db_c},
             {"blinking_db_c", m.is_overflowing_blinking_db_c, m.blinking_db_c_overflow_start, times.blinking_db_c});
    m.overflow_events.insert(m.overflow_events.end(), started.begin(), started.end());
    if (!m.recording) {
        // The background session is never saved: its closed events would
        // only pile up over a run of days.
        std::erase_if(m.overflow_events, [](const records::OverflowEvent& e) { return e.end_timestamp.has_value(); });
    }

    const bool any_band = std::any_of(m.is_overflowing_per_band.begin(), m.is_overflowing_per_band.end(),
                                      [](bool over) { return over; });
    const bool level_db = m.is_overflowing_db_a || m.is_overflowing_db_c;
    const bool blinking = m.is_overflowing_blinking_db_a || m.is_overflowing_blinking_db_c;
    if (level_db) times.total_db += 1.0;
    if (blinking) times.total_blinking_db += 1.0;
    if (any_band) times.total_custom_band += 1.0;
    const bool overflow = any_band || level_db || blinking;
    if (overflow) times.total += 1.0;

    if (m.recording) {
        ActiveRecording& rec = *m.recording;
        if (auto opened = rec.clips->on_frame(overflow, m.was_overflowing, ts); !opened.ok()) {
            tell_clip_loss(m, opened.error());
        }
        m.was_overflowing = overflow;
        m.stream_invalid_seconds += unheard_seconds_before(rec, heard);
        rec.data_points.push_back(frame);
        write_data_row(m, frame);
    } else {
        m.was_overflowing = overflow;
    }

    FrameResult result{limit_status(m), std::move(started)};
    emit(m, event_overflow_update, json::to_json(result.status));

    if (m.app_handle) {
        Prediction prediction = predict_time_to_limits(frame, limits, static_cast<double>(m.global_integration_duration),
                                                       m.db_a_history, m.db_c_history);
        prediction.db_a_rising = level_rising(m.db_a_history);
        prediction.db_c_rising = level_rising(m.db_c_history);
        emit(m, event_prediction_update, serialize_prediction(prediction));
    }
    return result;
}

}  // namespace tarvo::session
