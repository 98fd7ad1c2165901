/*
 * Sends recorded sessions to the upload server from background threads and writes each outcome
 * into the persistent queue. One path takes a session just enqueued, the other goes through the
 * entries still pending at program start; both check the folder, then the server, and meet in
 * upload_session, which obtains a token and leaves the requests to upload_to_server. The queue
 * file carries state between attempts: the server's session id is stored there before the files go
 * out, so a later attempt continues under it. An entry must exist before its upload starts,
 * because ids and outcomes are written only to entries already present.
 */
#include "src/sync/uploader.hpp"

#include <algorithm>
#include <condition_variable>
#include <map>
#include <mutex>

#include "platform/sys/fatal.hpp"
#include "platform/sys/log.hpp"
#include "platform/sys/paths.hpp"
#include "platform/sys/text_file.hpp"
#include "src/records/app_version.hpp"
#include "src/records/report_file.hpp"
#include "src/records/session_folder.hpp"
#include "src/sync/auth.hpp"
#include "src/sync/package.hpp"
#include "src/sync/queue.hpp"

namespace fs = std::filesystem;

namespace tarvo::sync {

namespace {

const std::string app_version(records::app_version);

// The running upload tasks, counted so that they can be waited for.
struct TaskCount {
    // Guards running, and is held for the count-down and its notification too, so a waiter cannot
    // miss the change to 0.
    std::mutex mutex;
    std::condition_variable idle;
    unsigned running = 0;
};

// Never destroyed: detached tasks may still count down while the process
// runs its exit.
TaskCount& task_count() {
    static TaskCount* count = new TaskCount;
    return *count;
}

// Runs fn on a detached thread and keeps it counted until fn returns. The count goes up here, on
// the caller's thread: raised inside the new thread instead, a wait begun right after this call
// could still see 0 and return too early.
template <class Fn>
void spawn_task(Fn fn) {
    TaskCount& count = task_count();
    {
        std::lock_guard lock(count.mutex);
        ++count.running;
    }
    spawn_thread([fn = std::move(fn), &count]() mutable {
        // Declared before fn runs, so its destructor counts down after fn has returned. Only the
        // task that brings the count to 0 wakes the waiters: with two running, the first to end
        // leaves 1 and stays silent.
        struct Done {
            TaskCount& count;
            ~Done() {
                std::lock_guard lock(count.mutex);
                if (--count.running == 0) count.idle.notify_all();
            }
        } done{count};
        fn();
    }).detach();
}

// The session as its upload reads it: its data file's document, once the
// folder is known to hold what the upload sends. Checked before any request:
// a session that cannot be sent as it is costs the server nothing.
Result<json::Value> read_sendable_session(const fs::path& session_folder) {
    auto text = read_whole_text_file(session_folder / records::session_data_file_name);
    if (!text.ok()) return fail("read session_data.json: " + text.error().message);
    auto document = json::parse(text.value());
    if (!document.ok()) return fail("parse session_data.json: " + document.error().full());
    if (!document.value().find("session")) return fail("missing 'session' key in JSON");
    // A report cut short is never sent: the next start makes it again.
    if (!records::is_whole_pdf_file(session_folder / records::report_file_name)) {
        return fail(std::string(records::report_file_name) + " is missing or not a whole PDF document");
    }
    return std::move(document).value();
}

}  // namespace

// The outcome decides whether the session is tried again. Failed entries are passed over by
// startup_sync, which keeps pending ones only; a new enqueue_session for the folder can still
// append a fresh pending entry, since a failed one does not stop it.
void sync_session(const fs::path& session_folder, const std::string& credential, const std::string& machine_id) {
    Uploader uploader = new_uploader();
    const std::string folder = path_text(session_folder);
    if (auto sendable = read_sendable_session(session_folder); !sendable.ok()) {
        mark_queue_failed(session_folder);
        log::err("[sync] Sync failed for " + folder + ": " + sendable.error().message);
        return;
    }
    // The queue is not touched on this way out, so the entry stays pending and a later start takes
    // it up.
    if (!check_server_health(uploader)) {
        log::err("[sync] Server unreachable \u2014 session queued for later: " + folder);
        return;
    }
    auto uploaded = upload_session(uploader, session_folder, credential, machine_id, app_version);
    if (uploaded.ok()) {
        mark_queue_complete(session_folder);
        log::err("[sync] Session synced: " + folder);
    } else {
        mark_queue_failed(session_folder);
        log::err("[sync] Sync failed for " + folder + ": " + uploaded.error().message);
    }
}

// Makes at most two passes through upload_to_server, the second only after a 401. The folder is
// checked again here because startup_sync does not check every folder before calling. Marking the
// queue complete or failed is left to the caller.
Status upload_session(Uploader& uploader, const fs::path& session_folder, const std::string& credential,
                      const std::string& machine_id, const std::string& version) {
    auto document = read_sendable_session(session_folder);
    if (!document.ok()) return fail(document.error());
    auto token = get_valid_token(uploader, credential);
    if (!token.ok()) return fail(token.error());
    log::err("[sync] Starting upload of session " + path_text(session_folder));

    const fs::path archive_path = session_folder / records::archive_file_name;
    // An archive left by an earlier attempt is sent as it is, without zipping the recordings
    // again.
    if (!has_metadata(archive_path)) {
        if (auto zipped = zip_session_wavs(session_folder, archive_path); !zipped.ok()) return zipped;
    }
    const auto venue = json::text_member(document.value(), "venue_name");
    const auto room = json::text_member(document.value(), "room_name");

    auto uploaded = upload_to_server(uploader, token.value(), session_folder, document.value(), archive_path,
                                     credential, machine_id, version, venue, room);
    // Success and every error other than a 401 end here; a new token would not change those.
    if (uploaded.ok() || uploaded.error().kind != http_unauthorized) return uploaded;

    log::err("[sync] Server refused the access token (HTTP 401); exchanging the credential again for one retry");
    auto fresh = exchange_upload_key(uploader, credential);
    if (!fresh.ok()) return fail(fresh.error());
    log::err("[sync] Retrying the upload with a fresh access token");
    // The second pass starts from the top. If finalizing was what met the 401, the session id is
    // by then in the queue entry, so no second server session is created, but the files are all
    // sent again.
    return upload_to_server(uploader, fresh.value(), session_folder, document.value(), archive_path, credential,
                            machine_id, version, venue, room);
}

// Works in a fixed order: settle the server session id, send the files, then finalize with the
// signature. The first error ends the pass, so finalizing is reached only when no file failed to
// go out.
Status upload_to_server(Uploader& uploader, const std::string& access_token, const fs::path& session_folder,
                        const json::Value& session_data, const fs::path& archive_path, const std::string& credential,
                        const std::string& machine_id, const std::string& version,
                        const std::optional<std::string>& venue_name, const std::optional<std::string>& room_name) {
    // Points into session_data and is used again for finalizing, so the document must stay alive
    // and unchanged throughout.
    const json::Value* session = session_data.find("session");
    if (!session) return fail("missing 'session' key in JSON");

    std::string server_id;
    // Reads the folder's first entry whatever its status. A session that failed and was enqueued
    // again has an older failed entry in front, so its id is the one reused.
    if (auto stored = find_queue_server_session_id(session_folder)) {
        // Kept by an earlier version of the program, which stored any id.
        if (!is_safe_session_id(*stored)) return fail(unsafe_session_id_error(*stored));
        server_id = std::move(*stored);
        log::err("[sync] Reusing existing server session " + server_id);
    } else {
        auto created = create_server_session(uploader, access_token, *session, venue_name, room_name);
        if (!created.ok()) return fail(created.error());
        server_id = std::move(created.value().session_id);
        // Stored before the first file is sent, so an upload broken off from here on resumes this
        // server session instead of opening another.
        set_queue_server_session_id(session_folder, server_id);
    }

    struct Upload {
        // A reference, not a copy, because the loop below recognises the wav upload by the address
        // of its kind.
        const UploadKind& kind;
        fs::path file;
        const char* wrap;
    };
    const Upload uploads[] = {
        {metadata_upload, session_folder / metadata_upload.file_name, "upload metadata: "},
        {pdf_upload, session_folder / pdf_upload.file_name, "upload pdf: "},
        {wav_upload, archive_path, "upload wav zip: "},
        {csv_upload, session_folder / csv_upload.file_name, "upload csv: "},
    };
    for (const auto& upload : uploads) {
        // The archive is the one file that may be absent; it is left out and the rest still goes
        // up.
        if (&upload.kind == &wav_upload && !has_metadata(archive_path)) continue;
        if (auto sent = upload_file(uploader, access_token, server_id, upload.kind, upload.file); !sent.ok()) {
            return fail(with_context(upload.wrap, sent.error()));
        }
    }

    std::string signature;
    // A signature already in the queue takes precedence over computing one from the folder now. A
    // computed one is not stored here, so another attempt computes it again.
    if (auto stored = find_queue_hmac(session_folder)) {
        signature = std::move(*stored);
    } else {
        log::err("[sync] No stored HMAC for " + path_text(session_folder) + ", recomputing (legacy entry)");
        auto computed = compute_session_hmac(session_folder, credential);
        if (!computed.ok()) return fail(computed.error());
        signature = std::move(computed).value();
    }

    auto finalized =
        finalize_server_session(uploader, access_token, server_id, signature, machine_id, version, *session);
    if (!finalized.ok()) return fail(finalized.error());
    // A flagged session still counts as uploaded: the callers see success and mark it complete.
    if (finalized.value().tampered) log::err("[sync] WARNING: session " + server_id + " flagged as tampered by server");
    return {};
}

// Works on a copy of the pending entries taken at the start, while upload_to_server reads the
// queue file afresh. Folders in left_to_report are matched by exact text and stay pending,
// untouched.
void startup_sync(const std::string& credential, const std::string& machine_id,
                  const std::vector<std::string>& left_to_report) {
    set_aside_damaged_queue_entries();
    std::vector<QueueEntry> pending = keep_pending_entries(load_sync_queue());
    std::erase_if(pending, [&](const QueueEntry& e) {
        return std::find(left_to_report.begin(), left_to_report.end(), e.session_folder) != left_to_report.end();
    });
    // Sessions that cannot be sent as they are, found before any request: a
    // start with nothing else to send sends nothing.
    std::map<std::string, Error> unsendable;
    for (const auto& entry : pending) {
        const fs::path folder(entry.session_folder);
        if (!has_metadata(folder)) continue;  // the server may have it whole: asked below
        if (auto sendable = read_sendable_session(folder); !sendable.ok())
            unsendable.emplace(entry.session_folder, sendable.error());
    }
    // Only logs, so the entry stays pending and is checked again at the next start, unlike in
    // sync_session, which marks it failed. The entry must be in unsendable, or at() throws.
    auto refuse = [&](const QueueEntry& entry) {
        log::err("[sync] Retry failed for " + entry.session_folder + ": " +
                 unsendable.at(entry.session_folder).message);
    };
    // With nothing pending this is 0 == 0 and returns without a request. With three pending, two
    // unsendable and one whose folder is gone, 2 differs from 3 and the server is asked.
    if (unsendable.size() == pending.size()) {
        for (const auto& entry : pending) refuse(entry);
        return;
    }

    Uploader uploader = new_uploader();
    if (!check_server_health(uploader)) return;
    log::err("[sync] Retrying " + std::to_string(pending.size()) + " pending session(s)");

    // This token serves the status queries; upload_session obtains its own. Without one the run
    // stops and the entries stay as they are.
    auto token = get_valid_token(uploader, credential);
    if (!token.ok()) {
        log::err("[sync] startup_sync: failed to obtain token: " + token.error().message);
        return;
    }
    for (const auto& entry : pending) {
        const fs::path folder(entry.session_folder);
        if (unsendable.contains(entry.session_folder)) {
            refuse(entry);
            continue;
        }
        // A session id of an unsafe form would fail the upload at every
        // start: the entry fails for good instead.
        auto retry_failed = [&](const Error& error) {
            if (error.kind == unsafe_session_id) mark_queue_failed(folder);
            log::err("[sync] Retry failed for " + entry.session_folder + ": " + error.message);
        };
        if (entry.server_session_id) {
            const std::string& id = *entry.server_session_id;
            if (!is_safe_session_id(id)) {
                retry_failed(unsafe_session_id_error(id));
                continue;
            }
            auto status = query_server_session_status(uploader, token.value(), id);
            // An unanswered status query does not stop the retry: the upload is tried as if the
            // session were incomplete.
            if (!status.ok()) {
                log::err("[sync] Could not check status for session " + id + ": " + status.error().message);
            } else if (status.value().synced) {
                mark_queue_complete(folder);
                log::err("[sync] Session " + id + " already synced on server, marking complete");
                continue;
            } else {
                log::err("[sync] Session " + id + " not yet complete on server, retrying");
            }
        }
        // Reached when the server has not confirmed the session. The entry stays pending, so a
        // later start can ask again.
        if (!has_metadata(folder)) {
            log::err("[sync] Session folder missing and not confirmed synced, skipping: " + entry.session_folder);
            continue;
        }
        auto uploaded = upload_session(uploader, folder, credential, machine_id, app_version);
        if (uploaded.ok()) {
            mark_queue_complete(folder);
            log::err("[sync] Retried and synced: " + entry.session_folder);
        } else {
            retry_failed(uploaded.error());
        }
    }
}

// The arguments are taken by value and moved into the task, which can outlive the caller's own
// strings.
void spawn_sync_session(fs::path session_folder, std::string credential, std::string machine_id) {
    spawn_task([folder = std::move(session_folder), credential = std::move(credential),
                machine_id = std::move(machine_id)] { sync_session(folder, credential, machine_id); });
}

void spawn_startup_sync(std::string credential, std::string machine_id, std::vector<std::string> left_to_report) {
    spawn_task([credential = std::move(credential), machine_id = std::move(machine_id),
                left = std::move(left_to_report)] { startup_sync(credential, machine_id, left); });
}

void spawn_session_sync(const fs::path& session_folder, const std::string& credential, const std::string& machine_id) {
    // Runs on the caller's thread before the task starts, so the entry is there for the upload to
    // write to, and stays pending if the program ends first.
    enqueue_session(session_folder);
    spawn_sync_session(session_folder, credential, machine_id);
}

// Returns true as soon as no task is running, at once if none is, and false if some still are when
// the time is up. Those are not stopped; they run on.
bool wait_for_upload_tasks(std::chrono::milliseconds timeout) {
    TaskCount& count = task_count();
    std::unique_lock lock(count.mutex);
    return count.idle.wait_for(lock, timeout, [&] { return count.running == 0; });
}

}  // namespace tarvo::sync
