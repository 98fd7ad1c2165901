#include "src/sync/queue.hpp"

#include <algorithm>
#include <iterator>
#include <mutex>
#include <utility>

#include "platform/sys/file_lock.hpp"
#include "platform/sys/log.hpp"
#include "platform/sys/paths.hpp"
#include "platform/sys/rfc3339.hpp"
#include "platform/sys/text_file.hpp"
#include "platform/sys/whole_file.hpp"

namespace fs = std::filesystem;

namespace tarvo::json {

namespace {

struct StatusName {
    sync::QueueStatus status;
    std::string_view text;
};
constexpr StatusName status_names[] = {
    {sync::QueueStatus::pending, "pending"},
    {sync::QueueStatus::complete, "complete"},
    {sync::QueueStatus::failed, "failed"},
};

}  // namespace

void Codec<sync::QueueStatus>::write(Writer& w, sync::QueueStatus status) {
    for (const auto& name : status_names) {
        if (name.status == status) w.string(name.text);
    }
}

DecodeResult Codec<sync::QueueStatus>::read(const Value& v, Mode, sync::QueueStatus& out) {
    if (!v.is_string()) return detail::invalid_type(v, expected());
    for (const auto& name : status_names) {
        if (v.as_string() == name.text) {
            out = name.status;
            return {};
        }
    }
    return fail(DecodeError{"unknown variant `" + v.as_string() + "`, expected " + expected(), v.end});
}

}  // namespace tarvo::json

namespace tarvo::sync {

namespace {

constexpr std::string_view queue_file_name = "sync_queue.json";

// Threads of this process queue here, so the file lock below is only ever
// contended by another process.
std::mutex& queue_mutex() {
    static std::mutex mutex;
    return mutex;
}

struct StoredQueue {
    std::vector<QueueEntry> entries;
    std::optional<std::string> unusable;  // why a file that is there could not be used
};

StoredQueue read_queue(const fs::path& path) {
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(path, ec))) return {};
    auto read = read_whole_text_file(path);
    if (!read.ok()) return {{}, read.error().message};
    auto decoded = deserialize_sync_queue(read.value());
    if (!decoded.ok()) return {{}, decoded.error().message};
    return {std::move(decoded).value(), std::nullopt};
}

// A file that could not be read would otherwise be replaced by whatever the
// change made of an empty list, and every session in it would never be
// uploaded. Kept beside it, it can still be mended by hand.
bool keep_unusable_file(const fs::path& path, const std::string& cause) {
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) return true;  // a folder: the save fails and leaves it
    auto kept = keep_aside(path);
    if (!kept.ok()) {
        log::err("[sync] Failed to keep the unusable upload queue aside: " + kept.error().message +
                 ". The change is lost.");
        return false;
    }
    log::err("[sync] Failed to read upload queue: " + cause + ". Kept it as " + quoted_path(kept.value()) + ".");
    return true;
}

void write_queue(const fs::path& path, const std::vector<QueueEntry>& entries) {
    if (auto saved = replace_whole_file(path, serialize_sync_queue(entries), 0600); !saved.ok()) {
        log::err("[sync] Failed to save upload queue: " + saved.error().message);
    }
}

// One load-change-save under both locks. `change` edits the loaded list and
// answers whether it is to be saved.
template <class Change>
void update_queue(Change&& change) {
    std::lock_guard guard(queue_mutex());
    const fs::path path = sync_queue_path();
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    if (ec) {
        log::err("[sync] Failed to create upload queue directory: " + ec.message());
        return;
    }
    FileLock lock(path);  // a second instance of the program
    // A save killed before its rename leaves a temporary that nothing else
    // would ever remove.
    remove_abandoned_temporaries(path.parent_path(), [](std::string_view target) { return target == queue_file_name; });

    StoredQueue stored = read_queue(path);
    if (!change(stored.entries)) return;
    if (stored.unusable && !keep_unusable_file(path, *stored.unusable)) return;
    write_queue(path, stored.entries);
}

