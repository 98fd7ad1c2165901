// The records of a measurement session and of its session data file
// (session_data.json), with their JSON forms.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json/path_codec.hpp"
#include "platform/json/record.hpp"
#include "platform/sys/result.hpp"
#include "src/records/app_config.hpp"
#include "src/records/octave_values.hpp"

namespace tarvo::records {

struct Session {
    std::optional<std::string> name;      // none for the background session
    std::string start_time;               // RFC 3339, UTC
    std::optional<std::string> end_time;  // none while the session runs
    std::filesystem::path folder_path;    // empty for the background session
    records::SessionConfig config;
    double duration_secs = 0.0;  // one second per processed frame
    bool operator==(const Session&) const = default;
};

// One stretch of time over a limit.
struct OverflowEvent {
    std::string timestamp;                     // the frame in which the overflow began
    std::string overflow_type;                 // "band_1".."band_8", "db_a", "db_c", "blinking_db_a", "blinking_db_c"
    double value = 0.0;                        // the level in that first frame
    double limit = 0.0;                        // for the blinking kinds the limit plus the blinking offset
    std::optional<std::string> end_timestamp;  // none while the overflow lasts
    std::optional<double> duration_secs;       // none also when no duration could be computed
    bool operator==(const OverflowEvent&) const = default;
};

// One overflow audio clip in the session folder.
struct WavFileInfo {
    std::string filename;  // without folder
    std::uint64_t sample_count = 0;
    std::uint16_t channels = 0;
    std::string start_time;
    std::vector<std::uint64_t> overflow_event_indices;  // positions in overflow_events
    bool operator==(const WavFileInfo&) const = default;
};

// Seconds spent over each limit.
struct OverflowTimesData {
    records::OctaveValues per_band{};
    double db_a = 0.0;
    double db_c = 0.0;
    double blinking_db_a = 0.0;
    double blinking_db_c = 0.0;
    double total_db = 0.0;           // dB(A) or dB(C) over
    double total_blinking_db = 0.0;  // either blinking threshold over
    double total_custom_band = 0.0;  // any octave band over
    double total = 0.0;              // any overflow at all
    bool operator==(const OverflowTimesData&) const = default;
};

// A change of the capture input's validity.
struct StreamValidityEventData {
    std::string timestamp;  // RFC 3339, UTC
    bool valid = false;
    bool operator==(const StreamValidityEventData&) const = default;
};

// The whole content of session_data.json.
struct UnifiedSessionData {
    Session session;
    std::vector<OverflowEvent> overflow_events;
    std::vector<WavFileInfo> wav_files;
    OverflowTimesData overflow_times;
    records::OctaveValues octave_offsets_a{};
    records::OctaveValues octave_offsets_c{};
    // Files without them read as 0.0, not as the session manager's own start value.
    double blinking_offset_a = 0.0;
    double blinking_offset_c = 0.0;
    std::uint64_t data_point_count = 0;
    std::string venue_name;  // empty when none is configured
    std::string room_name;
    std::uint64_t stream_invalid_seconds = 0;
    std::vector<StreamValidityEventData> stream_validity_events;
    std::optional<double> calibration_factor;  // none without a band-calibration profile
    bool operator==(const UnifiedSessionData&) const = default;
};

// Encoders refuse a folder path that is not UTF-8 ("path contains invalid
// UTF-8 characters") and then give no text at all.
Result<std::string> serialize_session(const Session& session, bool pretty = false);
// The pretty text of session_data.json.
Result<std::string> serialize_unified_session_data(const UnifiedSessionData& data);

// Errors end with " at line {} column {}".
Result<UnifiedSessionData> deserialize_unified_session_data(std::string_view text);

}  // namespace tarvo::records

namespace tarvo::json {

template <>
struct RecordTraits<records::Session> {
    using R = records::Session;
    static constexpr std::string_view name = "Session";
    static constexpr auto fields =
        std::make_tuple(field("name", &R::name, Presence::optional), field("start_time", &R::start_time),
                        field("end_time", &R::end_time, Presence::optional), field("folder_path", &R::folder_path),
                        field("config", &R::config), field("duration_secs", &R::duration_secs));
};

template <>
struct RecordTraits<records::OverflowEvent> {
    using R = records::OverflowEvent;
    static constexpr std::string_view name = "OverflowEvent";
    static constexpr auto fields = std::make_tuple(
        field("timestamp", &R::timestamp), field("overflow_type", &R::overflow_type), field("value", &R::value),
        field("limit", &R::limit), field("end_timestamp", &R::end_timestamp, Presence::omit_when_empty),
        field("duration_secs", &R::duration_secs, Presence::omit_when_empty));
};

template <>
struct RecordTraits<records::WavFileInfo> {
    using R = records::WavFileInfo;
    static constexpr std::string_view name = "WavFileInfo";
    static constexpr auto fields = std::make_tuple(
        field("filename", &R::filename), field_with<UsizeCodec>("sample_count", &R::sample_count),
        field("channels", &R::channels), field("start_time", &R::start_time),
        field_with<ListCodec<std::uint64_t, UsizeCodec>>("overflow_event_indices", &R::overflow_event_indices));
};

template <>
struct RecordTraits<records::OverflowTimesData> {
    using R = records::OverflowTimesData;
    static constexpr std::string_view name = "OverflowTimesData";
    static constexpr auto fields =
        std::make_tuple(field("per_band", &R::per_band), field("db_a", &R::db_a), field("db_c", &R::db_c),
                        field("blinking_db_a", &R::blinking_db_a), field("blinking_db_c", &R::blinking_db_c),
                        field("total_db", &R::total_db, Presence::defaulted),
                        field("total_blinking_db", &R::total_blinking_db, Presence::defaulted),
                        field("total_custom_band", &R::total_custom_band, Presence::defaulted),
                        field("total", &R::total, Presence::defaulted));
};

template <>
struct RecordTraits<records::StreamValidityEventData> {
    using R = records::StreamValidityEventData;
    static constexpr std::string_view name = "StreamValidityEventData";
    static constexpr auto fields = std::make_tuple(field("timestamp", &R::timestamp), field("valid", &R::valid));
};

template <>
struct RecordTraits<records::UnifiedSessionData> {
    using R = records::UnifiedSessionData;
    static constexpr std::string_view name = "UnifiedSessionData";
    static constexpr auto fields = std::make_tuple(
        field("session", &R::session), field("overflow_events", &R::overflow_events), field("wav_files", &R::wav_files),
        field("overflow_times", &R::overflow_times), field("octave_offsets_a", &R::octave_offsets_a),
        field("octave_offsets_c", &R::octave_offsets_c),
        field("blinking_offset_a", &R::blinking_offset_a, Presence::defaulted),
        field("blinking_offset_c", &R::blinking_offset_c, Presence::defaulted),
        field_with<UsizeCodec>("data_point_count", &R::data_point_count),
        field("venue_name", &R::venue_name, Presence::defaulted),
        field("room_name", &R::room_name, Presence::defaulted),
        field("stream_invalid_seconds", &R::stream_invalid_seconds, Presence::defaulted),
        field("stream_validity_events", &R::stream_validity_events, Presence::defaulted),
        field("calibration_factor", &R::calibration_factor, Presence::defaulted));
};

}  // namespace tarvo::json
