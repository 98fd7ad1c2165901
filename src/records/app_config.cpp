/*
 * Builds the default session settings, refuses settings without a time period, and converts the
 * records to and from JSON text using the field lists in the header.
 */
#include "src/records/app_config.hpp"

namespace tarvo::records {

SessionConfig default_session_config() {
    // The empty braces leave the band limits at 0; the fill below then sets all ten to 100.
    LimitSettings limits{102.0, 118.0, {}};
    limits.per_band_limits.fill(100.0);
    // One period covers the whole day, so the defaults pass check_session_config.
    return SessionConfig{{{TimeRange{"00:00", "24:00"}, limits}}};
}

Status check_session_config(const SessionConfig& config) {
    // Emptiness is the one thing tested; times and limits pass whatever they hold.
    if (config.time_ranges.empty()) return fail("Session settings need at least one time period");
    return {};
}

std::string serialize_time_range(const TimeRange& r) {
    return json::to_json(r);
}
std::string serialize_limit_settings(const LimitSettings& l) {
    return json::to_json(l);
}
std::string serialize_session_config(const SessionConfig& c, bool pretty) {
    return json::to_json(c, pretty);
}
std::string session_config_to_json(const SessionConfig& c) {
    return json::to_json(c);
}

void serialize_config_field(json::Writer& w, const SessionConfig& c) {
    w.key("config");
    json::write(w, c);
}

std::string serialize_app_config(const AppConfig& c, bool pretty) {
    return json::to_json(c, pretty);
}

Result<AppConfig> deserialize_app_config(std::string_view text) {
    return json::from_json_text<AppConfig>(text);
}
Result<SessionConfig> deserialize_session_config(std::string_view text) {
    return json::from_json_text<SessionConfig>(text);
}
Result<LimitSettings> deserialize_limit_settings(std::string_view text) {
    return json::from_json_text<LimitSettings>(text);
}

}  // namespace tarvo::records
