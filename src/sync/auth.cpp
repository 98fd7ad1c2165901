#include "src/sync/auth.hpp"

#include <mutex>

#include "platform/sys/file_lock.hpp"
#include "platform/sys/log.hpp"
#include "platform/sys/paths.hpp"
#include "platform/sys/rfc3339.hpp"
#include "platform/sys/text_file.hpp"
#include "platform/sys/whole_file.hpp"

namespace fs = std::filesystem;

namespace tarvo::sync {

namespace {

constexpr std::string_view auth_file_name = "auth.json";

// Never destroyed: a detached upload task may hold it while the process exits.
std::mutex& cache_mutex() {
    static std::mutex* mutex = new std::mutex;
    return *mutex;
}

// Held for a whole token operation: this process's tasks queue on the mutex,
// another process on the lock file.
class CacheLock {
public:
    CacheLock() : guard_(cache_mutex()), file_(locked_path()) {}

private:
    static fs::path locked_path() {
        const fs::path path = auth_tokens_path();
        std::error_code ec;
        fs::create_directories(path.parent_path(), ec);
        return path;
    }
    std::lock_guard<std::mutex> guard_;
    FileLock file_;
};

// Both run under CacheLock.
Result<std::string> exchange_locked(Uploader& uploader, const std::string& credential) {
    log::err("[sync] Exchanging the upload credential for access tokens");
    auto reply = request_token(uploader, credential);
    if (!reply.ok()) return fail(reply.error());
    const long status = reply.value().status;
    log::err("[sync] Credential exchange succeeded (" + std::to_string(status) + " " + net::reason_phrase(status) +
             ")");
    AuthTokens tokens = new_auth_tokens(reply.value().access_token, reply.value().refresh_token);
    save_auth_tokens(tokens);
    return std::move(tokens.access_token);
}

Result<std::string> valid_token_locked(Uploader& uploader, const std::string& credential) {
    const auto cached = load_auth_tokens();
    if (!cached) {
        log::err("[sync] No cached token, exchanging license key");
        return exchange_locked(uploader, credential);
    }
    if (!is_token_expired(*cached)) {
        log::err("[sync] Using cached token (expires " + cached->expires_at + ")");
        return cached->access_token;
    }
    log::err("[sync] Cached token expired (was " + cached->expires_at + "), attempting refresh");
    auto refreshed = request_refresh(uploader, cached->refresh_token);
    if (!refreshed.ok()) {
        log::err("[sync] Token refresh failed (" + refreshed.error().message + "), re-exchanging license key");
        return exchange_locked(uploader, credential);
    }
    // Read again: the pair to keep the refresh token of is the one stored now.
    if (auto stored = load_auth_tokens()) {
        stored->access_token = refreshed.value().access_token;
        stored->expires_at = format_rfc3339_utc(std::chrono::system_clock::now() + token_lifetime);
        save_auth_tokens(*stored);
    }
    log::err("[sync] Token refreshed successfully");
    return std::move(refreshed.value().access_token);
}

}  // namespace

fs::path auth_tokens_path() {
    return config_dir().value_or(fs::path(".")) / "tarvo" / auth_file_name;
}

std::optional<AuthTokens> load_auth_tokens() {
    const fs::path path = auth_tokens_path();
    auto text = read_whole_text_file(path);
    if (!text.ok()) return std::nullopt;
    auto tokens = json::from_json_text<AuthTokens>(text.value());
    if (!tokens.ok()) return std::nullopt;
    // Held to the checks of the replies they came in: a file written by an
    // earlier version, or by hand, could put a forged header line into
    // every request. (An expiry that is no time counts as passed.)
    const char* unsafe = !is_header_safe(tokens.value().access_token)    ? "access token"
                         : !is_header_safe(tokens.value().refresh_token) ? "refresh token"
                                                                         : nullptr;
    if (unsafe) {
        log::err("[sync] The cached tokens in " + quoted_path(path) + " were dropped: their " + unsafe +
                 " is not of a safe form");
        return std::nullopt;
    }
    return std::move(tokens).value();
}

void save_auth_tokens(const AuthTokens& tokens) {
    const fs::path path = auth_tokens_path();
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    // A save killed before its rename leaves a temporary nothing else removes.
    remove_abandoned_temporaries(path.parent_path(), [](std::string_view target) { return target == auth_file_name; });
    if (auto saved = replace_whole_file(path, json::to_json(tokens, true), 0600); !saved.ok()) {
        log::err("[sync] Failed to save access tokens: " + saved.error().message);
    }
}

AuthTokens new_auth_tokens(std::string access_token, std::string refresh_token) {
    return AuthTokens{std::move(access_token), std::move(refresh_token),
                      format_rfc3339_utc(std::chrono::system_clock::now() + token_lifetime)};
}

bool is_token_expired(const AuthTokens& tokens, std::chrono::system_clock::time_point now) {
    const auto expires = parse_rfc3339(tokens.expires_at);
    if (!expires.ok()) return true;
    return now + token_safety_margin >= expires.value();
}

Result<std::string> get_valid_token(Uploader& uploader, const std::string& credential) {
    CacheLock lock;
    return valid_token_locked(uploader, credential);
}

Result<std::string> exchange_upload_key(Uploader& uploader, const std::string& credential) {
    CacheLock lock;
    return exchange_locked(uploader, credential);
}

}  // namespace tarvo::sync
