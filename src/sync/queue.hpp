// The persistent upload queue: sync_queue.json in the user's settings folder
// under "tarvo", one entry per recorded session that still has to reach the
// upload server. Nothing is kept in memory between calls: each operation
// reads the whole file and, when it changes the list, writes it back whole.
//
// The recording start, the report saving and every upload thread call these
// at the same time, in this process and possibly in a second instance of the
// program: each load-change-save runs under one lock (a process-wide mutex
// and a lock on a file beside the queue), so no change is lost to another.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json/record.hpp"
#include "platform/sys/result.hpp"

namespace tarvo::sync {

enum class QueueStatus {
    pending,   // waiting for its first upload or for a retry
    complete,  // uploaded; never written to the file
    failed,    // the upload after a report save failed; never retried
};

struct QueueEntry {
    std::string session_folder;  // the key of every operation, compared byte for byte
    std::optional<std::string> server_session_id;
    std::optional<std::string> hmac;  // the session package signature
    QueueStatus status = QueueStatus::pending;
    std::string queued_at;  // RFC 3339 text, kept as text
    bool operator==(const QueueEntry&) const = default;
};

// <settings folder>/tarvo/sync_queue.json; tarvo/sync_queue.json relative to
// the working folder when there is no settings folder.
std::filesystem::path sync_queue_path();

// The file's form: a pretty-printed array without the complete entries, no
// line break after it.
std::string serialize_sync_queue(const std::vector<QueueEntry>& entries);

// A list read from the file: the entries that could be read, and why each
// one that could not was not (its place in the list, its error). An error
// when the text is no JSON array at all.
struct ReadQueue {
    std::vector<QueueEntry> entries;
    std::vector<std::string> damaged;
};
Result<ReadQueue> deserialize_sync_queue(std::string_view text);

// The stored list; empty when the file is missing or unusable. Entries that
// cannot be read are left out; the next change of the queue sets them aside.
std::vector<QueueEntry> load_sync_queue();

// Sets aside the entries of the stored list that cannot be read (the file as
// it was is kept beside it, and the log says so), leaving the others.
void set_aside_damaged_queue_entries();

// Replaces the stored list (complete entries left out).
void save_sync_queue(const std::vector<QueueEntry>& entries);

// Appends a pending entry for the folder unless one is already pending (then
// the file is left untouched).
void enqueue_session(const std::filesystem::path& session_folder);

// Every entry of the folder, whatever its status, takes the value.
void set_queue_hmac(const std::filesystem::path& session_folder, const std::string& hmac);
void set_queue_server_session_id(const std::filesystem::path& session_folder, const std::string& server_session_id);

// Every entry of the folder becomes complete, and so leaves the file.
void mark_queue_complete(const std::filesystem::path& session_folder);

// The folder's pending entries become failed.
void mark_queue_failed(const std::filesystem::path& session_folder);

// The value of the folder's first entry, whatever its status; none when that
// entry holds none or the folder has no entry.
std::optional<std::string> find_queue_server_session_id(const std::filesystem::path& session_folder);
std::optional<std::string> find_queue_hmac(const std::filesystem::path& session_folder);

// The pending entries, in their order. No file access.
std::vector<QueueEntry> keep_pending_entries(std::vector<QueueEntry> entries);

}  // namespace tarvo::sync

namespace tarvo::json {

template <>
struct Codec<sync::QueueStatus> {
    static std::string expected() { return "one of `pending`, `complete`, `failed`"; }
    static void write(Writer& w, sync::QueueStatus status);
    static DecodeResult read(const Value& v, Mode, sync::QueueStatus& out);
};

template <>
struct RecordTraits<sync::QueueEntry> {
    static constexpr std::string_view name = "QueueEntry";
    static constexpr auto fields =
        std::make_tuple(field("session_folder", &sync::QueueEntry::session_folder),
                        field("server_session_id", &sync::QueueEntry::server_session_id, Presence::optional),
                        field("hmac", &sync::QueueEntry::hmac, Presence::optional),
                        field("status", &sync::QueueEntry::status), field("queued_at", &sync::QueueEntry::queued_at));
};

}  // namespace tarvo::json
