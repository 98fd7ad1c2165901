// The measurement session manager held by SessionManagerState.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/sys/result.hpp"
#include "src/records/app_config.hpp"

namespace tarvo::session {

// A change of the capture input's validity, as the session data file lists it.
struct StreamValidityEventData {
    std::string timestamp;  // RFC 3339, UTC
    bool valid = false;
    bool operator==(const StreamValidityEventData&) const = default;
};

struct SessionManager {
    std::vector<std::pair<records::TimeRange, records::LimitSettings>> time_ranges =
        records::default_session_config().time_ranges;
    double blinking_offset_a = 1.0;
    double blinking_offset_c = 1.0;
    std::uint64_t global_integration_duration = 900;
    // Present while a recording runs (its folder).
    std::optional<std::string> recording;
    bool unsaved_session = false;
    // Format of the running capture stream, set by its capture thread.
    std::uint32_t sample_rate = 48000;
    std::uint16_t channels = 1;
    // The validity the capture stream reported last, and every change of it.
    bool stream_valid = false;
    std::vector<StreamValidityEventData> stream_validity_events;
};

SessionManager new_session_manager();

// Replaces the time periods of the day (in the given order).
void set_session_time_ranges(SessionManager& manager, const records::SessionConfig& settings);

// Records a new validity of the capture input; a repeat of the current one
// records nothing.
void set_stream_validity(SessionManager& manager, bool valid);

// The recording writer's hand-off of one captured sample (channels
// interleaved, in arrival order), called whether or not a recording runs.
Status write_session_sample(SessionManager& manager, float sample);

}  // namespace tarvo::session
