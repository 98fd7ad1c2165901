// How long until the running level reaches its limit (or falls back below
// it) if the short-term level persists, and whether the one-second level has
// risen or fallen over the last ten seconds. Pure functions of their inputs.
#pragma once

#include <deque>
#include <optional>
#include <string>

#include "platform/json/record.hpp"
#include "src/records/app_config.hpp"
#include "src/records/stream_events.hpp"

namespace tarvo::session {

// The payload of "prediction_update".
struct Prediction {
    std::optional<double> time_to_limit_db_a;  // seconds, none when no crossing is ahead
    std::optional<double> time_to_limit_db_c;
    std::optional<bool> db_a_rising;  // none when the change is too small or the history too short
    std::optional<bool> db_c_rising;
    bool operator==(const Prediction&) const = default;
};

inline constexpr const char* event_prediction_update = "prediction_update";

// The newest one-second levels, oldest first.
using LevelHistory = std::deque<double>;

// Seconds until the level over the window of `window_secs` seconds, now
// `level`, crosses `limit` when every coming second has the level
// `short_term`. The history stands for the newest seconds of the window, the
// rest of it is filled with whatever energy makes the whole window read
// `level`. None when the short-term level lies on the same side of the limit
// as the window, or a level, the limit or the window gives no number.
std::optional<double> time_to_limit(double level, const LevelHistory& history, double short_term, double limit,
                                    double window_secs);

// Both times to the limits; the rising values are left none (level_rising
// gives them once the histories hold this frame's levels).
Prediction predict_time_to_limits(const records::AnalysisResult& frame, const records::LimitSettings& limits,
                                  double window_secs, const LevelHistory& db_a_history,
                                  const LevelHistory& db_c_history);

// True when the newest value lies 0.1 dB or more above the value ten places
// before it, false when that far below, none otherwise (fewer than 11 values,
// a smaller change, or no number).
std::optional<bool> level_rising(const LevelHistory& history);

std::string serialize_prediction(const Prediction& prediction);

}  // namespace tarvo::session

namespace tarvo::json {

template <>
struct RecordTraits<session::Prediction> {
    static constexpr std::string_view name = "Prediction";
    static constexpr auto fields =
        std::make_tuple(field("time_to_limit_db_a", &session::Prediction::time_to_limit_db_a, Presence::optional),
                        field("time_to_limit_db_c", &session::Prediction::time_to_limit_db_c, Presence::optional),
                        field("db_a_rising", &session::Prediction::db_a_rising, Presence::optional),
                        field("db_c_rising", &session::Prediction::db_c_rising, Presence::optional));
};

}  // namespace tarvo::json
