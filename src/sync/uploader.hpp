// The upload tasks: one per saved report (`sync_session`) and one retry of
// the pending queue entries per program start (`startup_sync`). They run
// detached on threads of their own and report only through "[sync] " lines
// on standard error and the status of the session's queue entry.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/json/json.hpp"
#include "platform/sys/result.hpp"
#include "src/sync/protocol.hpp"

namespace tarvo::sync {

// Uploads one session right after its report was saved: complete on success,
// failed on an error, left pending while the server is unreachable.
void sync_session(const std::filesystem::path& session_folder, const std::string& credential,
                  const std::string& machine_id);

// Retries every pending queue entry, in queue order, but those of the
// folders in `left_to_report`: interrupted sessions whose report the page is
// still to make, which its saving then uploads. A failed retry leaves its
// entry pending, but one that met a session id of an unsafe form (stored, or
// in the server's reply) fails it.
void startup_sync(const std::string& credential, const std::string& machine_id,
                  const std::vector<std::string>& left_to_report = {});

// Obtains a token, reads session_data.json, makes sure the package exists and
// uploads; after a request refused with status 401 (the error's kind, never
// its text, which holds the server's reply) exchanges the credential once and
// repeats.
Status upload_session(Uploader& uploader, const std::filesystem::path& session_folder, const std::string& credential,
                      const std::string& machine_id, const std::string& app_version);

// Creates or reuses the server session, sends the four files, finalizes with
// the signature.
Status upload_to_server(Uploader& uploader, const std::string& access_token,
                        const std::filesystem::path& session_folder, const json::Value& session_data,
                        const std::filesystem::path& archive_path, const std::string& credential,
                        const std::string& machine_id, const std::string& app_version,
                        const std::optional<std::string>& venue_name, const std::optional<std::string>& room_name);

// Start the two tasks detached; nobody waits for them.
void spawn_sync_session(std::filesystem::path session_folder, std::string credential, std::string machine_id);
void spawn_startup_sync(std::string credential, std::string machine_id, std::vector<std::string> left_to_report = {});

// Enters the session in the queue (a pending entry unless one is pending) and
// starts its upload task.
void spawn_session_sync(const std::filesystem::path& session_folder, const std::string& credential,
                        const std::string& machine_id);

// True once no spawned upload task runs any more; false when `timeout`
// passed first. For orderly waits in tests and at shutdown.
bool wait_for_upload_tasks(std::chrono::milliseconds timeout);

}  // namespace tarvo::sync
