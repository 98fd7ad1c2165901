// UTF-8 validity as the standard defines it: shortest forms only, no
// surrogates, nothing above U+10FFFF; NUL is a character like any other.
#pragma once

#include <string>
#include <string_view>

namespace tarvo {

bool is_valid_utf8(std::string_view text);

// The bytes as text: every maximal ill-formed subpart becomes U+FFFD, as text
// decoders do, and well-formed text comes back unchanged.
std::string to_valid_utf8(std::string_view bytes);

}  // namespace tarvo
