#include "src/session/recording.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

#include "platform/sys/log.hpp"
#include "platform/sys/paths.hpp"
#include "platform/sys/rfc3339.hpp"
#include "platform/sys/whole_file.hpp"

namespace fs = std::filesystem;

namespace tarvo::session {

namespace {

constexpr auto flush_interval = std::chrono::seconds(10);
constexpr auto loss_report_interval = std::chrono::seconds(1);
constexpr unsigned max_folder_attempts = 1000;

}  // namespace

// A row or flush the file could not take: told to the person at once, and
// logged at most once a second.
void SessionManager::report_row_loss(const std::string& what, std::chrono::steady_clock::time_point now) {
    ActiveRecording& rec = *recording_;
    RowLoss& loss = rec.row_loss;
    loss.last_error = what;
    if (!loss.told) {
        loss.told = true;
        loss.last_report = now;
        tell_recording_problem("The recording's data cannot be written to its session folder " +
                               quoted_path(rec.session.folder_path) + ": " + what +
                               ". Its seconds are not being recorded until the file can be written again: free "
                               "space on that disk (or make the folder writable again); the recording goes on "
                               "writing by itself once it can.");
        return;
    }
    if (loss.last_report && now - *loss.last_report < loss_report_interval) return;
    loss.last_report = now;
    log::err(what + " (" + std::to_string(loss.lost_rows) + " rows of " +
             quoted_path(rec.session.folder_path / records::data_file_name) + " lost so far)");
}

namespace {

std::uint64_t lines_in(std::string_view text) {
    return static_cast<std::uint64_t>(std::count(text.begin(), text.end(), '\n'));
}

// Makes the data file again at the session's path once its folder was
// deleted or moved (the open file is then where nobody will find it): its
// head lines, then the rows still buffered. An open clip is there too, so it
// ends. Answers how many rows went with the old file, counted as lost.
Result<std::uint64_t> remake_data_file(ActiveRecording& rec, const FileCreator& create) {
    std::error_code ignored;
    fs::create_directories(rec.session.folder_path, ignored);
    auto file = create(rec.session.folder_path / records::data_file_name);
    if (!file.ok()) return fail(file.error());
    const std::string pending = rec.csv_writer->take_buffered();
    const std::uint64_t pending_rows = lines_in(pending);
    const std::uint64_t gone = rec.rows_in_file - std::min(pending_rows, rec.rows_in_file);
    rec.row_loss.lost_rows += gone;
    if (gone > 0) rec.row_loss.last_error = "gone with the session folder, deleted or moved";
    rec.rows_in_file = pending_rows;
    auto writer = std::make_unique<BufferedWriter>(std::move(file).value());
    (void)writer->write(rec.csv_head);
    (void)writer->write(pending);
    (void)writer->flush();  // a failure shows at the next flush
    rec.csv_writer = std::move(writer);
    rec.clips->end_unreachable_clip();
    return gone;
}

bool data_file_reachable(const ActiveRecording& rec) {
    return rec.csv_writer->sink().reachable_as(rec.session.folder_path / records::data_file_name);
}

}  // namespace

// Checked at every row, so that the person hears of it within a second.
void SessionManager::keep_data_file_reachable() {
    ActiveRecording& rec = *recording_;
    if (data_file_reachable(rec)) return;
    const std::string folder = quoted_path(rec.session.folder_path);
    auto remade = remake_data_file(rec, io_.create_data_file);
    if (!remade.ok()) {
        if (!rec.folder_loss_told) {
            rec.folder_loss_told = true;
            tell_recording_problem("The session folder " + folder + " was deleted or moved and cannot be made again: " +
                                   remade.error().message + ". The recording's data is being lost.");
        }
        return;
    }
    rec.folder_loss_told = false;
    const std::uint64_t gone = remade.value();
    stream_invalid_seconds_ += gone;
    rec.last_flush = io_.steady_now();
    tell_recording_problem("The session folder " + folder +
                           " was deleted or moved during the recording. It was made again and the recording "
                           "goes on in a new data file there" +
                           (gone > 0 ? "; the " + std::to_string(gone) + " rows written before are not in it." : "."));
}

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

