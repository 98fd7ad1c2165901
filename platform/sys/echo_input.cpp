#include "platform/sys/echo_input.hpp"

#include <cstdio>

namespace tarvo {
namespace {

// Bytes of a control character starting at `text[i]`: C0 and DEL are one
// byte, C1 (U+0080..U+009F) is 0xC2 followed by 0x80..0x9F; 0 for anything else.
std::size_t control_character_length(std::string_view text, std::size_t i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x20 || byte == 0x7F) return 1;
    if (byte == 0xC2 && i + 1 < text.size()) {
        const auto next = static_cast<unsigned char>(text[i + 1]);
        if (next >= 0x80 && next <= 0x9F) return 2;
    }
    return 0;
}

bool is_continuation_byte(char c) {
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

}  // namespace

std::string escape_control_characters(std::string_view text) {
    std::string shown;
    shown.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t length = control_character_length(text, i);
        if (length == 0) {
            shown.push_back(text[i++]);
            continue;
        }
        const auto code = static_cast<unsigned char>(text[i + length - 1]);
        char escaped[16];
        std::snprintf(escaped, sizeof escaped, "\\u{%x}", static_cast<unsigned>(code));
        shown += escaped;
        i += length;
    }
    return shown;
}

bool has_control_character(std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (control_character_length(text, i) != 0) return true;
    }
    return false;
}

std::string echo_input(std::string_view text) {
    if (text.size() <= echoed_input_limit) return escape_control_characters(text);
    std::size_t cut = echoed_input_limit;
    // Never split a character: back up to the start of the one the cut falls in.
    while (cut > 0 && is_continuation_byte(text[cut])) --cut;
    return escape_control_characters(text.substr(0, cut)) + "…";
}

}  // namespace tarvo
