#include "platform/sys/utf8.hpp"

#include <glib.h>

#include <algorithm>
#include <cstdio>
#include <iterator>

namespace tarvo {
namespace {

// Length of the well-formed start of text. GLib's check also stops at a NUL
// byte, which is well-formed UTF-8, so it is stepped over here.
std::size_t valid_prefix(std::string_view text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const gchar* end = nullptr;
        if (g_utf8_validate_len(text.data() + done, text.size() - done, &end)) return text.size();
        done = static_cast<std::size_t>(end - text.data());
        if (text[done] != '\0') return done;
        ++done;
    }
    return done;
}

// Bytes at the front of ill-formed text that begin a well-formed sequence
// (at least one): the part that one replacement character stands for.
std::size_t maximal_subpart(std::string_view s) {
    const auto lead = static_cast<unsigned char>(s[0]);
    std::size_t length = 0;
    unsigned char low = 0x80, high = 0xBF;  // allowed range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;   // overlong
        if (lead == 0xED) high = 0x9F;  // surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;   // overlong
        if (lead == 0xF4) high = 0x8F;  // above U+10FFFF
    } else {
        return 1;
    }
    std::size_t taken = 1;
    while (taken < length && taken < s.size()) {
        const auto next = static_cast<unsigned char>(s[taken]);
        if (next < (taken == 1 ? low : 0x80) || next > (taken == 1 ? high : 0xBF)) break;
        ++taken;
    }
    return taken;
}

}  // namespace

bool is_valid_utf8(std::string_view text) {
    return valid_prefix(text) == text.size();
}

std::string to_valid_utf8(std::string_view bytes) {
    static constexpr std::string_view replacement = "\xEF\xBF\xBD";
    std::string out;
    out.reserve(bytes.size());
    for (;;) {
        const std::size_t valid = valid_prefix(bytes);
        out.append(bytes.substr(0, valid));
        bytes.remove_prefix(valid);
        if (bytes.empty()) return out;
        out.append(replacement);
        bytes.remove_prefix(maximal_subpart(bytes));
    }
}

std::string one_line_text(std::string_view text) {
    struct Breaker {
        std::string_view bytes;
        const char* shown;
    };
    static constexpr Breaker breakers[] = {
        {"\xC2\x85", "\\u0085"}, {"\xE2\x80\xA8", "\\u2028"}, {"\xE2\x80\xA9", "\\u2029"}};
    const std::string valid = to_valid_utf8(text);
    const std::string_view rest(valid);
    std::string out;
    out.reserve(valid.size());
    for (std::size_t at = 0; at < valid.size();) {
        const char c = valid[at];
        if (is_control_byte(c)) {
            char hex[5];
            std::snprintf(hex, sizeof hex, "\\x%02x", static_cast<unsigned char>(c));
            out += hex;
            ++at;
            continue;
        }
        const auto breaker = std::find_if(std::begin(breakers), std::end(breakers),
                                          [&](const Breaker& b) { return rest.substr(at).starts_with(b.bytes); });
        if (breaker != std::end(breakers)) {
            out += breaker->shown;
            at += breaker->bytes.size();
        } else {
            out += c;
            ++at;
        }
    }
    return out;
}

}  // namespace tarvo
