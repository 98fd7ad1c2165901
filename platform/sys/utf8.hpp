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

// An ASCII control character (below U+0020, or U+007F): what breaks a line
// of a text file or a log.
inline bool is_control_byte(char c) {
    return static_cast<unsigned char>(c) < 0x20 || c == 0x7f;
}

// The text as valid UTF-8 on one line: every ASCII control character is
// written \xNN, and the characters that readers also take for a line break
// (U+0085, U+2028, U+2029) \uNNNN, so that text from outside can neither end
// a log line nor forge another one.
std::string one_line_text(std::string_view text);

}  // namespace tarvo
