/*
 * Writes a recording's rows to its data file on a thread of its own and keeps account of those
 * that did not get there. write_row only queues a row; run takes the rows off in order and hands
 * each to write, which checks the path, appends the line and syncs when that is due. Failures are
 * counted in `outcome_` and then told or logged. `mutex_` guards the queue, the flags shared with
 * callers and `outcome_`, while the open file and its counters belong to the writer thread once it
 * runs. close lets the queue drain, joins the thread and answers the account.
 */
#include "src/session/data_file.hpp"

#include <unistd.h>

#include <algorithm>
#include <utility>

#include "platform/sys/fatal.hpp"
#include "platform/sys/log.hpp"
#include "platform/sys/paths.hpp"
#include "platform/sys/rfc3339.hpp"
#include "platform/sys/whole_file.hpp"

namespace fs = std::filesystem;

namespace tarvo::session {

namespace {

constexpr auto loss_log_interval = std::chrono::seconds(1);

// A row's stamp in the local time its row shows, in `pattern`; the stamp
// itself when it cannot be read.
std::string local_stamp(const std::string& timestamp, const char* pattern) {
    const auto instant = parse_rfc3339(timestamp);
    if (!instant.ok()) return timestamp;
    std::string text = local_time_text(instant.value(), pattern);
    return text.empty() ? timestamp : text;
}

}  // namespace

Result<std::unique_ptr<WavSink>> create_new_file(const fs::path& path) {
    auto created = create_file_exclusively(path);
    if (!created.ok()) return fail(os_error_text(created.error()));
    return std::move(created).value();
}

std::vector<std::string> DataFileOutcome::not_kept(const fs::path& path) const {
    std::vector<std::string> texts;
    // Lost and unsynced rows are separate counts, so there may be two texts; an empty list means
    // that neither kind occurred.
    if (rows_lost > 0)
        texts.push_back(std::to_string(rows_lost) + " rows of " + quoted_path(path) + " could not be written (" +
                        last_error.value_or("") + ")");
    if (rows_unsynced > 0)
        texts.push_back(std::to_string(rows_unsynced) + " rows of " + quoted_path(path) + ", the first of " +
                        local_stamp(first_unsynced_timestamp.value_or(""), "%Y-%m-%d %H:%M:%S") +
                        ", may not be on the disk (" + sync_error.value_or("") + ")");
    return texts;
}

// `size_` is the length of the whole lines and grows only after a full append. If 50 bytes of a
// 120-byte line get into a file of 1000, it is cut back to 1000. If that cut fails, `torn_` makes
// the next call cut first, and refuse its line if it cannot.
Status LineFile::append(std::string_view text) {
    if (torn_) {
        if (const int error = sink_->truncate(size_)) return fail(os_error_text(error));
        torn_ = false;
    }
    std::size_t written = 0;
    const int error = sink_->append(reinterpret_cast<const std::byte*>(text.data()), text.size(), written);
    if (error == 0) {
        size_ += text.size();
        return {};
    }
    // What got there would run into the next line written.
    if (written > 0) torn_ = sink_->truncate(size_) != 0;
    return fail(os_error_text(error));
}

Status LineFile::sync() {
    if (const int error = sink_->sync()) return fail(os_error_text(error));
    return {};
}

DataFileWriter::DataFileWriter(fs::path path, std::string head, LineFile file, DataFileSeams seams)
    : path_(std::move(path)), head_(std::move(head)), seams_(std::move(seams)) {
    if (!seams_.create) seams_.create = create_new_file;
    if (!seams_.now) seams_.now = [] { return std::chrono::steady_clock::now(); };
    file_.emplace(std::move(file));
    // Counts as a sync, so the first real one comes an interval after the start and not with the
    // first row.
    last_sync_ = seams_.now();
    // Started last, because run uses the members set above.
    thread_ = spawn_thread([this] { run(); });
}

DataFileWriter::~DataFileWriter() {
    (void)close();
}

void DataFileWriter::write_row(std::string row, std::string timestamp) {
    {
        std::lock_guard lock(mutex_);
        if (closing_) return;
        // A full queue drops the new row rather than make the caller wait for the disk. The drop
        // is noted on the last queued row, so run counts it in its place: three rows dropped there
        // become lose(3) right after that row is written.
        if (queue_.size() >= queue_rows) {
            ++queue_.back().dropped_after;
        } else {
            queue_.push_back(Row{std::move(row), std::move(timestamp)});
        }
    }
    changed_.notify_all();
}

std::optional<std::string> DataFileWriter::take_folder_remade() {
    std::lock_guard lock(mutex_);
    // Taking the flag clears it, so a folder made again is answered once. The stamp is that of the
    // first row in the new file, or empty while it holds none.
    if (!std::exchange(folder_remade_, false)) return std::nullopt;
    return outcome_.first_kept_timestamp.value_or("");
}

void DataFileWriter::wait_idle() {
    std::unique_lock lock(mutex_);
    // `busy_` covers the row already taken off the queue but still being written; an empty queue
    // alone would end the wait too early.
    changed_.wait(lock, [this] { return closed_ || (queue_.empty() && !busy_); });
}

DataFileOutcome DataFileWriter::close() {
    {
        std::lock_guard lock(mutex_);
        // Set under the lock, so that the notification cannot fall between run's look at the flag
        // and its wait. A second call finds no thread to join and answers the same account.
        closing_ = true;
    }
    changed_.notify_all();
    if (thread_.joinable()) thread_.join();
    std::lock_guard lock(mutex_);
    return outcome_;
}

void DataFileWriter::run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        // Rows come before the look at `closing_`, so those queued when close is called are still
        // written.
        if (!queue_.empty()) {
            Row row = std::move(queue_.front());
            queue_.pop_front();
            busy_ = true;
            // Disk work runs without the lock: write_row would otherwise wait for the disk, and
            // write and lose take the lock themselves.
            lock.unlock();
            write(row);
            if (row.dropped_after > 0)
                lose(row.dropped_after, Failure::slow, "Failed to write CSV row: the disk did not keep up");
            lock.lock();
            busy_ = false;
            changed_.notify_all();
            continue;
        }
        changed_.notify_all();  // idle
        if (closing_) break;
        // With rows not yet synced, the sleep lasts at most until the next sync is due, so the
        // last rows before a pause become durable without another row coming.
        if (dirty_) {
            const auto due = last_sync_ + sync_interval;
            if (seams_.now() >= due) {
                lock.unlock();
                sync(seams_.now());
                lock.lock();
                continue;
            }
            changed_.wait_for(lock, due - seams_.now());
        } else {
            changed_.wait(lock);
        }
    }
    lock.unlock();
    // The close: the file where its path leads, and durable.
    (void)keep_reachable();
    // A file that was just made again is already synced. Otherwise this is the last try, and rows
    // it cannot cover stay counted as unsynced.
    if (dirty_) sync(seams_.now());
    lock.lock();
    closed_ = true;
    changed_.notify_all();
}

