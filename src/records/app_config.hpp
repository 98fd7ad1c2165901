// The persistent configuration and the limit records of the day, with their
// JSON forms.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "platform/json/record.hpp"
#include "platform/sys/result.hpp"
#include "src/records/octave_values.hpp"

namespace tarvo::records {

// Both times are kept as text, and nothing in this record checks their form or that the start
// comes before the end, so code reading them has to cope with malformed or reversed values.
struct TimeRange {
    std::string start_time;  // local "%H:%M"
    std::string end_time;    // local "%H:%M"; "24:00" ends the day
    bool operator==(const TimeRange&) const = default;
};

// A freshly made record has every limit at 0; the usable starting values come from
// default_session_config, not from these initialisers.
struct LimitSettings {
    double db_a_limit = 0;
    double db_c_limit = 0;
    OctaveValues per_band_limits{};
    // Compares the doubles exactly, so a value that differs by rounding counts as a change, and a
    // NaN limit makes a record unequal to its own copy.
    bool operator==(const LimitSettings&) const = default;
};

using TimePeriod = std::pair<TimeRange, LimitSettings>;

struct SessionConfig {
    // The first pair applies whenever no later pair holds the current time.
    std::vector<TimePeriod> time_ranges;
    // Order counts here too: the same periods listed in another order compare unequal, which fits
    // the special role of the first pair.
    bool operator==(const SessionConfig&) const = default;
};

// Must be declared ahead of AppConfig, because a member initialiser there calls it.
SessionConfig default_session_config();

struct AppConfig {
    std::uint64_t global_integration_duration = 900;
    std::uint64_t per_band_integration_duration = 10;
    std::uint64_t secondary_integration_duration = 10;
    // A default-made AppConfig therefore holds one all-day period instead of an empty list.
    SessionConfig session_config = default_session_config();
    std::optional<std::string> output_path;
    std::optional<std::string> last_audio_device;
    std::optional<std::string> license_key;  // the upload credential, plain in memory
    // The braces zero all ten bands; without them a default-initialised array of doubles would
    // hold indeterminate values.
    OctaveValues octave_band_offsets_a{};
    OctaveValues octave_band_offsets_c{};
    double danger_limit_a = 0.1;
    double danger_limit_c = 0.1;
    std::optional<std::string> venue_name;
    std::optional<std::string> room_name;
    std::optional<std::string> admin_password_hash;
    // Covers a new member by itself, whereas the JSON field list below must be extended by hand.
    bool operator==(const AppConfig&) const = default;
};

// The limit lookup needs at least one time period, so an empty list is refused
// wherever it would be stored. Fails with the error text.
Status check_session_config(const SessionConfig& config);

// Named encoders of these records (compact unless said otherwise).
std::string serialize_time_range(const TimeRange& r);
std::string serialize_limit_settings(const LimitSettings& l);
std::string serialize_session_config(const SessionConfig& c, bool pretty = false);
std::string session_config_to_json(const SessionConfig& c);
// Writes the entry "config" holding the compact record into an open object.
void serialize_config_field(json::Writer& w, const SessionConfig& c);
std::string serialize_app_config(const AppConfig& c, bool pretty = false);

// None of the three decoders calls check_session_config, so run it on the decoded settings before
// storing them.
Result<AppConfig> deserialize_app_config(std::string_view text);
Result<SessionConfig> deserialize_session_config(std::string_view text);
Result<LimitSettings> deserialize_limit_settings(std::string_view text);

}  // namespace tarvo::records

namespace tarvo::json {

template <>
struct RecordTraits<records::TimeRange> {
    static constexpr std::string_view name = "TimeRange";
    static constexpr auto fields = std::make_tuple(field("start_time", &records::TimeRange::start_time),
                                                   field("end_time", &records::TimeRange::end_time));
};

template <>
struct RecordTraits<records::LimitSettings> {
    static constexpr std::string_view name = "LimitSettings";
    // The key strings are the stored format and the member pointers say where each value lives, so
    // a member can be renamed while a changed key no longer matches text already written. Both dB
    // limits are doubles, so swapped pointers would still compile.
    static constexpr auto fields = std::make_tuple(field("db_a_limit", &records::LimitSettings::db_a_limit),
                                                   field("db_c_limit", &records::LimitSettings::db_c_limit),
                                                   field("per_band_limits", &records::LimitSettings::per_band_limits));
};

template <>
struct RecordTraits<records::SessionConfig> {
    static constexpr std::string_view name = "SessionConfig";
    static constexpr auto fields = std::make_tuple(field("time_ranges", &records::SessionConfig::time_ranges));
};

template <>
struct RecordTraits<records::AppConfig> {
    static constexpr std::string_view name = "AppConfig";
    // Presence::optional stands on exactly the six std::optional members; keep the two in step
    // when a member changes between plain and optional.
    static constexpr auto fields =
        std::make_tuple(field("global_integration_duration", &records::AppConfig::global_integration_duration),
                        field("per_band_integration_duration", &records::AppConfig::per_band_integration_duration),
                        field("secondary_integration_duration", &records::AppConfig::secondary_integration_duration),
                        field("session_config", &records::AppConfig::session_config),
                        field("output_path", &records::AppConfig::output_path, Presence::optional),
                        field("last_audio_device", &records::AppConfig::last_audio_device, Presence::optional),
                        field("license_key", &records::AppConfig::license_key, Presence::optional),
                        field("octave_band_offsets_a", &records::AppConfig::octave_band_offsets_a),
                        field("octave_band_offsets_c", &records::AppConfig::octave_band_offsets_c),
                        field("danger_limit_a", &records::AppConfig::danger_limit_a),
                        field("danger_limit_c", &records::AppConfig::danger_limit_c),
                        field("venue_name", &records::AppConfig::venue_name, Presence::optional),
                        field("room_name", &records::AppConfig::room_name, Presence::optional),
                        field("admin_password_hash", &records::AppConfig::admin_password_hash, Presence::optional));
};

}  // namespace tarvo::json
