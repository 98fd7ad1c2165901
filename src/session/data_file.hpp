// The session data file's writing. Each row reaches the file (a write) as
// soon as the writer thread takes it, whole or not at all: the file only
// ever ends with a whole line. What was written is made durable at least
// every 10 s and at the close. The thread alone touches the disk, so the
// frame step that hands it a row never waits on a slow or stalled disk.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/sys/result.hpp"
#include "src/session/wav.hpp"

namespace tarvo::session {

// Creates a new file for writing (an existing file is an error, never
// truncated); the error is the system's text.
using FileCreator = std::function<Result<std::unique_ptr<WavSink>>(const std::filesystem::path&)>;
Result<std::unique_ptr<WavSink>> create_new_file(const std::filesystem::path& path);

// Whole lines appended straight to a file. A text the file cannot take is
// refused whole: bytes of it that got there are cut off again.
class LineFile {
public:
    explicit LineFile(std::unique_ptr<WavSink> sink) : sink_(std::move(sink)) {}

    // Appends the whole text, or with the error none of it.
    Status append(std::string_view text);
    // Makes what was appended durable.
    Status sync();
    // Where the bytes go.
    const WavSink& sink() const { return *sink_; }

private:
    std::unique_ptr<WavSink> sink_;
    std::uint64_t size_ = 0;  // of whole lines
    bool torn_ = false;       // bytes past size_ that could not be cut yet
};

// What became of the rows handed to a data file writer: the one account of
// every failure of the file (a write, a sync, its folder gone), which the
// stop reports.
struct DataFileOutcome {
    std::uint64_t rows_kept = 0;  // rows in the file
    // Rows handed over that are not in it: refused by the disk, dropped
    // while the disk did not keep up, or gone with a deleted folder.
    std::uint64_t rows_lost = 0;
    // Of those, the ones after the last row kept (all of them when the file
    // keeps none).
    std::uint64_t rows_lost_at_end = 0;
    std::optional<std::string> first_kept_timestamp;  // of the first row kept
    std::optional<std::string> last_kept_timestamp;   // of the last row kept
    std::optional<std::string> last_error;            // why the last row was lost
    // Rows in the file that a failed sync covered: the disk may not hold
    // them, even when a later sync succeeded (a failed sync can drop what it
    // could not write). Counted among the rows kept.
    std::uint64_t rows_unsynced = 0;
    std::optional<std::string> first_unsynced_timestamp;
    std::optional<std::string> sync_error;  // the last failed sync's

    // What of the file `path` could not be kept, one text per kind of
    // failure; empty when nothing failed.
    std::vector<std::string> not_kept(const std::filesystem::path& path) const;
};

// What a data file writer takes from its surroundings; tests replace them.
struct DataFileSeams {
    // Makes the file again once its folder was deleted or moved.
    FileCreator create = create_new_file;
    // Tells the person of a problem now; called on the writer thread.
    std::function<void(const std::string&)> tell;
    std::function<std::chrono::steady_clock::time_point()> now = [] { return std::chrono::steady_clock::now(); };
};

class DataFileWriter {
public:
    static constexpr std::size_t queue_rows = 600;  // ten minutes of a stalled disk
    static constexpr std::chrono::seconds sync_interval{10};

    // `file` is the data file at `path`, holding `head` (its venue, room and
    // header lines) already.
    DataFileWriter(std::filesystem::path path, std::string head, LineFile file, DataFileSeams seams);
    ~DataFileWriter();
    DataFileWriter(const DataFileWriter&) = delete;
    DataFileWriter& operator=(const DataFileWriter&) = delete;

    // Hands one row (a whole line) over; never waits for the disk. A row
    // that finds the queue full is lost, and told.
    void write_row(std::string row, std::string timestamp);
    // Once after the file was made again in a folder made again: the stamp
    // of the first row it holds (empty while it holds none).
    std::optional<std::string> take_folder_remade();
    // Waits until every row handed over is written or lost.
    void wait_idle();
    // Writes what is queued, makes it durable and ends the thread. A file no
    // longer reachable by its path is made again first. A second call
    // answers the same.
    DataFileOutcome close();

private:
    struct Row {
        std::string text;
        std::string timestamp;
        std::uint64_t dropped_after = 0;  // rows that came after it and found the queue full
    };
    // What is told the person, once per episode of each: rows lost (a
    // write refused, or the disk too slow), and a sync that failed.
    enum class Failure { write, slow, sync };
    void run();
    void write(const Row& row);
    void sync(std::chrono::steady_clock::time_point now);
    bool keep_reachable();
    Status remake();
    void lose(std::uint64_t rows, Failure failure, const std::string& what);
    void tell_or_log(Failure failure, const std::string& what);

    const std::filesystem::path path_;
    const std::string head_;
    DataFileSeams seams_;

    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Row> queue_;
    bool busy_ = false;  // a row taken off the queue is being written
    bool closing_ = false;
    bool closed_ = false;
    bool folder_remade_ = false;
    DataFileOutcome outcome_;

    // The thread's own, read by others only after it ended.
    std::optional<LineFile> file_;
    std::uint64_t rows_in_file_ = 0;
    bool dirty_ = false;  // rows written since the last sync
    std::chrono::steady_clock::time_point last_sync_;
    std::uint64_t rows_since_sync_ = 0;                 // written since the last sync tried
    std::optional<std::string> first_since_good_sync_;  // stamp of the first row since the last sync that succeeded
    bool loss_told_ = false;                            // cleared once the file takes rows again
    bool sync_told_ = false;                            // cleared once a sync succeeds
    bool folder_loss_told_ = false;
    std::optional<std::chrono::steady_clock::time_point> last_loss_log_;
    std::thread thread_;
};

}  // namespace tarvo::session
