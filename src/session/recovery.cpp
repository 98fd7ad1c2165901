#include "src/session/recovery.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <set>
#include <string_view>

#include "platform/sys/file_lock.hpp"
#include "platform/sys/log.hpp"
#include "platform/sys/paths.hpp"
#include "platform/sys/rfc3339.hpp"
#include "platform/sys/whole_file.hpp"
#include "src/records/session_folder.hpp"
#include "src/session/clip_in_place.hpp"
#include "src/session/data_columns.hpp"
#include "src/session/manager.hpp"
#include "src/session/recording.hpp"
#include "src/session/seconds_heard.hpp"
#include "src/session/wav.hpp"

namespace fs = std::filesystem;
using Clock = std::chrono::system_clock;

namespace tarvo::session {

namespace {

// One kind of overflow as the data file records it, in the order in which
// frame processing looks at them (and so appends their events).
struct Kind {
    std::string type;
    std::size_t seconds;  // index among seconds_columns
    std::size_t level;    // index among level_columns (bands 1-8, dB(A), dB(C))
    bool weighted;        // dB(A) or dB(C): an absent level leaves the kind as it was
    bool blinking;
    std::size_t band;  // 1-8 for a band
};

const std::vector<Kind>& kinds() {
    static const std::vector<Kind> all = [] {
        std::vector<Kind> k;
        for (std::size_t band = 1; band <= 8; ++band)
            k.push_back({"band_" + std::to_string(band), band - 1, band - 1, false, false, band});
        k.push_back({"db_a", 8, 8, true, false, 0});
        k.push_back({"blinking_db_a", 10, 8, true, true, 0});
        k.push_back({"db_c", 9, 9, true, false, 0});
        k.push_back({"blinking_db_c", 11, 9, true, true, 0});
        return k;
    }();
    return all;
}

// A whole row of the data file.
struct Row {
    std::array<int, 6> local{};                                        // its local date and time, which carry no offset
    Clock::time_point instant;                                         // placed by place_rows
    std::string hh_mm;                                                 // local, for the limits of the time period
    std::array<std::optional<double>, level_columns.size()> levels{};  // none when empty
    std::array<double, seconds_columns.size()> seconds{};
};

struct DataFile {
    std::string venue_name;
    std::string room_name;
    std::vector<Row> rows;
};

// The instants a local date and time stands for, earlier first: one, two in
// the hour the clocks go back, none in the hour they skip.
std::vector<Clock::time_point> local_readings(const std::array<int, 6>& f) {
    std::vector<Clock::time_point> found;
    for (int dst : {0, 1}) {
        std::tm tm{};
        tm.tm_year = f[0] - 1900;
        tm.tm_mon = f[1] - 1;
        tm.tm_mday = f[2];
        tm.tm_hour = f[3];
        tm.tm_min = f[4];
        tm.tm_sec = f[5];
        tm.tm_isdst = dst;
        const std::time_t t = std::mktime(&tm);
        if (t == static_cast<std::time_t>(-1)) continue;
        std::tm back{};
        if (!::localtime_r(&t, &back)) continue;
        if (back.tm_year == f[0] - 1900 && back.tm_mon == f[1] - 1 && back.tm_mday == f[2] && back.tm_hour == f[3] &&
            back.tm_min == f[4] && back.tm_sec == f[5]) {
            found.push_back(Clock::from_time_t(t));
        }
    }
    std::sort(found.begin(), found.end());
    found.erase(std::unique(found.begin(), found.end()), found.end());
    return found;
}

Clock::duration distance(Clock::time_point a, Clock::time_point b) {
    return a > b ? a - b : b - a;
}

// The reading of a local time nearest to `reference`; the earlier one
// without a reference.
std::optional<Clock::time_point> reading_near(const std::array<int, 6>& f, std::optional<Clock::time_point> reference) {
    const auto found = local_readings(f);
    if (found.empty()) return std::nullopt;
    if (!reference) return found.front();
    return *std::min_element(found.begin(), found.end(),
                             [&](auto a, auto b) { return distance(a, *reference) < distance(b, *reference); });
}

std::optional<Row> parse_row(std::string_view line, const DataColumnPositions& columns) {
    const auto cells = split_cells(line);
    if (cells.size() != columns.width()) return std::nullopt;
    const auto date_cell = columns.cell(cells, DataColumn::date);
    const auto time_cell = columns.cell(cells, DataColumn::time);
    if (!date_cell || !time_cell) return std::nullopt;
    const auto local = row_local_time(*date_cell, *time_cell);
    if (!local || local_readings(*local).empty()) return std::nullopt;
    Row row;
    row.local = *local;
    row.hh_mm = std::string(time_cell->substr(0, 5));
    for (std::size_t i = 0; i < level_columns.size(); ++i) {
        const auto text = columns.cell(cells, level_columns[i]);
        if (!text) return std::nullopt;
        if (text->empty()) continue;
        auto level = number_cell(*text);
        if (!level) return std::nullopt;
        row.levels[i] = *level;
    }
    for (std::size_t i = 0; i < seconds_columns.size(); ++i) {
        const auto text = columns.cell(cells, seconds_columns[i]);
        auto seconds = text ? number_cell(*text) : std::nullopt;
        if (!seconds || !std::isfinite(*seconds)) return std::nullopt;
        row.seconds[i] = *seconds;
    }
    const auto valid = columns.cell(cells, DataColumn::stream_valid);
    if (!valid || (*valid != "0" && *valid != "1")) return std::nullopt;
    return row;
}

constexpr mode_t write_bits = S_IWUSR | S_IWGRP | S_IWOTH;

// The data file opened for cutting. One its stop marked read-only is made
// writable only for the moment of the opening, so the mark stays should the
// completion fail.
int open_for_cutting(const fs::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return -1;
    const mode_t mode = st.st_mode & 07777;
    if ((mode & write_bits) != 0) return ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (::chmod(path.c_str(), mode | S_IWUSR) != 0) return -1;
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    const int error = errno;
    ::chmod(path.c_str(), mode);
    errno = error;
    return fd;
}

// A row cut off by the crash (no line break after it) goes: its fields may
// be cut mid-number, which a reader would take for a level.
Status cut_torn_row(const fs::path& path) {
    const int fd = open_for_cutting(path);
    if (fd < 0) return fail(os_error_text(errno));
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat st {};
    if (::fstat(fd, &st) != 0) return fail(os_error_text(errno));
    off_t end = st.st_size;
    char block[4096];
    while (end > 0) {
        const off_t from = std::max<off_t>(0, end - static_cast<off_t>(sizeof block));
        const ssize_t got = ::pread(fd, block, static_cast<std::size_t>(end - from), from);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return fail(os_error_text(got < 0 ? errno : EIO));
        for (ssize_t i = got - 1; i >= 0; --i) {
            if (block[i] != '\n') continue;
            const off_t whole = from + i + 1;
            if (whole == st.st_size) return {};
            if (::ftruncate(fd, whole) != 0 || ::fdatasync(fd) != 0) return fail(os_error_text(errno));
            log::err("Cut a torn last row (" + std::to_string(st.st_size - whole) + " bytes) off " + quoted_path(path));
            return {};
        }
        end = from;
    }
    return {};  // not one whole line: nothing to keep apart
}

Result<DataFile> read_data_file(const fs::path& path) {
    if (auto cut = cut_torn_row(path); !cut.ok())
        return fail("Failed to read " + std::string(records::data_file_name) + ": " + cut.error().message);
    std::ifstream in(path, std::ios::binary);
    if (!in) return fail("Failed to read " + std::string(records::data_file_name) + ": " + os_error_text(errno));
    DataFile data;
    DataColumnPositions columns;
    std::string line;
    for (std::size_t number_of_line = 1; std::getline(in, line); ++number_of_line) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (number_of_line == 1) data.venue_name = metadata_value(line, venue_key).value_or("");
        if (number_of_line == 2) data.room_name = metadata_value(line, room_key).value_or("");
        if (number_of_line == head_line_count) columns = DataColumnPositions(line);
        if (number_of_line <= head_line_count) continue;
        if (auto row = parse_row(line, columns)) data.rows.push_back(std::move(*row));
    }
    if (in.bad()) return fail("Failed to read " + std::string(records::data_file_name) + ": " + os_error_text(EIO));
    return data;
}

// Places the rows from `first`, the first row's instant: each later row at
// the first reading of its local time not before the row above it (so a
// night across the clocks going back keeps its order). Answers how far the
// rows stray from one a second: the seconds skipped or gone back.
Clock::duration place_rows_from(std::vector<Row>& rows, Clock::time_point first) {
    Clock::duration stray{};
    if (!rows.empty()) rows.front().instant = first;
    for (std::size_t r = 1; r < rows.size(); ++r) {
        const auto found = local_readings(rows[r].local);
        const Clock::time_point previous = rows[r - 1].instant;
        auto next = std::find_if(found.begin(), found.end(), [&](auto t) { return t >= previous; });
        rows[r].instant = next != found.end() ? *next : found.front();
        stray += distance(rows[r].instant, previous + std::chrono::seconds(1));
    }
    return stray;
}

// When the recording began or went on, as a time that carries its offset:
// the upload queue's entry of the folder (made at the start), else the data
// file's last change (its last row written).
struct Anchor {
    std::optional<Clock::time_point> queued_at;
    std::optional<Clock::time_point> file_changed;
};

// The rows' local times carry no offset, and those of the hour the clocks go
// back stand for two instants: the first row takes the reading under which
// the rows run one a second, and where both do, the one nearer the anchor.
void place_rows(std::vector<Row>& rows, const Anchor& anchor) {
    if (rows.empty()) return;
    const auto firsts = local_readings(rows.front().local);
    std::optional<std::pair<Clock::duration, Clock::duration>> best_score;
    Clock::time_point best = firsts.front();
    for (const Clock::time_point first : firsts) {
        const Clock::duration stray = place_rows_from(rows, first);
        Clock::duration off{};
        if (anchor.queued_at) {
            off = distance(first, *anchor.queued_at);
        } else if (anchor.file_changed) {
            off = distance(rows.back().instant, *anchor.file_changed);
        }
        const std::pair score{stray, off};
        if (!best_score || score < *best_score) {
            best_score = score;
            best = first;
        }
    }
    place_rows_from(rows, best);
}

// What the rows say of the overflows and the input's validity.
struct RowHistory {
    std::vector<records::OverflowEvent> events;
    records::OverflowTimesData times;
    std::uint64_t invalid_seconds = 0;
    std::vector<records::StreamValidityEventData> validity_changes;
    std::vector<Clock::time_point> rises;  // rows where some overflow began after none
};

// A recording ends where its last row's second ends.
Clock::time_point recording_end(const std::vector<Row>& rows) {
    return rows.back().instant + std::chrono::seconds(1);
}

double limit_of(const Kind& kind, const records::LimitSettings& limits, const RecoverySettings& settings) {
    if (kind.band) return limits.per_band_limits[kind.band];
    const bool a = kind.level == 8;
    const double limit = a ? limits.db_a_limit : limits.db_c_limit;
    if (!kind.blinking) return limit;
    return limit + (a ? settings.blinking_offset_a : settings.blinking_offset_c);
}

void close_event(records::OverflowEvent& event, const std::string& end) {
    event.end_timestamp = end;
    auto duration = session_duration_secs(event.timestamp, end);
    if (duration.ok()) event.duration_secs = duration.value();
}

RowHistory replay_rows(const std::vector<Row>& rows, const RecoverySettings& settings) {
    RowHistory h;
    const auto& all = kinds();
    std::vector<bool> over(all.size(), false);
    std::vector<std::optional<std::size_t>> open(all.size());
    std::array<double, seconds_columns.size()> previous{};  // the counters start at 0 with the recording
    // Seconds over each limit among the rows the file holds: never more than
    // the rows, so no total falls below one of its parts.
    std::array<double, seconds_columns.size()> counted{};
    bool was_overflowing = false;
    for (std::size_t r = 0; r < rows.size(); ++r) {
        const Row& row = rows[r];
        const std::string ts = format_rfc3339_utc(row.instant);
        // Rows lie a second apart; the seconds between two that do not were
        // never heard: an interruption from the end of the earlier row's
        // second to this row. What was over ends where the input was lost.
        if (r > 0) {
            const auto heard_until = rows[r - 1].instant + std::chrono::seconds(1);
            if (const std::uint64_t unheard = seconds_not_heard(rows[r - 1].instant, rows.front().instant, row.instant);
                unheard > 0) {
                const std::string lost_at = format_rfc3339_utc(heard_until);
                h.invalid_seconds += unheard;
                h.validity_changes.push_back({lost_at, false});
                h.validity_changes.push_back({ts, true});
                for (std::size_t k = 0; k < all.size(); ++k) {
                    if (open[k]) close_event(h.events[*open[k]], lost_at);
                    open[k].reset();
                    over[k] = false;
                }
                was_overflowing = false;
            }
        }
        const records::LimitSettings limits = select_time_range_limits(settings.time_ranges, row.hh_mm);
        bool any_band = false;
        bool level_db = false;
        bool blinking = false;
        for (std::size_t k = 0; k < all.size(); ++k) {
            const Kind& kind = all[k];
            const std::optional<double>& level = row.levels[kind.level];
            // A second counted over the limit is one more second in its column.
            // A row after rows that were lost (a full disk, a data file made
            // again in a folder deleted) carries their seconds over the limit
            // too: its own second is judged by its level.
            const bool counted_before = row.seconds[kind.seconds] > previous[kind.seconds] + 1.5;
            const bool counted_now = counted_before ? (level && *level > limit_of(kind, limits, settings))
                                                    : row.seconds[kind.seconds] > previous[kind.seconds] + 0.5;
            const bool now_over = (kind.weighted && !level) ? over[k] : counted_now;
            if (counted_now) counted[kind.seconds] += 1.0;
            if (now_over && !over[k]) {
                const double limit = limit_of(kind, limits, settings);
                const double value = level && std::isfinite(*level) ? *level : limit;
                open[k] = h.events.size();
                h.events.push_back(records::OverflowEvent{ts, kind.type, value, limit, std::nullopt, std::nullopt});
            } else if (!now_over && over[k] && open[k]) {
                close_event(h.events[*open[k]], ts);
                open[k].reset();
            }
            over[k] = now_over;
            if (now_over) (kind.band ? any_band : kind.blinking ? blinking : level_db) = true;
        }
        if (level_db) h.times.total_db += 1.0;
        if (blinking) h.times.total_blinking_db += 1.0;
        if (any_band) h.times.total_custom_band += 1.0;
        const bool overflowing = any_band || level_db || blinking;
        if (overflowing) h.times.total += 1.0;
        if (overflowing && !was_overflowing) h.rises.push_back(row.instant);
        was_overflowing = overflowing;
        previous = row.seconds;
    }
    if (!rows.empty()) {
        for (std::size_t band = 1; band <= 8; ++band) h.times.per_band[band] = counted[band - 1];
        h.times.db_a = counted[8];
        h.times.db_c = counted[9];
        h.times.blinking_db_a = counted[10];
        h.times.blinking_db_c = counted[11];
        const std::string end = format_rfc3339_utc(recording_end(rows));
        for (auto& slot : open) {
            if (slot) close_event(h.events[*slot], end);
        }
    }
    return h;
}

// A kill while session_data.json or a clip's undo file was being written
// left its temporary beside it; nothing else ever takes it up.
void remove_abandoned_writes(const fs::path& folder) {
    const std::size_t removed = remove_abandoned_temporaries(folder, [](std::string_view target) {
        if (target == records::session_data_file_name) return true;
        constexpr std::string_view undo = ".undo";
        return target.ends_with(undo) &&
               records::clip_name_of_raw(std::string(target.substr(0, target.size() - undo.size()))).has_value();
    });
    if (removed > 0) log::err("Removed " + std::to_string(removed) + " unfinished writes from " + quoted_path(folder));
}

// Finishes the raw clips a crash left and lists every clip of the folder.
Result<std::vector<records::WavFileInfo>> finish_clips(const fs::path& folder) {
    std::vector<std::string> raw;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec)) {
        const std::string name = entry.path().filename().string();
        if (records::clip_name_of_raw(name)) raw.push_back(name);
        // A run that renamed its clip but was cut short before removing its
        // undo file left that file alone.
        const fs::path clip = entry.path().parent_path() / entry.path().stem();
        std::error_code gone;
        if (entry.path() == clip_undo_path(clip) && records::clip_name_of_raw(clip.filename().string()) &&
            !fs::exists(clip, gone) && !gone) {
            ::unlink(entry.path().c_str());
        }
    }
    if (ec) return fail("Failed to list the clips: " + ec.message());
    std::sort(raw.begin(), raw.end());
    for (const std::string& name : raw) {
        const fs::path raw_path = folder / name;
        const fs::path final_path = folder / *records::clip_name_of_raw(name);
        // The raw file goes only once its final file is whole: a final file
        // beside it was cut short.
        if (::unlink(final_path.c_str()) != 0 && errno != ENOENT) {
            return fail("Failed to remove the unfinished clip " + quoted_path(final_path) + ": " +
                        os_error_text(errno));
        }
        auto samples = repair_wav_lengths(raw_path);
        if (!samples.ok()) return fail("Failed to repair " + quoted_path(raw_path) + ": " + samples.error().message);
        if (samples.value() == 0) {
            // Opened, but the crash came before any audio reached it.
            ::unlink(raw_path.c_str());
            continue;
        }
        // In its own file: the disk may have no room for a copy.
        auto finished = normalize_raw_file_in_place(raw_path, final_path);
        if (!finished.ok()) return fail("Failed to finish " + quoted_path(raw_path) + ": " + finished.error().message);
        log::err("Finished the interrupted clip " + quoted_path(final_path) + " (" +
                 std::to_string(finished.value().sample_count) + " samples)");
    }

    std::vector<records::WavFileInfo> clips;
    for (const auto& entry : fs::directory_iterator(folder, ec)) {
        const std::string name = entry.path().filename().string();
        if (!records::clip_name_time(name)) continue;
        auto reader = WavReader::open(entry.path());
        if (!reader.ok()) {
            log::err("Clip " + quoted_path(entry.path()) + " left out of the session: " + reader.error().message);
            continue;
        }
        clips.push_back(records::WavFileInfo{name, reader.value().sample_count(), reader.value().channels(), {}, {}});
    }
    if (ec) return fail("Failed to list the clips: " + ec.message());
    return clips;
}

