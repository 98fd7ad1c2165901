#include "src/session/clips.hpp"

#include <sys/stat.h>
#include <sys/statvfs.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <mutex>
#include <utility>

#include "platform/sys/rfc3339.hpp"
#include "platform/sys/whole_file.hpp"
#include "src/records/session_folder.hpp"
#include "src/session/queued_sink.hpp"

namespace tarvo::session {

namespace {

// Seconds of audio kept before an overflow, and written after it ends.
constexpr std::uint64_t roll_seconds = 5;
// Seconds of audio between updates of an open clip's header lengths: what a
// crash can leave unstated in a raw file that a player reads.
constexpr std::uint64_t header_refresh_seconds = 2;
// Seconds of audio a clip's writer thread may fall behind, beyond the
// pre-roll written when the clip opens, before the clip loses its end; and
// the least room its queue has, for formats of few bytes a second.
constexpr std::uint64_t disk_lag_seconds = 5;
constexpr std::uint64_t min_queue_bytes = 8u << 20;
// Clips that may wait for the disk at once; a clip beyond them is left out,
// so that nothing grows while the disk is slow.
constexpr std::size_t max_waiting_clips = 3;
// Seconds of an overflow without a clip (its clip could not be opened, or
// lost its end to a failed write) between tries to open one: a disk that
// stays full costs a try this often, never a string of clips or notices.
constexpr std::uint64_t clip_retry_seconds = 5;
// A repeated local time (a clock set back, clips cut at the size limit)
// makes a clip's name take a suffix; this many names are tried.
constexpr int name_attempts = 1000;

std::string local_time_now() {
    std::string text = local_time_text(std::chrono::system_clock::now(), records::name_time_format);
    return text.empty() ? "0000-00-00_00-00-00" : text;
}

bool disk_has_room(const std::filesystem::path& folder, std::uint64_t bytes) {
    struct statvfs disk {};
    if (::statvfs(folder.c_str(), &disk) != 0) return true;  // the file's creation tells what is wrong
    return static_cast<std::uint64_t>(disk.f_bavail) * disk.f_frsize >= bytes;
}

bool name_taken(const std::filesystem::path& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

// The newest captured samples, oldest dropped first; allocated once.
class PreRoll {
public:
    explicit PreRoll(std::size_t capacity)
        : samples_(capacity ? std::make_unique<float[]>(capacity) : nullptr), capacity_(capacity) {}

    void push(float sample) noexcept {
        if (capacity_ == 0) return;
        samples_[next_] = sample;
        if (++next_ == capacity_) next_ = 0;
        if (size_ < capacity_) ++size_;
    }

    std::size_t size() const { return size_; }
    void clear() noexcept {
        next_ = 0;
        size_ = 0;
    }

    // Calls `write` for the newest `count` samples, oldest first, until it
    // answers an error number.
    template <class Write>
    int replay_newest(std::size_t count, Write write) const {
        count = std::min(count, size_);
        std::size_t at = (next_ + capacity_ - count) % std::max<std::size_t>(capacity_, 1);
        for (std::size_t i = 0; i < count; ++i) {
            if (const int error = write(samples_[at])) return error;
            if (++at == capacity_) at = 0;
        }
        return 0;
    }

private:
    std::unique_ptr<float[]> samples_;
    std::size_t capacity_;
    std::size_t next_ = 0;
    std::size_t size_ = 0;
};

// The earlier of two stamps as instants: their texts may differ in
// precision or offset. A stamp that does not parse gives way to `b`.
const std::string& earlier_stamp(const std::string& a, const std::string& b) {
    const auto at_a = parse_rfc3339(a);
    const auto at_b = parse_rfc3339(b);
    return at_a.ok() && (!at_b.ok() || at_a.value() < at_b.value()) ? a : b;
}

}  // namespace

ClipSeams default_clip_seams() {
    return ClipSeams{local_time_now, create_file_exclusively, 0, true, disk_has_room};
}

struct ClipRecorder::State {
    State(std::filesystem::path session_folder, std::uint32_t rate, std::uint16_t channel_count, ClipSeams given)
        : folder(std::move(session_folder)),
          sample_rate(rate),
          channels(channel_count),
          records(wav_format_fits(rate, channel_count)),
          post_roll_length(records ? roll_seconds * rate * channel_count : 0),
          max_samples(wav_max_samples(channel_count)),
          seams(std::move(given)),
          pre_roll(static_cast<std::size_t>(post_roll_length)),
          finisher(seams.create_file) {
        if (seams.max_clip_samples > 0 && channels > 0)
            max_samples = std::min(max_samples, seams.max_clip_samples - seams.max_clip_samples % channels);
        // One queue for all the recording's clips, made once: a clip's bytes
        // reach the disk on its thread and the session thread never waits on
        // the disk.
        if (records && seams.write_on_own_thread) {
            const std::uint64_t queue_bytes =
                std::max(min_queue_bytes, (roll_seconds + disk_lag_seconds) * sample_rate * channels * 4);
            disk_queue = std::make_shared<ClipDiskQueue>(static_cast<std::size_t>(queue_bytes));
        }
    }

