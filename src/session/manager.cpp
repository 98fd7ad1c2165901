#include "src/session/manager.hpp"

#include <utility>

#include "platform/sys/rfc3339.hpp"
#include "src/session/recording.hpp"

namespace tarvo::session {

SessionManager::SessionManager(SessionIo io)
    : io_(std::move(io)), session_start_time_(format_rfc3339_utc(io_.wall_now())) {}

SessionManager new_session_manager(SessionIo io) {
    return SessionManager(std::move(io));
}

void SessionManager::reset() {
    recording_.reset();
    overflows_ = {};
    overflow_events_.clear();
    was_overflowing_ = false;
    session_start_time_ = format_rfc3339_utc(io_.wall_now());
    background_duration_secs_ = 0.0;
    first_frame_pending_ = true;
    last_timestamp_.reset();
    last_limits_.reset();
    db_a_history_.clear();
    db_c_history_.clear();
}

void SessionManager::init_background(host::AppHandle app, std::vector<records::TimePeriod> time_ranges,
                                     std::uint64_t integration_secs) {
    time_ranges_ = std::move(time_ranges);
    app_handle_ = std::move(app);
    global_integration_duration_ = integration_secs;
}

void SessionManager::set_blinking_offsets(double offset_a, double offset_c) {
    blinking_offset_a_ = offset_a;
    blinking_offset_c_ = offset_c;
}

void SessionManager::add_recovered_sessions(const std::vector<RecoveredSession>& found) {
    recovered_sessions_.insert(recovered_sessions_.end(), found.begin(), found.end());
}

std::vector<RecoveredSession> SessionManager::take_recovered_sessions() {
    return std::exchange(recovered_sessions_, {});
}

records::LimitSettings select_time_range_limits(const std::vector<records::TimePeriod>& time_ranges,
                                                const std::string& now) {
    // std::string compares byte by byte, a prefix being the smaller.
    for (std::size_t i = 1; i < time_ranges.size(); ++i) {
        const auto& [range, limits] = time_ranges[i];
        const bool matches = range.start_time <= range.end_time ? range.start_time <= now && now < range.end_time
                                                                : now >= range.start_time || now < range.end_time;
        if (matches) return limits;
    }
    if (!time_ranges.empty()) return time_ranges.front().second;
    // An empty list has nothing to fall back to: the default day's limits.
    return records::default_session_config().time_ranges.front().second;
}

records::LimitSettings SessionManager::limits_at(const Result<std::chrono::system_clock::time_point>& heard) const {
    if (!heard.ok()) return current_limits();
    return select_time_range_limits(time_ranges_, local_time_text(heard.value(), "%H:%M"));
}

records::LimitSettings SessionManager::current_limits() const {
    return select_time_range_limits(time_ranges_, local_time_text(io_.wall_now(), "%H:%M"));
}

void SessionManager::set_time_periods(const records::SessionConfig& settings) {
    time_ranges_ = settings.time_ranges;
    if (recording_) recording_->session.config.time_ranges = settings.time_ranges;
}

void SessionManager::set_stream_format(std::uint32_t sample_rate, std::uint16_t channels) {
    sample_rate_ = sample_rate;
    channels_ = channels;
}

void SessionManager::set_stream_validity(bool valid, std::chrono::system_clock::time_point at) {
    if (stream_valid_ == valid) return;
    stream_valid_ = valid;
    const std::string stamp = format_rfc3339_utc(at);
    // Input back where it was lost (buffers held up that came whole) was
    // never interrupted: the loss goes, and nothing is listed.
    if (valid && !stream_validity_events_.empty() && !stream_validity_events_.back().valid &&
        stream_validity_events_.back().timestamp == stamp) {
        stream_validity_events_.pop_back();
        return;
    }
    stream_validity_events_.push_back({stamp, valid});
    if (!valid) interrupt_overflows(stamp);
}

// What was over ends where the input was lost, its clip too; what is still
// over when the input returns is a new overflow with a clip of its own.
void SessionManager::interrupt_overflows(const std::string& lost_at) {
    overflows_.interrupt(lost_at, overflow_events_);
    forget_closed_background_events();
    was_overflowing_ = false;
    if (recording_) recording_->clips->interrupt();
}

void SessionManager::forget_closed_background_events() {
    // The background session is never saved: its closed events would only
    // pile up over a run of days.
    if (recording_) return;
    std::erase_if(overflow_events_, [](const records::OverflowEvent& e) { return e.end_timestamp.has_value(); });
}

Result<double> session_duration_secs(const std::string& start, const std::string& end) {
    auto from = parse_rfc3339(start);
    if (!from.ok()) return fail("Failed to parse start time: " + from.error().message);
    auto to = parse_rfc3339(end);
    if (!to.ok()) return fail("Failed to parse end time: " + to.error().message);
    const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(to.value() - from.value()).count();
    return std::max(static_cast<double>(millis) / 1000.0, 1.0);
}

records::Session session_info(const ActiveRecording& recording) {
    return recording.session;
}

records::Session SessionManager::active_session_info() const {
    if (recording_) return session_info(*recording_);
    records::Session background;
    background.start_time = session_start_time_;
    background.config.time_ranges = time_ranges_;
    background.duration_secs = background_duration_secs_;
    return background;
}

OverflowTimesSummary SessionManager::overflow_times_summary() const {
    const records::OverflowTimesData t = overflows_.times();
    return {t.per_band, t.db_a, t.db_c, t.blinking_db_a, t.blinking_db_c};
}

Status SessionManager::write_sample(float sample) {
    if (!recording_) return {};
    Status written = recording_->clips->write_sample(sample);
    // A clip ends at its first failed write, so this is told once a clip.
    if (!written.ok()) tell_clip_loss(written.error());
    return written;
}

void SessionManager::emit(const char* event, std::string payload) const {
    if (app_handle_) app_handle_->emit(event, std::move(payload));
}

}  // namespace tarvo::session