    auto file = io_.create_data_file(session.folder_path / records::data_file_name);
    if (!file.ok()) return fail("Failed to create CSV: " + file.error().message);
    auto writer = std::make_unique<BufferedWriter>(std::move(file).value());
    std::string head = metadata_line(venue_key, venue_name) + metadata_line(room_key, room_name);
    if (auto w = writer->write(head); !w.ok()) return fail("Failed to write CSV metadata: " + w.error().message);
    head += data_file_header;
    // On disk at once: a full disk shows at the start, and a crash in the
    // first seconds leaves a file that says what it is.
    if (auto w = writer->write(data_file_header); !w.ok())
        return fail("Failed to write CSV header: " + w.error().message);
    if (auto w = writer->flush(); !w.ok()) return fail("Failed to write CSV header: " + w.error().message);

    ActiveRecording rec;
    if (folder_lock.ok()) rec.folder_lock = std::move(folder_lock).value();
    rec.clips = std::make_unique<ClipRecorder>(session.folder_path, sample_rate_, channels_, io_.clip_seams);
    rec.session = std::move(session);
    rec.csv_writer = std::move(writer);
    rec.csv_head = std::move(head);
    rec.last_flush = io_.steady_now();
    rec.sample_rate = sample_rate_;
    rec.channels = channels_;
    recording_ = std::move(rec);
    return recording_->session.folder_path;
}

void SessionManager::tell_recording_problem(const std::string& message) const {
    log::err(message);
    if (!app_handle_ || !recording_) return;
    app_handle_->emit(event_recording_problem,
                      json::to_json(RecordingProblem{path_text(recording_->session.folder_path), message}));
}

void SessionManager::tell_clip_loss(const Error& error) const {
    if (!recording_) return;
    tell_recording_problem("An overflow clip cannot be written to the session folder " +
                           quoted_path(recording_->session.folder_path) + ": " + error.message);
}

// Appends the row and flushes the file when 10 s have passed since the last
// flush. The first row the file cannot take is told at once, and each loss
// goes on standard error at most once a second; a row not kept counts as a
// second not heard. A data file no longer reachable by its path (its folder
// deleted or moved) is made again, with its head lines, and told.
void SessionManager::write_data_row(const records::AnalysisResult& frame) {
    keep_data_file_reachable();
    ActiveRecording& rec = *recording_;
    const auto now = io_.steady_now();
    if (auto written = rec.csv_writer->write(data_row_text(frame, overflows_.times(), stream_valid_)); !written.ok()) {
        // Its second counts as not heard: the file's gap is a recorded interruption.
        ++rec.row_loss.lost_rows;
        ++stream_invalid_seconds_;
        report_row_loss("Failed to write CSV row: " + written.error().message, now);
        return;
    }
    ++rec.rows_in_file;
    if (now - rec.last_flush < flush_interval) return;
    if (auto flushed = rec.csv_writer->flush(); !flushed.ok()) {
        // The rows stay buffered and the next row tries again.
        report_row_loss("Failed to flush CSV: " + flushed.error().message, now);
        return;
    }
    rec.last_flush = now;
    rec.row_loss.told = false;
}

