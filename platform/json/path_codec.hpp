// File-system paths in records: read from any JSON string, written as text.
#pragma once

#include <filesystem>
#include <string>

#include "platform/json/record.hpp"
#include "platform/sys/paths.hpp"
#include "platform/sys/utf8.hpp"

namespace tarvo::json {

inline constexpr const char* path_not_utf8_error = "path contains invalid UTF-8 characters";

// A path whose bytes are not UTF-8 has no JSON text of its own: encoders of a
// record that holds one refuse it before writing (path_not_utf8_error). The
// writer itself never emits invalid UTF-8, so such bytes become U+FFFD here.
template <>
struct Codec<std::filesystem::path> {
    static std::string expected() { return "path string"; }
    static void write(Writer& w, const std::filesystem::path& p) { w.string(path_text(p)); }
    static DecodeResult read(const Value& v, Mode, std::filesystem::path& out) {
        if (!v.is_string()) return detail::invalid_type(v, expected());
        out = std::filesystem::path(v.as_string());
        return {};
    }
};

inline bool path_is_utf8(const std::filesystem::path& p) {
    return is_valid_utf8(p.native());
}

}  // namespace tarvo::json
