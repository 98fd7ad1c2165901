// Per-user protection of the upload credential at rest: AES-256-GCM under a
// random key that only this user can read, kept in a mode-0600 file in the
// user's data folder and made on first use. A protected text written by
// another user or on another host cannot be restored here.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "platform/sys/result.hpp"

namespace tarvo {

// Base64 of nonce | ciphertext | tag; creates the key when there is none yet.
Result<std::string> protect(std::string_view plaintext);

// The plain text, or none when `protected_text` is not base64, cannot be
// decrypted with this user's key (or there is no key) or is not UTF-8.
std::optional<std::string> unprotect(std::string_view protected_text);

}  // namespace tarvo