void DataFileWriter::write(const Row& row) {
    // Checked before each append, since writing to a deleted or moved file can succeed and the row
    // would wrongly count as kept.
    if (!keep_reachable()) {
        lose(1, Failure::write, "Failed to write CSV row: the session folder is gone");
        return;
    }
    if (auto written = file_->append(row.text); !written.ok()) {
        lose(1, Failure::write, "Failed to write CSV row: " + written.error().message);
        return;
    }
    ++rows_in_file_;
    ++rows_since_sync_;
    if (!first_since_good_sync_) first_since_good_sync_ = row.timestamp;
    dirty_ = true;
    {
        std::lock_guard lock(mutex_);
        ++outcome_.rows_kept;
        // Each kept row starts this count again: one kept, two lost, one kept, three lost gives 5
        // rows lost and 3 lost at the end.
        outcome_.rows_lost_at_end = 0;
        if (!outcome_.first_kept_timestamp) outcome_.first_kept_timestamp = row.timestamp;
        outcome_.last_kept_timestamp = row.timestamp;
    }
    loss_told_ = false;
    const auto now = seams_.now();
    // Rows that keep coming may never let run reach its idle branch, so the sync is checked here
    // as well.
    if (now - last_sync_ >= sync_interval) sync(now);
}

// A failed sync loses no row from the file, but the rows it covered may not
// be on the disk: they are counted as such, and it is tried again.
void DataFileWriter::sync(std::chrono::steady_clock::time_point now) {
    // Set before the outcome is known: after a failure `dirty_` stays true, and an old time here
    // would make run try again without a pause.
    last_sync_ = now;
    // Taken out whatever the result, so a row is counted as unsynced at most once: two failures
    // covering 5 rows each give 10. A later good sync does not take them back, as it proves
    // nothing about the rows of the failed one.
    const std::uint64_t covered = std::exchange(rows_since_sync_, 0);
    if (auto synced = file_->sync(); !synced.ok()) {
        const std::string what = "Failed to sync CSV: " + synced.error().message;
        {
            std::lock_guard lock(mutex_);
            outcome_.rows_unsynced += covered;
            if (!outcome_.first_unsynced_timestamp) outcome_.first_unsynced_timestamp = first_since_good_sync_;
            outcome_.sync_error = what;
        }
        tell_or_log(Failure::sync, what);
        return;
    }
    dirty_ = false;
    first_since_good_sync_.reset();
    sync_told_ = false;
}

void DataFileWriter::lose(std::uint64_t rows, Failure failure, const std::string& what) {
    {
        std::lock_guard lock(mutex_);
        outcome_.rows_lost += rows;
        outcome_.rows_lost_at_end += rows;
        outcome_.last_error = what;
    }
    tell_or_log(failure, what);
}

