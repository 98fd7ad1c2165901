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
    std::vector<std::string> damaged;     // why entries of a usable file could not be read
};

StoredQueue read_queue(const fs::path& path) {
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(path, ec))) return {};
    auto read = read_whole_text_file(path);
    if (!read.ok()) return {{}, read.error().message, {}};
    auto decoded = deserialize_sync_queue(read.value());
    if (!decoded.ok()) return {{}, decoded.error().message, {}};
    return {std::move(decoded.value().entries), std::nullopt, std::move(decoded.value().damaged)};
}

// A file that could not be read, or held entries that could not, would
// otherwise be replaced by what the change made of the rest, and every
// session it names would never be uploaded. Kept beside it, it can still be
// mended by hand.
bool keep_unreadable_file(const fs::path& path, const std::string& what) {
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) return true;  // a folder: the save fails and leaves it
    auto kept = keep_aside(path);
    if (!kept.ok()) {
        log::err("[sync] Failed to keep the unusable upload queue aside: " + kept.error().message +
                 ". The change is lost.");
        return false;
    }
    log::err("[sync] " + what + ". Kept it as " + quoted_path(kept.value()) + ".");
    return true;
}

bool keep_what_is_unreadable(const fs::path& path, const StoredQueue& stored) {
    if (stored.unusable) return keep_unreadable_file(path, "Failed to read upload queue: " + *stored.unusable);
    if (stored.damaged.empty()) return true;
    std::string what = "Set aside " + std::to_string(stored.damaged.size()) + " upload queue entr" +
                       (stored.damaged.size() == 1 ? "y" : "ies") + " that could not be read (";
    for (std::size_t i = 0; i < stored.damaged.size(); ++i) what += (i ? "; " : "") + stored.damaged[i];
    return keep_unreadable_file(path, what + "); the other entries go on");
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
    // Damaged entries are set aside whatever the change, so that they are
    // told once and the entries beside them are read as they are.
    if (!change(stored.entries) && stored.damaged.empty()) return;
    if (!keep_what_is_unreadable(path, stored)) return;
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

Result<ReadQueue> deserialize_sync_queue(std::string_view text) {
    auto parsed = json::parse(text);
    if (!parsed.ok()) return fail(parsed.error().full());
    if (!parsed.value().is_array()) {
        return fail(json::from_json_text<std::vector<QueueEntry>>(text).error());
    }
    // One entry of a form no version wrote (an id stored as a number, a
    // status word of its own) leaves the others readable.
    ReadQueue read;
    const json::Array& items = parsed.value().as_array();
    for (std::size_t i = 0; i < items.size(); ++i) {
        QueueEntry entry;
        if (auto decoded = json::Codec<QueueEntry>::read(items[i], json::Mode::text, entry); decoded.ok()) {
            read.entries.push_back(std::move(entry));
        } else {
            read.damaged.push_back("entry " + std::to_string(i + 1) + ": " +
                                   json::ParseError{decoded.error().message, decoded.error().position}.full());
        }
    }
    return read;
}

std::vector<QueueEntry> load_sync_queue() {
    return read_queue(sync_queue_path()).entries;
}

void set_aside_damaged_queue_entries() {
    update_queue([](std::vector<QueueEntry>&) { return false; });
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
