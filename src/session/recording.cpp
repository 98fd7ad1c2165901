#include "src/session/recording.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

#include "platform/sys/log.hpp"
#include "platform/sys/paths.hpp"
#include "platform/sys/rfc3339.hpp"
#include "platform/sys/whole_file.hpp"
#include "src/session/recovery.hpp"
#include "src/session/seconds_heard.hpp"

namespace fs = std::filesystem;

namespace tarvo::session {

namespace {

constexpr unsigned max_folder_attempts = 1000;

}  // namespace

void tell_problem(const std::optional<host::AppHandle>& app, const fs::path& folder, const std::string& message) {
    log::err(message);
    if (app) app->emit(event_recording_problem, json::to_json(RecordingProblem{path_text(folder), message}));
}

namespace {

// A start that failed takes back the folder it made, which holds its data
// file at most: left, it would be taken for an interrupted recording and
// completed and uploaded at the next start. Answers why the start failed,
// and what stayed when the folder could not be removed.
std::string undo_start(const fs::path& folder, std::string why) {
    std::error_code ec;
    fs::remove(folder / records::data_file_name, ec);
    if (!ec) fs::remove(folder, ec);
    if (ec) {
        why += ". The session folder " + quoted_path(folder) + " could not be removed (" + os_error_text(ec.value()) +
               "): delete it, or the next start completes it as a recording";
    }
    log::err("The recording could not start: " + why);
    return why;
}

}  // namespace

Result<records::Session> create_session_folder(const std::optional<std::string>& name, records::SessionConfig config,
                                               const fs::path& output_folder,
                                               std::chrono::system_clock::time_point instant) {
    for (unsigned attempt = 1; attempt <= max_folder_attempts; ++attempt) {
        fs::path folder = output_folder / records::session_folder_name(name, instant, attempt);
        // Exclusive: a folder that exists holds another recording (a stop and
        // a start in the same second, or a clock set back).
        if (::mkdir(folder.c_str(), 0755) == 0) {
            records::Session session;
            session.name = name;
            session.start_time = format_rfc3339_utc(instant);
            session.folder_path = std::move(folder);
            session.config = std::move(config);
            return session;
        }
        if (errno != EEXIST) return fail("Failed to create session folder: " + os_error_text(errno));
    }
    return fail("Failed to create session folder: " + os_error_text(EEXIST));
}

Result<fs::path> SessionManager::start_recording(const std::optional<std::string>& name, const fs::path& output_folder,
                                                 const std::string& venue_name, const std::string& room_name) {
    if (recording_) return fail("Recording already active");
    reset();
    auto created = create_session_folder(name, records::SessionConfig{time_ranges_}, output_folder, io_.wall_now());
    if (!created.ok()) return fail(created.error());
    records::Session session = std::move(created).value();
    session.duration_secs = background_duration_secs_;
    // Each recording counts the interruptions of its own span; an input
    // already lost at the start stands as its first entry.
    stream_invalid_seconds_ = 0;
    stream_validity_events_.clear();
    if (!stream_valid_) stream_validity_events_.push_back({session.start_time, false});
    auto folder_lock = FolderLock::try_lock(session.folder_path);

    const fs::path data_path = session.folder_path / records::data_file_name;
    auto file = io_.create_data_file(data_path);
    if (!file.ok()) return fail(undo_start(session.folder_path, "Failed to create CSV: " + file.error().message));
    LineFile head_file(std::move(file).value());
    const std::string head = metadata_line(venue_key, venue_name) + metadata_line(room_key, room_name);
    if (auto w = head_file.append(head); !w.ok())
        return fail(undo_start(session.folder_path, "Failed to write CSV metadata: " + w.error().message));
    // On disk at once: a full disk shows at the start, and a crash in the
    // first seconds leaves a file that says what it is.
    if (auto w = head_file.append(data_file_header); !w.ok())
        return fail(undo_start(session.folder_path, "Failed to write CSV header: " + w.error().message));

    ActiveRecording rec;
    if (folder_lock.ok()) rec.folder_lock = std::move(folder_lock).value();
    rec.clips = std::make_shared<ClipRecorder>(session.folder_path, sample_rate_, channels_, io_.clip_seams);
    DataFileSeams seams;
    seams.create = io_.create_data_file;
    seams.now = io_.steady_now;
    seams.tell = [app = app_handle_, folder = session.folder_path](const std::string& message) {
        tell_problem(app, folder, message);
    };
    rec.data_file = std::make_unique<DataFileWriter>(data_path, head + std::string(data_file_header),
                                                     std::move(head_file), std::move(seams));
    rec.session = std::move(session);
    rec.sample_rate = sample_rate_;
    rec.channels = channels_;
    recording_ = std::move(rec);
    return recording_->session.folder_path;
}

void SessionManager::tell_recording_problem(const std::string& message) const {
    if (!recording_) {
        log::err(message);
        return;
    }
    tell_problem(app_handle_, recording_->session.folder_path, message);
}

void tell_clip_problem(const std::optional<host::AppHandle>& app, const fs::path& folder, const Error& error) {
    tell_problem(
        app, folder,
        "An overflow clip cannot be written to the session folder " + quoted_path(folder) + ": " + error.message);
}

void SessionManager::tell_clip_loss(const Error& error) const {
    if (recording_) tell_clip_problem(app_handle_, recording_->session.folder_path, error);
}

// Hands the row to the data file's writer thread, which tells the person
// of a row the file cannot take at once.
void SessionManager::write_data_row(const records::AnalysisResult& frame) {
    ActiveRecording& rec = *recording_;
    rec.data_file->write_row(data_row_text(frame, overflows_.times(), stream_valid_), frame.timestamp);
}

void map_events_to_clips(const std::vector<records::OverflowEvent>& events,
                         std::vector<records::WavFileInfo>& wav_files) {
    // By whole second: a frame's stamp has milliseconds, but an event the
    // rows kept moved to its first row carries only that row's whole second.
    auto second_of = [](const std::string& stamp) -> std::optional<std::int64_t> {
        auto at = parse_rfc3339(stamp);
        return at.ok() ? std::optional(whole_second(at.value())) : std::nullopt;
    };
    for (std::size_t k = 0; k < wav_files.size(); ++k) {
        const auto lower = second_of(wav_files[k].start_time);
        const auto upper = k + 1 < wav_files.size() ? second_of(wav_files[k + 1].start_time) : std::nullopt;
        if (!lower) continue;
        for (std::size_t i = 0; i < events.size(); ++i) {
            const auto at = second_of(events[i].timestamp);
            if (at && *at >= *lower && (!upper || *at < *upper)) wav_files[k].overflow_event_indices.push_back(i);
        }
    }
}

namespace {

// The validity changes inside a recording's span. The span begins with the
// first second heard, so what came before it goes, the input's return at that
// second included; a recording that heard nothing keeps the loss it began in.
std::vector<records::StreamValidityEventData> validity_within(
    const std::vector<records::StreamValidityEventData>& events, const std::string& start, const std::string& end,
    bool heard) {
    const auto from = parse_rfc3339(start);
    const auto to = parse_rfc3339(end);
    if (!from.ok() || !to.ok()) return events;
    std::vector<records::StreamValidityEventData> within;
    for (const records::StreamValidityEventData& event : events) {
        const auto at = parse_rfc3339(event.timestamp);
        if (!at.ok()) continue;
        const bool inside = at.value() > from.value() || (at.value() == from.value() && !heard && !event.valid);
        if (inside && at.value() <= to.value()) within.push_back(event);
    }
    return within;
}

}  // namespace

Result<TakenRecording> SessionManager::take_recording(StopSettings& settings,
                                                      std::chrono::system_clock::time_point stopped_at) {
    if (!recording_) return fail("No recording active");
    TakenRecording taken{std::move(*recording_), {}, app_handle_};
    recording_.reset();
    records::Session& session = taken.recording.session;
    // The recording ends where its last row's second ends, so that every
    // second from start to end is a row or a recorded interruption; with the
    // input lost at the stop it ends at the stop, and the seconds since the
    // last row are an interruption.
    std::string heard_until = format_rfc3339_utc(stopped_at);
    std::optional<std::chrono::system_clock::time_point> last_row;
    if (last_timestamp_) {
        auto last = parse_rfc3339(*last_timestamp_);
        heard_until = last.ok() ? format_rfc3339_utc(last.value() + std::chrono::seconds(1)) : *last_timestamp_;
        if (last.ok()) last_row = last.value();
    }
    const bool input_lost = !stream_valid_ && !stream_validity_events_.empty();
    const bool outage = input_lost;
    session.end_time = outage || !last_timestamp_ ? format_rfc3339_utc(stopped_at) : heard_until;
    if (outage) {
        if (auto start = parse_rfc3339(session.start_time); start.ok())
            stream_invalid_seconds_ += seconds_not_heard(last_row, start.value(), stopped_at);
    }
    // An overflow still running ends with the last second heard.
    for (records::OverflowEvent& event : overflow_events_) {
        if (event.end_timestamp) continue;
        event.end_timestamp = heard_until;
        auto duration = session_duration_secs(event.timestamp, heard_until);
        if (duration.ok()) event.duration_secs = duration.value();
    }

    records::UnifiedSessionData& data = taken.data;
    data.session = session_info(taken.recording);
    data.overflow_events = overflow_events_;
    data.overflow_times = overflows_.times();
    data.octave_offsets_a = settings.octave_offsets_a;
    data.octave_offsets_c = settings.octave_offsets_c;
    data.blinking_offset_a = blinking_offset_a_;
    data.blinking_offset_c = blinking_offset_c_;
    data.data_point_count = taken.recording.rows_handed;
    data.venue_name = std::move(settings.venue_name);
    data.room_name = std::move(settings.room_name);
    data.stream_invalid_seconds = stream_invalid_seconds_;
    data.stream_validity_events = validity_within(stream_validity_events_, session.start_time, *session.end_time,
                                                  taken.recording.rows_handed > 0);
    data.calibration_factor = settings.calibration_factor;

    time_ranges_ = std::move(settings.time_ranges);
    reset();
    unsaved_session_ = true;
    return taken;
}

namespace {

// A recording that lost rows counts only the seconds its data file kept, as
// the completion of its folder counts them: the seconds over each limit come
// from the rows, an overflow none of whose seconds has a row is left out, and
// one begun in seconds without a row begins at its first row.
void keep_figures_to_rows(const DataFileOutcome& file, const ActiveRecording& rec, records::UnifiedSessionData& data) {
    if (file.rows_lost == 0) return;
    RecoverySettings settings;
    settings.time_ranges = data.session.config.time_ranges;
    settings.blinking_offset_a = data.blinking_offset_a;
    settings.blinking_offset_c = data.blinking_offset_c;
    // The first row's stamp (else the start) places rows of the hour the
    // clocks go back in their own pass.
    const auto first_row = parse_rfc3339(file.first_kept_timestamp.value_or(rec.session.start_time));
    auto account = account_of_rows(rec.session.folder_path / records::data_file_name, settings,
                                   first_row.ok() ? std::optional(first_row.value()) : std::nullopt);
    if (!account.ok()) {
        log::err("The seconds over the limits could not be counted from the rows kept: " + account.error().message);
        return;
    }
    data.overflow_times = account.value().times;
    const auto& rows = account.value().rows;
    std::erase_if(data.overflow_events, [&](records::OverflowEvent& event) {
        const auto begun = parse_rfc3339(event.timestamp);
        if (!begun.ok()) return false;
        const auto ended = event.end_timestamp ? parse_rfc3339(*event.end_timestamp)
                                               : Result<std::chrono::system_clock::time_point>(begun.value());
        const auto first = std::find_if(rows.begin(), rows.end(),
                                        [&](auto row) { return whole_second(row) >= whole_second(begun.value()); });
        if (first == rows.end() || (event.end_timestamp && ended.ok() && *first >= ended.value())) return true;
        if (whole_second(*first) > whole_second(begun.value())) {
            event.timestamp = format_rfc3339_utc(*first);
            if (event.end_timestamp) {
                auto duration = session_duration_secs(event.timestamp, *event.end_timestamp);
                event.duration_secs = duration.ok() ? std::optional<double>(duration.value()) : std::nullopt;
            }
        }
        return false;
    });
}

// Closes the data file and makes the figures say what it holds: its rows
// are the data points, a row lost before the last one kept is a second not
// heard (an interruption), and rows lost after it end the recording there,
// as the completion of the folder would end it. Answers what of the file
// could not be kept, or may not be on the disk.
std::vector<std::string> close_data_file(ActiveRecording& rec, records::UnifiedSessionData& data) {
    const DataFileOutcome file = rec.data_file->close();
    rec.data_file.reset();
    data.data_point_count = file.rows_kept;
    data.session.duration_secs = std::max(0.0, data.session.duration_secs - static_cast<double>(file.rows_lost));
    data.stream_invalid_seconds += file.rows_lost - file.rows_lost_at_end;
    if (file.rows_lost_at_end > 0 && data.session.end_time) {
        const std::string was = *data.session.end_time;
        std::string end = data.session.start_time;
        if (file.last_kept_timestamp) {
            auto last = parse_rfc3339(*file.last_kept_timestamp);
            end = last.ok() ? format_rfc3339_utc(last.value() + std::chrono::seconds(1)) : *file.last_kept_timestamp;
        }
        data.session.end_time = end;
        for (records::OverflowEvent& event : data.overflow_events) {
            if (event.end_timestamp != was) continue;
            event.end_timestamp = end;
            auto duration = session_duration_secs(event.timestamp, end);
            event.duration_secs = duration.ok() ? std::optional<double>(duration.value()) : std::nullopt;
        }
    }
    keep_figures_to_rows(file, rec, data);
    return file.not_kept(rec.session.folder_path / records::data_file_name);
}

// The folder then holds what an interrupted recording leaves, which a later
// start completes; until then it has no session data and no report.
std::string session_data_not_written(const fs::path& json_path, const Error& error) {
    const bool full = error.kind == ENOSPC || error.kind == EDQUOT;
    return std::string(full ? "The disk is full: " : "") + quoted_path(json_path) + " could not be written (" +
           error.message + "). The session has no session data and no report yet; its data file and clips stay in " +
           quoted_path(json_path.parent_path()) + ". " + (full ? "Free space on that disk: the" : "The") +
           " next start completes the session from them and makes its report";
}

// A clip whose raw file stays whole: left out of a session whose data was
// written; with the session data still to be made, the next start's
// completion finishes it with the rest.
std::string unfinished_clip_text(const Error& error, bool session_data_written) {
    if (session_data_written)
        return "Overflow clip left out of the session: " + error.message + ". Its raw file stays in the session folder";
    return "Overflow clip not finished yet: " + error.message +
           ". Its raw file stays in the session folder; the next start finishes it with the session";
}

}  // namespace

Result<StoppedSession> stop_session_recording(Managed<SessionManager>& state, StopSettings settings) {
    // The stop takes the recording in the order of the sound: the session
    // thread takes it after every second heard before the stop, however long
    // a slow disk holds that thread up, and ends it at the stop's instant.
    std::optional<Result<TakenRecording>> taken_in_order;
    std::chrono::system_clock::time_point stopped_at;
    std::shared_ptr<CaptureDrain> drain;
    std::optional<host::AppHandle> app;
    std::optional<fs::path> folder;
    {
        auto manager = state.lock();
        stopped_at = manager->io().wall_now();
        drain = manager->capture_drain().lock();
        app = manager->app_handle();
        if (const ActiveRecording* rec = manager->active_recording()) folder = rec->session.folder_path;
    }
    auto take = [&] { taken_in_order = state.lock()->take_recording(settings, stopped_at); };
    auto slow = [&] {
        const std::string text =
            "The stop waits for the seconds heard before it to be recorded: the disk holds "
            "the recording up. Nothing heard before the stop is lost.";
        if (folder) {
            tell_problem(app, *folder, text);
        } else {
            log::err(text);
        }
    };
    if (!drain || !drain->run_in_order(take, settings.slow_notice, slow)) take();
    Result<TakenRecording> taken = std::move(*taken_in_order);
    if (!taken.ok()) return fail(taken.error());
    ActiveRecording& rec = taken.value().recording;
    records::UnifiedSessionData& data = taken.value().data;

    std::vector<std::string> not_kept = close_data_file(rec, data);
    ClipOutcome clips = rec.clips->close();
    for (const Error& error : clips.errors)
        not_kept.push_back("Overflow clip left out of the session: " + error.message);
    for (const Error& loss : clips.losses) not_kept.push_back(loss.message);
    data.wav_files = std::move(clips.wav_files);
    map_events_to_clips(data.overflow_events, data.wav_files);

    const fs::path json_path = rec.session.folder_path / records::session_data_file_name;
    // Every row is written: should session_data.json not be, the next start
    // completes the folder and tells it from one a kill cut short.
    const fs::path data_path = rec.session.folder_path / records::data_file_name;
    const std::optional<unsigned> data_file_mode = mark_ended_by_stop(data_path);
    bool written = false;
    if (auto text = records::serialize_unified_session_data(data); !text.ok()) {
        not_kept.push_back("Failed to serialize session_data.json: " + text.error().message);
    } else if (auto saved = replace_whole_file(json_path, text.value()); !saved.ok()) {
        not_kept.insert(not_kept.begin(), session_data_not_written(json_path, saved.error()));
    } else {
        written = true;
    }
    if (written && data_file_mode) clear_stop_mark(data_path, *data_file_mode);
    for (const Error& error : clips.unfinished) not_kept.push_back(unfinished_clip_text(error, written));
    for (const std::string& loss : not_kept) log::err(loss);
    return StoppedSession{data.session,
                          data.data_point_count,
                          data.overflow_events.size(),
                          std::move(not_kept),
                          written,
                          std::move(taken.value().app_handle)};
}

}  // namespace tarvo::session