// Every entry whose folder text is exactly this one.
template <class Edit>
void edit_matching(std::vector<QueueEntry>& entries, const std::string& folder, Edit&& edit) {
    for (auto& entry : entries) {
        if (entry.session_folder == folder) edit(entry);
    }
}

const QueueEntry* first_matching(const std::vector<QueueEntry>& entries, const std::string& folder) {
    auto found =
        std::find_if(entries.begin(), entries.end(), [&](const QueueEntry& e) { return e.session_folder == folder; });
    return found == entries.end() ? nullptr : &*found;
}

}  // namespace

fs::path sync_queue_path() {
    return config_dir().value_or(fs::path(".")) / "tarvo" / queue_file_name;
}

std::string serialize_sync_queue(const std::vector<QueueEntry>& entries) {
    std::vector<QueueEntry> kept;
    std::copy_if(entries.begin(), entries.end(), std::back_inserter(kept),
                 [](const QueueEntry& e) { return e.status != QueueStatus::complete; });
    return json::to_json(kept, true);
}

Result<std::vector<QueueEntry>> deserialize_sync_queue(std::string_view text) {
    return json::from_json_text<std::vector<QueueEntry>>(text);
}

std::vector<QueueEntry> load_sync_queue() {
    return read_queue(sync_queue_path()).entries;
}

void save_sync_queue(const std::vector<QueueEntry>& entries) {
    update_queue([&](std::vector<QueueEntry>& stored) {
        stored = entries;
        return true;
    });
}

void enqueue_session(const fs::path& session_folder) {
    const std::string folder = path_text(session_folder);
    update_queue([&](std::vector<QueueEntry>& entries) {
        const bool pending = std::any_of(entries.begin(), entries.end(), [&](const QueueEntry& e) {
            return e.session_folder == folder && e.status == QueueStatus::pending;
        });
        if (pending) return false;
        entries.push_back(QueueEntry{folder, std::nullopt, std::nullopt, QueueStatus::pending, now_rfc3339_utc()});
        return true;
    });
}

void set_queue_hmac(const fs::path& session_folder, const std::string& hmac) {
    const std::string folder = path_text(session_folder);
    update_queue([&](std::vector<QueueEntry>& entries) {
        edit_matching(entries, folder, [&](QueueEntry& e) { e.hmac = hmac; });
        return true;
    });
}

void set_queue_server_session_id(const fs::path& session_folder, const std::string& server_session_id) {
    const std::string folder = path_text(session_folder);
    update_queue([&](std::vector<QueueEntry>& entries) {
        edit_matching(entries, folder, [&](QueueEntry& e) { e.server_session_id = server_session_id; });
        return true;
    });
}

void mark_queue_complete(const fs::path& session_folder) {
    const std::string folder = path_text(session_folder);
    update_queue([&](std::vector<QueueEntry>& entries) {
        edit_matching(entries, folder, [](QueueEntry& e) { e.status = QueueStatus::complete; });
        return true;
    });
}

void mark_queue_failed(const fs::path& session_folder) {
    const std::string folder = path_text(session_folder);
    update_queue([&](std::vector<QueueEntry>& entries) {
        edit_matching(entries, folder, [](QueueEntry& e) {
            if (e.status == QueueStatus::pending) e.status = QueueStatus::failed;
        });
        return true;
    });
}

std::optional<std::string> find_queue_server_session_id(const fs::path& session_folder) {
    const auto entries = load_sync_queue();
    const QueueEntry* entry = first_matching(entries, path_text(session_folder));
    return entry ? entry->server_session_id : std::nullopt;
}

std::optional<std::string> find_queue_hmac(const fs::path& session_folder) {
    const auto entries = load_sync_queue();
    const QueueEntry* entry = first_matching(entries, path_text(session_folder));
    return entry ? entry->hmac : std::nullopt;
}

std::vector<QueueEntry> keep_pending_entries(std::vector<QueueEntry> entries) {
    std::erase_if(entries, [](const QueueEntry& e) { return e.status != QueueStatus::pending; });
    return entries;
}

}  // namespace tarvo::sync
