#include "src/session/manager.hpp"


#include "platform/sys/rfc3339.hpp"
#include "src/session/recording.hpp"

namespace tarvo::session {

SessionManager new_session_manager(SessionIo io) {
    SessionManager manager;
    manager.io = std::move(io);
    manager.session_start_time = format_rfc3339_utc(manager.io.wall_now());
    return manager;
}

void reset_session_state(SessionManager& m) {
    m.recording.reset();
    m.overflow_times = {};
    m.overflow_events.clear();
    m.is_overflowing_per_band = {};
    m.is_overflowing_db_a = m.is_overflowing_db_c = false;
    m.is_overflowing_blinking_db_a = m.is_overflowing_blinking_db_c = false;
    m.band_overflow_start = {};
    m.db_a_overflow_start.reset();
    m.db_c_overflow_start.reset();
    m.blinking_db_a_overflow_start.reset();
    m.blinking_db_c_overflow_start.reset();
    m.was_overflowing = false;
    m.session_start_time = format_rfc3339_utc(m.io.wall_now());
    m.background_duration_secs = 0.0;
    m.first_frame_pending = true;
    m.last_timestamp.reset();
    m.last_limits.reset();
    m.db_a_history.clear();
    m.db_c_history.clear();
}

records::LimitSettings select_time_range_limits(const std::vector<records::TimePeriod>& time_ranges,
                                                const std::string& now) {
    // std::string compares byte by byte, a prefix being the smaller.
    for (std::size_t i = 1; i < time_ranges.size(); ++i) {
        const auto& [range, limits] = time_ranges[i];
        const bool matches = range.start_time <= range.end_time
                                 ? range.start_time <= now && now < range.end_time
                                 : now >= range.start_time || now < range.end_time;
        if (matches) return limits;
    }
    if (!time_ranges.empty()) return time_ranges.front().second;
    // An empty list has nothing to fall back to: the default day's limits.
    return records::default_session_config().time_ranges.front().second;
}

records::LimitSettings limits_at(const SessionManager& manager,
                                 const Result<std::chrono::system_clock::time_point>& heard) {
    if (!heard.ok()) return current_limits(manager);
    return select_time_range_limits(manager.time_ranges, local_time_text(heard.value(), "%H:%M"));
}

records::LimitSettings current_limits(const SessionManager& manager) {
    return select_time_range_limits(manager.time_ranges, local_time_text(manager.io.wall_now(), "%H:%M"));
}

void set_session_time_ranges(SessionManager& manager, const records::SessionConfig& settings) {
    manager.time_ranges = settings.time_ranges;
    if (manager.recording) manager.recording->session.config.time_ranges = settings.time_ranges;
}

void set_stream_validity(SessionManager& manager, bool valid, std::chrono::system_clock::time_point at) {
    if (manager.stream_valid == valid) return;
    manager.stream_valid = valid;
    manager.stream_validity_events.push_back({format_rfc3339_utc(at), valid});
}

Result<double> session_duration_secs(const std::string& start, const std::string& end) {
    auto from = parse_rfc3339(start);
    if (!from.ok()) return fail("Failed to parse start time: " + from.error().message);
    auto to = parse_rfc3339(end);
    if (!to.ok()) return fail("Failed to parse end time: " + to.error().message);
    const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(to.value() - from.value()).count();
    return std::max(static_cast<double>(millis) / 1000.0, 1.0);
}

records::Session session_info(const ActiveRecording& recording) { return recording.session; }

records::Session active_session_info(const SessionManager& manager) {
    if (manager.recording) return session_info(*manager.recording);
    records::Session background;
    background.start_time = manager.session_start_time;
    background.config.time_ranges = manager.time_ranges;
    background.duration_secs = manager.background_duration_secs;
    return background;
}

OverflowTimesSummary overflow_times_summary(const SessionManager& manager) {
    const records::OverflowTimesData& t = manager.overflow_times;
    return {t.per_band, t.db_a, t.db_c, t.blinking_db_a, t.blinking_db_c};
}

Status write_session_sample(SessionManager& manager, float sample) {
    if (!manager.recording) return {};
    Status written = manager.recording->clips->write_sample(sample);
    // A clip ends at its first failed write, so this is told once a clip.
    if (!written.ok()) tell_clip_loss(manager, written.error());
    return written;
}

}  // namespace tarvo::session
