#include "src/commands/session_commands.hpp"

#include <utility>

#include "platform/sys/paths.hpp"
#include "platform/sys/utf8.hpp"
#include "platform/sys/whole_file.hpp"
#include "src/commands/band_calibration.hpp"
#include "src/commands/config_store.hpp"
#include "src/commands/pdf/generate_event.hpp"
#include "src/session/recording.hpp"
#include "src/sync/queue.hpp"

namespace fs = std::filesystem;

namespace tarvo::commands {

void init_background_session(SessionManagerState& session, AppConfigState& config, const host::AppHandle& app) {
    std::vector<records::TimePeriod> time_ranges;
    std::uint64_t global_integration = 0;
    {
        auto cfg = config.lock();
        time_ranges = cfg->session_config.time_ranges;
        global_integration = cfg->global_integration_duration;
    }
    session.lock()->init_background(app, std::move(time_ranges), global_integration);
}

bool is_session_active(SessionManagerState& session) {
    (void)session.lock();  // the background session always runs
    return true;
}

bool is_recording_active(SessionManagerState& session) {
    return session.lock()->recording();
}

records::Session get_active_session_info(SessionManagerState& session) {
    return session.lock()->active_session_info();
}

session::OverflowTimesSummary get_session_overflow_times(SessionManagerState& session) {
    return session.lock()->overflow_times_summary();
}

records::LimitSettings get_current_limits(SessionManagerState& session) {
    return session.lock()->current_limits();
}

void mark_session_saved(SessionManagerState& session) {
    session.lock()->mark_report_saved();
}

std::vector<session::RecoveredSession> take_recovered_sessions(SessionManagerState& session) {
    return session.lock()->take_recovered_sessions();
}

Result<std::string> start_recording(SessionManagerState& session, AppConfigState& config, AudioStreamState& stream,
                                    std::optional<std::string> name) {
    // Refused before anything changes: a second click must not reset the
    // live analyser under the running recording.
    if (session.lock()->recording()) return fail("Recording already active");
    // Without a capture stream no second would ever reach the recording: it
    // would be reported as started and stay empty. A stream that runs but has
    // lost its input records the interruption, so it is let through.
    if (!stream.lock()->running()) return fail(std::string(no_input_running));

    fs::path output;
    std::string venue;
    std::string room;
    {
        auto cfg = config.lock();
        if (cfg->output_path) {
            output = *cfg->output_path;
        } else {
            auto dir = default_output_dir();
            if (!dir.ok()) return fail(dir.error());
            output = std::move(dir).value();
        }
        venue = cfg->venue_name.value_or("");
        room = cfg->room_name.value_or("");
    }
    // session_data.json holds the folder as text: a folder whose name is not
    // text could be recorded into but never described.
    if (!is_valid_utf8(output.native())) {
        return fail("The output folder '" + path_text(output) +
                    "' is not valid UTF-8 text, so the session data cannot name it. Please choose a different "
                    "location in Settings.");
    }
    std::error_code ec;
    fs::create_directories(output, ec);
    if (ec) {
        return fail("Failed to create output directory '" + path_text(output) + "': " + os_error_text(ec.value()) +
                    ". Please check permissions or choose a different location in Settings.");
    }
    {
        auto s = stream.lock();
        if (s->running()) {
            if (auto reset = audio::reset_analyzer(*s); !reset.ok()) return fail(reset.error());
        }
    }
    fs::path folder;
    {
        auto started = session.lock()->start_recording(name, output, venue, room);
        if (!started.ok()) return fail(started.error());
        folder = std::move(started).value();
    }
    sync::enqueue_session(folder);
    return path_text(folder);
}

Result<SessionSummary> stop_recording(SessionManagerState& session, AppConfigState& config, AudioStreamState& stream,
                                      CalibrationManagerState& calibration) {
    session::StopSettings settings;
    {
        auto cfg = config.lock();
        settings.time_ranges = cfg->session_config.time_ranges;
        settings.octave_offsets_a = cfg->octave_band_offsets_a;
        settings.octave_offsets_c = cfg->octave_band_offsets_c;
        settings.venue_name = cfg->venue_name.value_or("");
        settings.room_name = cfg->room_name.value_or("");
    }
    {
        auto s = stream.lock();
        if (s->device_name) {
            auto profile = load_band_calibration_file(*calibration.lock(), *s->device_name);
            if (profile.ok()) settings.calibration_factor = profile.value().calibration_factor;
        }
    }
    auto stopped = session::stop_session_recording(session, std::move(settings));
    if (!stopped.ok()) return fail(stopped.error());
    session::StoppedSession& done = stopped.value();
    // Without its session data the page's report would only fail on reading
    // it; the start that completes the folder asks for the report instead,
    // and the window may close meanwhile.
    if (!done.session_data_written) {
        session.lock()->mark_report_saved();
    } else if (done.app_handle) {
        (void)emit_generate_pdf(done.session, *done.app_handle);
    }
    return SessionSummary{done.session.name,
                          done.session.start_time,
                          done.session.end_time,
                          done.session.duration_secs,
                          path_text(done.session.folder_path),
                          done.data_points,
                          done.overflow_events,
                          std::move(done.not_kept)};
}

}  // namespace tarvo::commands
