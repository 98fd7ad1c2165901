// Commands that read and change the configuration, and hand the changes to
// the running stream and the session manager.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "platform/sys/result.hpp"
#include "src/commands/states.hpp"
#include "src/records/app_config.hpp"

namespace tarvo::commands {

// Both sets are copied out under one config lock and stored under one, so a reader does not get
// one set from before a save and the other from after it.
struct OctaveOffsets {
    records::OctaveValues offsets_a{};
    records::OctaveValues offsets_c{};
};

using VenueInfo = std::pair<std::optional<std::string>, std::optional<std::string>>;

// Every changing command succeeds or fails with the error text.
records::AppConfig get_app_config(AppConfigState& config);
// The password digest inside new_config is ignored: the one already held is kept.
Status set_app_config(AppConfigState& config, records::AppConfig new_config);
VenueInfo get_venue_info(AppConfigState& config);
Status save_venue_info(AppConfigState& config, std::string venue_name, std::string room_name);
// The stored path if there is one, otherwise the default; fails only when the default is needed
// and cannot be found.
Result<std::string> get_output_path(AppConfigState& config);
Result<std::string> get_default_output_path();
// A running stream takes all three durations, the session manager only the global one.
Status update_app_config(AppConfigState& config, AudioStreamState& stream, SessionManagerState& session,
                         std::uint64_t global, std::uint64_t per_band, std::uint64_t secondary);
OctaveOffsets get_octave_offsets(AppConfigState& config);
Status save_octave_offsets(AppConfigState& config, AudioStreamState& stream, records::OctaveValues offsets_a,
                           records::OctaveValues offsets_c);
records::SessionConfig get_session_settings(AppConfigState& config);
// The session manager receives the limits as its blinking offsets, and only after the save
// succeeded.
Status update_danger_limits(AppConfigState& config, SessionManagerState& session, double danger_limit_a,
                            double danger_limit_c);
Status save_session_settings(AppConfigState& config, SessionManagerState& session, records::SessionConfig settings,
                             std::optional<std::string> output_path);

}  // namespace tarvo::commands

namespace tarvo::json {
// The quoted names are the JSON keys, kept apart from the member names, so renaming a member need
// not change what the reader of the JSON sees.
template <>
struct RecordTraits<commands::OctaveOffsets> {
    static constexpr std::string_view name = "OctaveOffsets";
    static constexpr auto fields = std::make_tuple(field("offsets_a", &commands::OctaveOffsets::offsets_a),
                                                   field("offsets_c", &commands::OctaveOffsets::offsets_c));
};
}  // namespace tarvo::json
