// The access-token cache: auth.json beside the upload queue (0600), holding
// the token pair that the upload credential was exchanged for. A pair counts
// as valid for 23 hours from when it was obtained, and is refreshed once less
// than five minutes remain.
//
// Several upload tasks, and possibly a second instance of the program, ask
// for tokens at once: each `get_valid_token` and `exchange_upload_key` runs
// whole under one lock (a process mutex and a lock file), so their
// load-change-saves never lose one another's updates, and a task that waited
// finds the pair that the one before it obtained instead of asking again.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/json/record.hpp"
#include "platform/sys/result.hpp"
#include "src/sync/protocol.hpp"

namespace tarvo::sync {

struct AuthTokens {
    std::string access_token;
    std::string refresh_token;
    std::string expires_at;  // RFC 3339; a text that is none counts as expired
    bool operator==(const AuthTokens&) const = default;
};

inline constexpr std::chrono::seconds token_lifetime{82800};
inline constexpr std::chrono::seconds token_safety_margin{300};

// <settings folder>/tarvo/auth.json (tarvo/auth.json in the working folder
// when there is no settings folder).
std::filesystem::path auth_tokens_path();

std::optional<AuthTokens> load_auth_tokens();
void save_auth_tokens(const AuthTokens& tokens);  // failures are ignored
AuthTokens new_auth_tokens(std::string access_token, std::string refresh_token);

bool is_token_expired(const AuthTokens& tokens,
                      std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

// The cached access token while it is valid; else a refreshed one; else one
// from a new exchange of the credential. An error text when none is had.
Result<std::string> get_valid_token(Uploader& uploader, const std::string& credential);

// A new pair for the credential, bypassing the cache, which it replaces.
Result<std::string> exchange_upload_key(Uploader& uploader, const std::string& credential);

}  // namespace tarvo::sync

namespace tarvo::json {

template <>
struct RecordTraits<sync::AuthTokens> {
    static constexpr std::string_view name = "AuthTokens";
    static constexpr auto fields = std::make_tuple(field("access_token", &sync::AuthTokens::access_token),
                                                   field("refresh_token", &sync::AuthTokens::refresh_token),
                                                   field("expires_at", &sync::AuthTokens::expires_at));
};

}  // namespace tarvo::json
