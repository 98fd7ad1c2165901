/*
 * Reads and changes the shared configuration. A reader copies values out under the config lock; a
 * changing command edits the record in memory, writes the whole of it with save_app_config, and
 * some then pass the new values to the running stream or the session manager. A refused check or a
 * failed save returns early, so those later steps never see the values.
 */
#include "src/commands/config_commands.hpp"

#include "platform/json/json.hpp"
#include "platform/sys/log.hpp"
#include "platform/sys/paths.hpp"
#include "src/commands/config_store.hpp"

namespace tarvo::commands {

records::AppConfig get_app_config(AppConfigState& config) {
    // The lock lasts to the end of this statement, so the copy is complete before another thread
    // can change the record.
    return *config.lock();
}

Status set_app_config(AppConfigState& config, records::AppConfig new_config) {
    // Checked before the lock is taken: refused settings leave both the memory and the file as
    // they were.
    if (auto status = records::check_session_config(new_config.session_config); !status.ok()) return status;
    auto cfg = config.lock();
    // The password changes only through its own command.
    new_config.admin_password_hash = std::move(cfg->admin_password_hash);
    *cfg = std::move(new_config);
    return save_app_config(*cfg);
}

VenueInfo get_venue_info(AppConfigState& config) {
    auto cfg = config.lock();
    return {cfg->venue_name, cfg->room_name};
}

Status save_venue_info(AppConfigState& config, std::string venue_name, std::string room_name) {
    auto cfg = config.lock();
    cfg->venue_name = std::move(venue_name);
    cfg->room_name = std::move(room_name);
    return save_app_config(*cfg);
}

Result<std::string> get_output_path(AppConfigState& config) {
    // The path is copied out and the lock released by the end of this line, so the fallback lookup
    // runs without holding it.
    std::optional<std::string> stored = config.lock()->output_path;
    if (stored) return *stored;
    return get_default_output_path();
}

Result<std::string> get_default_output_path() {
    auto dir = default_output_dir();
    if (!dir.ok()) return fail(dir.error());
    return path_text(dir.value());
}

Status update_app_config(AppConfigState& config, AudioStreamState& stream, SessionManagerState& session,
                         std::uint64_t global, std::uint64_t per_band, std::uint64_t secondary) {
    {
        // Held for this block only, so the config lock is free again before the stream and session
        // locks are taken, each on its own.
        auto cfg = config.lock();
        cfg->global_integration_duration = global;
        cfg->per_band_integration_duration = per_band;
        cfg->secondary_integration_duration = secondary;
        if (auto status = save_app_config(*cfg); !status.ok()) return status;
    }
    {
        auto s = stream.lock();
        // The cells are touched only while a stream runs; otherwise the saved durations are all
        // that changes here.
        if (s->running()) {
            s->cells->global_integration.exchange(global);
            s->cells->per_band_integration.exchange(per_band);
            s->cells->secondary_integration.exchange(secondary);
        }
    }
    session.lock()->set_integration_duration(global);
    return {};
}

OctaveOffsets get_octave_offsets(AppConfigState& config) {
    auto cfg = config.lock();
    return {cfg->octave_band_offsets_a, cfg->octave_band_offsets_c};
}

Status save_octave_offsets(AppConfigState& config, AudioStreamState& stream, records::OctaveValues offsets_a,
                           records::OctaveValues offsets_c) {
    {
        auto cfg = config.lock();
        cfg->octave_band_offsets_a = offsets_a;
        cfg->octave_band_offsets_c = offsets_c;
        if (auto status = save_app_config(*cfg); !status.ok()) return status;
    }
    // One stream lock covers the running check and both setters. The offsets are already saved by
    // now, so an error from a setter concerns the running analyzers and not the file.
    auto s = stream.lock();
    if (s->running()) {
        if (auto status = audio::set_analyzer_offsets_a(*s, offsets_a); !status.ok()) return status;
        if (auto status = audio::set_analyzer_offsets_c(*s, offsets_c); !status.ok()) return status;
    }
    return {};
}

records::SessionConfig get_session_settings(AppConfigState& config) {
    return config.lock()->session_config;
}

Status update_danger_limits(AppConfigState& config, SessionManagerState& session, double danger_limit_a,
                            double danger_limit_c) {
    // Held through the session call below, so concurrent updates reach the session manager in the
    // order they were saved. Other code that needs both locks at once must take this one first, or
    // two threads could wait on each other.
    auto cfg = config.lock();
    cfg->danger_limit_a = danger_limit_a;
    cfg->danger_limit_c = danger_limit_c;
    log::out("Updated danger limits: dB(A) = " + json::display_double(danger_limit_a) +
             ", dB(C) = " + json::display_double(danger_limit_c));
    if (auto status = save_app_config(*cfg); !status.ok()) return status;
    session.lock()->set_blinking_offsets(danger_limit_a, danger_limit_c);
    return {};
}

Status save_session_settings(AppConfigState& config, SessionManagerState& session, records::SessionConfig settings,
                             std::optional<std::string> output_path) {
    if (auto status = records::check_session_config(settings); !status.ok()) return status;
    {
        auto cfg = config.lock();
        cfg->session_config = settings;
        // None clears a stored path, after which get_output_path answers the default folder again.
        cfg->output_path = std::move(output_path);
        if (auto status = save_app_config(*cfg); !status.ok()) return status;
    }
    session.lock()->set_time_periods(settings);
    return {};
}

}  // namespace tarvo::commands
