// The measurement session manager held by SessionManagerState.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "src/commands/app_config.hpp"

namespace tarvo {

struct SessionManager {
    std::vector<std::pair<TimeRange, LimitSettings>> time_ranges = default_session_config().time_ranges;
    double blinking_offset_a = 1.0;
    double blinking_offset_c = 1.0;
    std::uint64_t global_integration_duration = 900;
    // Present while a recording runs (its folder).
    std::optional<std::string> recording;
    bool unsaved_session = false;
};

SessionManager new_session_manager();

// Replaces the time periods of the day (in the given order).
void set_session_time_ranges(SessionManager& manager, const SessionConfig& settings);

}  // namespace tarvo