// A frame is processed only once its second has ended, so the clip it
// opens is named in a later second: the rise a clip named at `named` opened
// on is the latest one before the name's own second.
std::vector<Clock::time_point>::const_iterator after_opening_rise(const std::vector<Clock::time_point>& rises,
                                                                  Clock::time_point named) {
    return std::lower_bound(rises.begin(), rises.end(), std::chrono::floor<std::chrono::seconds>(named));
}

// A clip's name is a local time too: in the hour the clocks go back, the
// reading that follows a rise most closely.
std::optional<Clock::time_point> clip_reading(const std::array<int, 6>& named,
                                              const std::vector<Clock::time_point>& rises) {
    const auto found = local_readings(named);
    if (found.size() < 2 || rises.empty()) return found.empty() ? std::nullopt : std::optional(found.front());
    auto after_rise = [&](Clock::time_point t) {
        auto rise = after_opening_rise(rises, t);
        return rise == rises.begin() ? Clock::duration::max() : t - *std::prev(rise);
    };
    return *std::min_element(found.begin(), found.end(), [&](auto a, auto b) { return after_rise(a) < after_rise(b); });
}

// A clip opens while the frame where an overflow begins is processed, and
// its name holds the local time of that moment, at least a second after the
// frame's own time: its start is that frame's time, the latest rise before
// the name's second (the name's own time when there is none).
void set_clip_starts(std::vector<records::WavFileInfo>& clips, const std::vector<Clock::time_point>& rises) {
    std::vector<std::pair<Clock::time_point, std::size_t>> order;
    for (std::size_t i = 0; i < clips.size(); ++i) {
        auto named = records::clip_name_time(clips[i].filename);
        auto instant = named ? clip_reading(*named, rises) : std::nullopt;
        order.emplace_back(instant.value_or(Clock::time_point{}), i);
    }
    std::sort(order.begin(), order.end(), [&](const auto& a, const auto& b) {
        return a.first != b.first ? a.first < b.first : clips[a.second].filename < clips[b.second].filename;
    });
    std::vector<records::WavFileInfo> sorted;
    std::optional<Clock::time_point> previous_start;
    for (const auto& [named, index] : order) {
        Clock::time_point start = named;
        auto rise = after_opening_rise(rises, named);
        // A clip cut at the size limit opens without a rise of its own.
        if (rise != rises.begin() && (!previous_start || *std::prev(rise) > *previous_start)) start = *std::prev(rise);
        previous_start = start;
        sorted.push_back(std::move(clips[index]));
        sorted.back().start_time = format_rfc3339_utc(start);
    }
    clips = std::move(sorted);
}

