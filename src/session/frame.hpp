// What the processing of one analysed second (SessionManager::process_frame)
// answers and sends: the limits of the time period, the overflows, the
// recording's per-second work and the events to the page.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/json/record.hpp"
#include "src/records/stream_events.hpp"
#include "src/session/manager.hpp"

namespace tarvo::session {

// The payload of "overflow_update": the manager's flags and seconds after a frame.
struct LimitStatus {
    BandFlags is_overflowing_per_band{};
    bool is_overflowing_db_a = false;
    bool is_overflowing_db_c = false;
    bool is_overflowing_blinking_db_a = false;
    bool is_overflowing_blinking_db_c = false;
    records::OctaveValues overflow_time_per_band{};
    double overflow_time_db_a = 0.0;
    double overflow_time_db_c = 0.0;
    double overflow_time_blinking_db_a = 0.0;
    double overflow_time_blinking_db_c = 0.0;
    double overflow_time_total_db = 0.0;
    double overflow_time_total_blinking_db = 0.0;
    double overflow_time_total_custom_band = 0.0;
    double overflow_time_total = 0.0;
    bool operator==(const LimitStatus&) const = default;
};

struct FrameResult {
    LimitStatus status;
    std::vector<records::OverflowEvent> new_events;  // started in this frame, in order of creation
    // A recording's clip work of the second, when it was deferred.
    std::optional<ClipEdge> clip_edge;
};

inline constexpr const char* event_limits_changed = "limits_changed";
inline constexpr const char* event_overflow_update = "overflow_update";

// SessionManager::process_frame answers a FrameResult, and sends
// "limits_changed" when the period's limits change, "overflow_update" and,
// with a page, "prediction_update" for every frame.

}  // namespace tarvo::session

namespace tarvo::json {

template <>
struct RecordTraits<session::LimitStatus> {
    using R = session::LimitStatus;
    static constexpr std::string_view name = "LimitStatus";
    static constexpr auto fields = std::make_tuple(
        field("is_overflowing_per_band", &R::is_overflowing_per_band),
        field("is_overflowing_db_a", &R::is_overflowing_db_a), field("is_overflowing_db_c", &R::is_overflowing_db_c),
        field("is_overflowing_blinking_db_a", &R::is_overflowing_blinking_db_a),
        field("is_overflowing_blinking_db_c", &R::is_overflowing_blinking_db_c),
        field("overflow_time_per_band", &R::overflow_time_per_band),
        field("overflow_time_db_a", &R::overflow_time_db_a), field("overflow_time_db_c", &R::overflow_time_db_c),
        field("overflow_time_blinking_db_a", &R::overflow_time_blinking_db_a),
        field("overflow_time_blinking_db_c", &R::overflow_time_blinking_db_c),
        field("overflow_time_total_db", &R::overflow_time_total_db),
        field("overflow_time_total_blinking_db", &R::overflow_time_total_blinking_db),
        field("overflow_time_total_custom_band", &R::overflow_time_total_custom_band),
        field("overflow_time_total", &R::overflow_time_total));
};

}  // namespace tarvo::json