// The first failure of an episode is told at once, in words true of it; the
// failures after it go on standard error at most once a second.
void DataFileWriter::tell_or_log(Failure failure, const std::string& what) {
    const auto now = seams_.now();
    // Write failures and a slow disk share one episode, ended by the next kept row; sync failures
    // have their own, ended by a good sync.
    bool& told = failure == Failure::sync ? sync_told_ : loss_told_;
    const std::string folder = quoted_path(path_.parent_path());
    if (!told) {
        told = true;
        last_loss_log_ = now;
        if (!seams_.tell) return;
        switch (failure) {
            case Failure::write:
                seams_.tell("The recording's data cannot be written to its session folder " + folder + ": " + what +
                            ". Its seconds are not being recorded until the file can be written again: free space "
                            "on that disk (or make the folder writable again); the recording goes on writing by "
                            "itself once it can.");
                return;
            case Failure::slow:
                seams_.tell("The recording's data cannot be written to its session folder " + folder + ": " + what +
                            ". Its seconds are not being recorded while that disk is this slow; the recording goes on "
                            "writing by itself once the disk keeps up.");
                return;
            case Failure::sync:
                seams_.tell("The recording's data file in the session folder " + folder +
                            " cannot be made safe on its disk: " + what + ". The rows written since " +
                            local_stamp(first_since_good_sync_.value_or(""), "%H:%M:%S") +
                            " may not be on the disk. The recording goes on writing its rows and tries again every " +
                            std::to_string(sync_interval.count()) + " s; that disk may be failing or gone.");
                return;
        }
        return;
    }
    // After a failure told at 10.0 s, one at 10.4 s is silent and one at 11.0 s is logged. The
    // totals in the line include the silent ones.
    if (last_loss_log_ && now - *last_loss_log_ < loss_log_interval) return;
    last_loss_log_ = now;
    std::string account;
    {
        std::lock_guard lock(mutex_);
        account = failure == Failure::sync
                      ? std::to_string(outcome_.rows_unsynced) + " rows of " + quoted_path(path_) +
                            " may not be on the disk so far"
                      : std::to_string(outcome_.rows_lost) + " rows of " + quoted_path(path_) + " lost so far";
    }
    log::err(what + " (" + account + ")");
}

// A data file no longer reachable by its path (its folder deleted or moved:
// the open file is then where nobody will find it) is made again there, with
// its head lines, and told; the rows it held are lost.
bool DataFileWriter::keep_reachable() {
    if (file_->sink().reachable_as(path_)) return true;
    const std::string folder = quoted_path(path_.parent_path());
    // On failure the old file stays open and unreachable, so the next row tries again; the message
    // is not repeated until a remake has worked.
    if (auto remade = remake(); !remade.ok()) {
        if (!folder_loss_told_) {
            folder_loss_told_ = true;
            loss_told_ = true;  // this is what the person hears of the rows lost
            if (seams_.tell)
                seams_.tell("The session folder " + folder + " was deleted or moved and cannot be made again: " +
                            remade.error().message + ". The recording's data is being lost.");
        }
        return false;
    }
    folder_loss_told_ = false;
    const std::uint64_t gone = std::exchange(rows_in_file_, 0);
    // The new file starts synced; the rows the old one may not have kept are lost now.
    rows_since_sync_ = 0;
    first_since_good_sync_.reset();
    sync_told_ = false;
    {
        std::lock_guard lock(mutex_);
        outcome_.rows_unsynced = 0;
        outcome_.first_unsynced_timestamp.reset();
        // The old file's rows move from kept to lost: 100 kept and 4 lost become 0 and 104. The
        // minimum keeps the unsigned count from wrapping.
        outcome_.rows_kept -= std::min(gone, outcome_.rows_kept);
        outcome_.rows_lost += gone;
        // The file holds no row: every row lost so far lies after the last kept.
        outcome_.rows_lost_at_end = outcome_.rows_lost;
        outcome_.first_kept_timestamp.reset();
        outcome_.last_kept_timestamp.reset();
        if (gone > 0) outcome_.last_error = "gone with the session folder, deleted or moved";
        // Set under the same lock that clears the first kept stamp, so take_folder_remade cannot
        // answer a stamp from the old file.
        folder_remade_ = true;
    }
    if (seams_.tell)
        seams_.tell("The session folder " + folder +
                    " was deleted or moved during the recording. It was made again and the recording goes on in a new "
                    "data file there" +
                    (gone > 0 ? "; the " + std::to_string(gone) + " rows written before are not in it." : "."));
    return true;
}

// The new file holds the head lines, or is not left behind: a file without
// them would be no data file, and would keep the next attempt from making it.
Status DataFileWriter::remake() {
    std::error_code ignored;
    // The error can be ignored: without the folder, creating the file fails and gives the text.
    fs::create_directories(path_.parent_path(), ignored);
    auto created = seams_.create(path_);
    if (!created.ok()) return fail(created.error());
    LineFile file(std::move(created).value());
    Status written = file.append(head_);
    if (written.ok()) written = file.sync();
    if (!written.ok()) {
        ::unlink(path_.c_str());
        return written;
    }
    // Replaced only once the head lines are written and synced, which is why nothing is left to
    // sync.
    file_.emplace(std::move(file));
    dirty_ = false;
    return {};
}

}  // namespace tarvo::session
