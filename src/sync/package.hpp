// The session package: the overflow clips gathered into session.zip, the
// signature over the digests of the session's files, and the read-only
// marking of those files. Everything is streamed from disk: a clip can be
// larger than the memory the program may take.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "platform/sys/result.hpp"

namespace tarvo::sync {

// True when the file's information can be read (it exists and can be reached).
bool has_metadata(const std::filesystem::path& path);

// Lower-case hex of the SHA-256 digest of `bytes`.
std::string sha256_hex(std::string_view bytes);

// Lower-case hex of the SHA-256 digest of the file's content, or
// "read {path}: {cause}".
Result<std::string> hash_file_sha256(const std::filesystem::path& path);

// Writes every file directly in `session_folder` whose extension is "wav" in
// any letter case into a new archive at `archive_path`, in listing order;
// creates nothing when there is none. Errors are the cause's own text.
Status zip_session_wavs(const std::filesystem::path& session_folder, const std::filesystem::path& archive_path);

// The message: digests of session_data.json, session_data.csv, the report
// when present, and the ".wav" entries of session.zip (by name), joined with
// ":"; signed with a key derived from the built-in package key and the
// credential. 64 lower-case hex characters.
Result<std::string> compute_session_hmac(const std::filesystem::path& session_folder, const std::string& credential);

// Clears the write bits of the session files and of every "*.wav" (lower case)
// in the folder. Failures are ignored.
void protect_session_files(const std::filesystem::path& session_folder);

}  // namespace tarvo::sync