std::optional<std::string> name_of_folder(const fs::path& folder, const Anchor& anchor,
                                          std::optional<Clock::time_point>& started) {
    const std::string name = folder.filename().string();
    auto named = records::time_in_name(name);
    if (!named) return name;
    started = reading_near(named->fields, anchor.queued_at ? anchor.queued_at : anchor.file_changed);
    if (named->before.empty()) return std::nullopt;
    if (named->before.back() == '_') named->before.pop_back();
    return named->before;
}

}  // namespace

std::optional<unsigned> mark_ended_by_stop(const fs::path& data_file) {
    struct stat st {};
    if (::stat(data_file.c_str(), &st) != 0) return std::nullopt;
    const mode_t mode = st.st_mode & 07777;
    if ((mode & write_bits) == 0) return std::nullopt;  // made read-only by someone else: no mark of ours
    if (::chmod(data_file.c_str(), mode & ~write_bits) != 0) return std::nullopt;
    return mode;
}

void clear_stop_mark(const fs::path& data_file, unsigned mode) {
    if (::chmod(data_file.c_str(), static_cast<mode_t>(mode)) != 0)
        log::err("The data file " + quoted_path(data_file) + " stays read-only: " + os_error_text(errno));
}

bool ended_by_stop(const fs::path& data_file) {
    struct stat st {};
    return ::stat(data_file.c_str(), &st) == 0 && (st.st_mode & write_bits) == 0;
}

