// Standard base64 (alphabet with '+' and '/', '=' padding).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tarvo {

std::string base64_encode(std::string_view bytes);

// Strict: only the canonical encoding of some bytes is accepted (length a
// multiple of four, padding only at the end, unused bits zero, no spaces).
std::optional<std::string> base64_decode(std::string_view text);

}  // namespace tarvo