void map_events_to_clips(const std::vector<records::OverflowEvent>& events,
                         std::vector<records::WavFileInfo>& wav_files) {
    for (std::size_t k = 0; k < wav_files.size(); ++k) {
        const std::string& lower = wav_files[k].start_time;
        const std::string* upper = k + 1 < wav_files.size() ? &wav_files[k + 1].start_time : nullptr;
        for (std::size_t i = 0; i < events.size(); ++i) {
            const std::string& ts = events[i].timestamp;
            if (ts >= lower && (!upper || ts < *upper)) wav_files[k].overflow_event_indices.push_back(i);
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

Result<TakenRecording> SessionManager::take_recording(StopSettings& settings) {
    if (!recording_) return fail("No recording active");
    TakenRecording taken{std::move(*recording_), {}, app_handle_, io_.create_data_file};
    recording_.reset();
    records::Session& session = taken.recording.session;
    // The recording ends where its last row's second ends, so that every
    // second from start to end is a row or a recorded interruption; with the
    // input lost at the stop it ends at the stop, and the seconds since the
    // last row are an interruption.
    const auto stopped_at = io_.wall_now();
    std::string heard_until = format_rfc3339_utc(stopped_at);
    std::optional<std::chrono::system_clock::time_point> outage_from;
    if (last_timestamp_) {
        auto last = parse_rfc3339(*last_timestamp_);
        heard_until = last.ok() ? format_rfc3339_utc(last.value() + std::chrono::seconds(1)) : *last_timestamp_;
        if (last.ok()) outage_from = last.value() + std::chrono::seconds(1);
    } else if (auto start = parse_rfc3339(session.start_time); start.ok()) {
        outage_from = start.value();  // nothing heard at all
    }
    const bool input_lost = !stream_valid_ && !stream_validity_events_.empty();
    const bool outage = input_lost && outage_from && stopped_at > *outage_from;
    session.end_time = outage || !last_timestamp_ ? format_rfc3339_utc(stopped_at) : heard_until;
    if (outage) {
        stream_invalid_seconds_ +=
            static_cast<std::uint64_t>(std::chrono::round<std::chrono::seconds>(stopped_at - *outage_from).count());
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
    data.data_point_count = taken.recording.data_points.size();
    data.venue_name = std::move(settings.venue_name);
    data.room_name = std::move(settings.room_name);
    data.stream_invalid_seconds = stream_invalid_seconds_;
    data.stream_validity_events = validity_within(stream_validity_events_, session.start_time, *session.end_time,
                                                  !taken.recording.data_points.empty());
    data.calibration_factor = settings.calibration_factor;

    time_ranges_ = std::move(settings.time_ranges);
    reset();
    unsaved_session_ = true;
    return taken;
}

namespace {

// Closes the data file, writing out what it buffered (into the file made
// again when its folder went since the last row); answers what of it could
// not be kept and counts those rows as not heard.
std::optional<std::string> close_data_file(ActiveRecording& rec, records::UnifiedSessionData& data,
                                           const FileCreator& create) {
    const std::string file = quoted_path(rec.session.folder_path / records::data_file_name);
    if (!data_file_reachable(rec)) {
        if (auto remade = remake_data_file(rec, create); remade.ok()) {
            data.stream_invalid_seconds += remade.value();
        } else {
            rec.row_loss.last_error = remade.error().message;
        }
    }
    if (auto flushed = rec.csv_writer->flush(); !flushed.ok()) {
        const std::uint64_t rows = lines_in(rec.csv_writer->take_buffered());
        rec.row_loss.lost_rows += rows;
        data.stream_invalid_seconds += rows;
        rec.row_loss.last_error = "Failed to flush CSV: " + flushed.error().message;
    }
    rec.csv_writer.reset();
    if (rec.row_loss.lost_rows == 0) return std::nullopt;
    return std::to_string(rec.row_loss.lost_rows) + " rows of " + file + " could not be written (" +
           rec.row_loss.last_error.value_or("") + ")";
}

}  // namespace

Result<StoppedSession> stop_session_recording(Managed<SessionManager>& state, StopSettings settings) {
    auto taken = [&] {
        auto manager = state.lock();
        return manager->take_recording(settings);
    }();
    if (!taken.ok()) return fail(taken.error());
    ActiveRecording& rec = taken.value().recording;
    records::UnifiedSessionData& data = taken.value().data;

    std::vector<std::string> not_kept;
    if (auto rows = close_data_file(rec, data, taken.value().create_data_file)) not_kept.push_back(std::move(*rows));
    ClipOutcome clips = rec.clips->close();
    for (const Error& error : clips.errors)
        not_kept.push_back("Overflow clip left out of the session: " + error.message);
    for (const Error& loss : clips.losses) not_kept.push_back(loss.message);
    data.wav_files = std::move(clips.wav_files);
    map_events_to_clips(data.overflow_events, data.wav_files);

    const fs::path json_path = rec.session.folder_path / records::session_data_file_name;
    if (auto text = records::serialize_unified_session_data(data); !text.ok()) {
        not_kept.push_back("Failed to serialize session_data.json: " + text.error().message);
    } else if (auto written = replace_whole_file(json_path, text.value()); !written.ok()) {
        not_kept.push_back("Failed to write " + quoted_path(json_path) + ": " + written.error().message);
    }
    for (const std::string& loss : not_kept) log::err(loss);
    return StoppedSession{data.session, data.data_point_count, data.overflow_events.size(), std::move(not_kept),
                          std::move(taken.value().app_handle)};
}

}  // namespace tarvo::session