Result<records::UnifiedSessionData> recover_session_folder(const fs::path& folder, const RecoverySettings& settings) {
    auto data_file = read_data_file(folder / records::data_file_name);
    if (!data_file.ok()) return fail(data_file.error());
    Anchor anchor;
    if (auto queued = settings.queued_at.find(folder); queued != settings.queued_at.end()) {
        anchor.queued_at = queued->second;
    }
    struct stat st {};
    bool stopped = false;
    if (::stat((folder / records::data_file_name).c_str(), &st) == 0) {
        stopped = (st.st_mode & write_bits) == 0;
        anchor.file_changed = Clock::time_point(std::chrono::duration_cast<Clock::duration>(
            std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
    }
    place_rows(data_file.value().rows, anchor);
    const std::vector<Row>& rows = data_file.value().rows;
    RowHistory history = replay_rows(rows, settings);

    remove_abandoned_writes(folder);
    auto clips = finish_clips(folder);
    if (!clips.ok()) return fail(clips.error());

    records::UnifiedSessionData data;
    std::optional<Clock::time_point> folder_time;
    data.session.name = name_of_folder(folder, anchor, folder_time);
    const Clock::time_point start = !rows.empty()
                                        ? rows.front().instant
                                        : folder_time.value_or(std::chrono::floor<std::chrono::seconds>(Clock::now()));
    data.session.start_time = format_rfc3339_utc(start);
    data.session.end_time = format_rfc3339_utc(rows.empty() ? start : recording_end(rows));
    data.session.folder_path = folder;
    data.session.config.time_ranges = settings.time_ranges;
    data.session.duration_secs = static_cast<double>(rows.size());
    data.overflow_events = std::move(history.events);
    data.wav_files = std::move(clips).value();
    set_clip_starts(data.wav_files, history.rises);
    map_events_to_clips(data.overflow_events, data.wav_files);
    data.overflow_times = history.times;
    data.octave_offsets_a = settings.octave_offsets_a;
    data.octave_offsets_c = settings.octave_offsets_c;
    data.blinking_offset_a = settings.blinking_offset_a;
    data.blinking_offset_c = settings.blinking_offset_c;
    data.data_point_count = rows.size();
    data.venue_name = data_file.value().venue_name;
    data.room_name = data_file.value().room_name;
    data.stream_invalid_seconds = history.invalid_seconds;
    data.stream_validity_events = std::move(history.validity_changes);

    auto text = records::serialize_unified_session_data(data);
    if (!text.ok()) return fail("Failed to serialize session_data.json: " + text.error().message);
    if (auto written = replace_whole_file(folder / records::session_data_file_name, text.value()); !written.ok()) {
        return fail("Failed to write session_data.json: " + written.error().message);
    }
    // Done: the data file is left as a stop that wrote session_data.json leaves it.
    if (stopped) clear_stop_mark(folder / records::data_file_name, (st.st_mode & 07777) | S_IWUSR);
    return data;
}

Result<RowAccount> account_of_rows(const fs::path& data_file, const RecoverySettings& settings,
                                   std::optional<Clock::time_point> first_row) {
    auto read = read_data_file(data_file);
    if (!read.ok()) return fail(read.error());
    place_rows(read.value().rows, Anchor{first_row, std::nullopt});
    RowAccount account{replay_rows(read.value().rows, settings).times, {}};
    for (const Row& row : read.value().rows) account.rows.push_back(row.instant);
    return account;
}

std::vector<RecoveredSession> recover_interrupted_sessions(const std::vector<fs::path>& folders,
                                                           const RecoverySettings& settings) {
    std::vector<RecoveredSession> recovered;
    std::set<fs::path> seen;
    for (const fs::path& folder : folders) {
        if (!seen.insert(folder).second) continue;
        struct stat st {};
        if (::stat((folder / records::data_file_name).c_str(), &st) != 0) continue;
        if (::stat((folder / records::session_data_file_name).c_str(), &st) == 0) continue;
        auto lock = FolderLock::try_lock(folder);
        if (!lock.ok()) {
            log::err("Session folder " + quoted_path(folder) + " left alone: " +
                     (lock.error() == EWOULDBLOCK ? std::string("another process is recording into it")
                                                  : os_error_text(lock.error())));
            continue;
        }
        // Another start may have completed it before this one had the lock.
        if (::stat((folder / records::session_data_file_name).c_str(), &st) == 0) continue;
        const bool stopped = ended_by_stop(folder / records::data_file_name);
        const std::string what =
            stopped ? "the recording stopped without its session data" : "the interrupted recording";
        auto data = recover_session_folder(folder, settings);
        RecoveredSession outcome{folder.string(), data.ok(), std::nullopt, stopped};
        if (data.ok()) {
            log::err("Completed " + what + " in " + quoted_path(folder) + ": " +
                     std::to_string(data.value().data_point_count) + " rows, " +
                     std::to_string(data.value().wav_files.size()) + " clips, " +
                     std::to_string(data.value().overflow_events.size()) + " overflow events");
        } else {
            outcome.error = data.error().message;
            log::err("Could not complete " + what + " in " + quoted_path(folder) + ": " + data.error().message);
        }
        recovered.push_back(std::move(outcome));
    }
    return recovered;
}

std::vector<fs::path> unfinished_session_folders(const std::vector<fs::path>& output_folders) {
    std::set<fs::path> found;
    for (const fs::path& output : output_folders) {
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(output, ec)) {
            std::error_code kind;
            if (!entry.is_directory(kind)) continue;
            struct stat st {};
            if (::stat((entry.path() / records::data_file_name).c_str(), &st) != 0) continue;
            if (::stat((entry.path() / records::session_data_file_name).c_str(), &st) == 0) continue;
            found.insert(entry.path());
        }
    }
    return {found.begin(), found.end()};
}

}  // namespace tarvo::session