    // Hands the open clip to the worker; never waits.
    void finish_clip() noexcept {
        post_roll_remaining = 0;
        finisher.hand_over(std::move(clip));
    }

    // Opens a clip; answers the error of a clip that could not be opened,
    // also kept in open_errors; it names the clip. Called with `lock` held;
    // the clip's file is created with it released, so that a slow disk holds
    // up neither a stop nor anyone else who takes it. A `retry` within an
    // overflow whose failure was told already is made only on a disk with
    // room and fails quietly.
    Status open_clip(std::unique_lock<std::mutex>& lock, const std::string& frame_timestamp, bool retry = false);

    const std::filesystem::path folder;
    const std::uint32_t sample_rate;
    const std::uint16_t channels;
    const bool records;
    const std::uint64_t post_roll_length;
    std::uint64_t max_samples;
    const ClipSeams seams;
    PreRoll pre_roll;

    std::unique_ptr<RawClip> clip;
    std::uint64_t post_roll_remaining = 0;  // 0: no countdown runs
    // The last clip was cut at the size limit while the overflow went on: the
    // next frame that is still over opens the next clip.
    bool continue_overflow = false;
    // Frames of the overflow still to go before its clip is tried again (0:
    // no try due), and the stamp of the frame whose clip could not be opened:
    // the clip opened later starts there, so that the overflow's events are
    // its own, as the completion of the folder dates it.
    std::uint64_t retry_countdown = 0;
    std::optional<std::string> unopened_since;
    std::uint64_t next_sequence = 0;
    std::vector<Error> open_errors;
    std::vector<std::string> used_names;  // clip names of this recording
    bool closed = false;
    std::shared_ptr<ClipDiskQueue> disk_queue;  // none writes on the caller's thread
    // Guards all of the above: the session thread and a stop call in.
    std::mutex mutex;
    ClipFinisher finisher;
};

Status ClipRecorder::State::open_clip(std::unique_lock<std::mutex>& lock, const std::string& frame_timestamp,
                                      bool retry) {
    continue_overflow = false;
    // Until it opens, the overflow tries again.
    retry_countdown = clip_retry_seconds;
    auto not_opened = [&](Error error) -> Status {
        if (!unopened_since) unopened_since = frame_timestamp;
        if (retry) return {};
        open_errors.push_back(std::move(error));
        return fail(open_errors.back());
    };
    if (const std::size_t waiting = finisher.unfinished(); waiting >= max_waiting_clips) {
        return not_opened(Error{"a clip from " + frame_timestamp + " was not recorded: " + std::to_string(waiting) +
                                " earlier clips are still waiting for the disk"});
    }
    // Only the session thread opens clips: the names stay as they are meanwhile.
    const std::vector<std::string> names_used = used_names;
    lock.unlock();
    // The pre-roll and the seconds the writer may lag behind.
    if (retry && !seams.has_room(folder, (roll_seconds + disk_lag_seconds) * sample_rate * channels * 4)) {
        lock.lock();
        return {};
    }
    const std::string local_time = seams.local_time();
    std::string filename;
    std::unique_ptr<WavSink> sink;
    int create_error = EEXIST;
    for (int n = 1; n <= name_attempts; ++n) {
        filename = records::clip_file_name(local_time, static_cast<unsigned>(n));
        // A name of this recording is never used again, also when its files
        // went with a deleted folder: its finishing still reads by that name.
        if (name_taken(folder / filename) ||
            std::find(names_used.begin(), names_used.end(), filename) != names_used.end()) {
            continue;
        }
        auto created = seams.create_file(folder / records::raw_clip_file_name(filename));
        if (created.ok()) {
            sink = std::move(created).value();
            break;
        }
        create_error = created.error();
        if (create_error != EEXIST) break;
    }
    lock.lock();
    if (closed) {
        // The recording ended while the file was made: it holds nothing.
        if (sink) {
            sink.reset();
            std::error_code ignored;
            std::filesystem::remove(folder / records::raw_clip_file_name(filename), ignored);
        }
        return {};
    }
    auto refused = [&](const char* what, int error) -> Status {
        return not_opened(Error{records::raw_clip_file_name(filename) + ": " + with_errno(what, error).message});
    };
    if (!sink) return refused("Failed to create raw WAV file: ", create_error);
    used_names.push_back(filename);

    if (disk_queue) sink = std::make_unique<QueuedSink>(std::move(sink), disk_queue);
    auto opened = std::make_unique<RawClip>(std::move(sink), sample_rate, channels);
    opened->filename = filename;
    opened->raw_path = folder / records::raw_clip_file_name(filename);
    opened->final_path = folder / filename;
    if (const int error = opened->writer.start()) return refused("Failed to create WAV writer: ", error);
    opened->writer.refresh_header_every(header_refresh_seconds * sample_rate * channels * 4);
    // Room for at least one frame after the pre-roll before the size limit.
    const std::uint64_t room = max_samples > channels ? max_samples - channels : 0;
    const int error = pre_roll.replay_newest(static_cast<std::size_t>(std::min<std::uint64_t>(room, pre_roll.size())),
                                             [&](float sample) { return opened->writer.write_sample(sample); });
    // The raw file stays with what reached it.
    if (error) return refused("Failed to write sample: ", error);
    opened->start_time = unopened_since.value_or(frame_timestamp);
    opened->sequence = next_sequence++;
    clip = std::move(opened);
    post_roll_remaining = 0;
    retry_countdown = 0;
    unopened_since.reset();
    return {};
}

ClipRecorder::ClipRecorder(std::filesystem::path session_folder, std::uint32_t sample_rate, std::uint16_t channels)
    : ClipRecorder(std::move(session_folder), sample_rate, channels, default_clip_seams()) {}

ClipRecorder::ClipRecorder(std::filesystem::path session_folder, std::uint32_t sample_rate, std::uint16_t channels,
                           ClipSeams seams) {
    const ClipSeams fallback = default_clip_seams();
    if (!seams.local_time) seams.local_time = fallback.local_time;
    if (!seams.create_file) seams.create_file = fallback.create_file;
    if (!seams.has_room) seams.has_room = fallback.has_room;
    state_ = std::make_unique<State>(std::move(session_folder), sample_rate, channels, std::move(seams));
}

ClipRecorder::~ClipRecorder() {
    if (state_ && !state_->closed) (void)close();
}

Status ClipRecorder::write_samples(std::span<const float> samples) {
    State& s = *state_;
    std::lock_guard lock(s.mutex);
    if (!s.records || s.closed) return {};
    Status failed;
    for (const float sample : samples) {
        s.pre_roll.push(sample);
        if (!s.clip) continue;
        if (const int error = s.clip->writer.write_sample(sample)) {
            // A clip that lost samples ends here with what reached its file; it
            // never waits for a countdown that a failing disk would stall.
            s.finish_clip();
            // The clip that takes over goes on from its own frame.
            s.retry_countdown = clip_retry_seconds;
            s.unopened_since.reset();
            if (failed.ok()) failed = fail(sample_write_error(error));
            continue;
        }
        const bool in_post_roll = s.post_roll_remaining > 0;
        if (in_post_roll && --s.post_roll_remaining == 0) {
            s.finish_clip();
        } else if (s.clip->writer.sample_count() >= s.max_samples) {
            s.finish_clip();
            s.continue_overflow = !in_post_roll;
        }
    }
    return failed;
}

const std::filesystem::path& ClipRecorder::folder() const {
    return state_->folder;
}

Status ClipRecorder::on_second(const ClipEdge& edge) {
    if (!edge.folder_remade_at) return on_frame(edge.overflowing, edge.was_overflowing, edge.timestamp);
    end_unreachable_clip();
    const std::string& from = edge.folder_remade_at->empty() ? edge.timestamp : *edge.folder_remade_at;
    return on_frame(edge.overflowing, edge.was_overflowing, earlier_stamp(from, edge.timestamp));
}

Status ClipRecorder::on_frame(bool overflowing, bool was_overflowing, const std::string& frame_timestamp) {
    State& s = *state_;
    std::unique_lock lock(s.mutex);
    if (!s.records || s.closed) return {};
    Status opened;
    if (overflowing && !was_overflowing) {
        if (s.clip)
            s.post_roll_remaining = 0;
        else
            opened = s.open_clip(lock, frame_timestamp);
    } else if (overflowing && !s.clip && s.continue_overflow) {
        opened = s.open_clip(lock, frame_timestamp);
    } else if (overflowing && !s.clip && s.retry_countdown > 0) {
        if (--s.retry_countdown == 0) opened = s.open_clip(lock, frame_timestamp, true);
    } else if (!overflowing && was_overflowing && s.clip) {
        s.post_roll_remaining = s.post_roll_length;
    }
    if (!overflowing) {
        s.continue_overflow = false;
        s.retry_countdown = 0;
        s.unopened_since.reset();
    }
    return opened;
}

void ClipRecorder::interrupt() {
    State& s = *state_;
    std::lock_guard lock(s.mutex);
    if (s.closed) return;
    if (s.clip) s.finish_clip();
    s.continue_overflow = false;
    s.retry_countdown = 0;
    s.unopened_since.reset();
    s.pre_roll.clear();
}

void ClipRecorder::end_unreachable_clip() {
    State& s = *state_;
    std::lock_guard lock(s.mutex);
    if (!s.clip || s.closed) return;
    const bool in_post_roll = s.post_roll_remaining > 0;
    s.finish_clip();
    s.continue_overflow = !in_post_roll;
}

ClipOutcome ClipRecorder::close() {
    State& s = *state_;
    ClipOutcome outcome;
    {
        // Released before the finishing is waited for: a session thread that
        // still writes finds the recorder closed at once.
        std::lock_guard lock(s.mutex);
        if (s.closed) return {};
        s.closed = true;
        if (s.clip) s.finish_clip();
        outcome.errors = std::move(s.open_errors);
    }
    for (FinishedClip& finished : s.finisher.wait_for_all()) {
        if (finished.file) outcome.wav_files.push_back(std::move(*finished.file));
        if (finished.error)
            (finished.unfinished ? outcome.unfinished : outcome.errors).push_back(std::move(*finished.error));
        if (finished.loss) outcome.losses.push_back(std::move(*finished.loss));
    }
    return outcome;
}

}  // namespace tarvo::session
