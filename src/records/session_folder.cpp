/*
 * Makes the names of session folders and overflow clips, and reads times back out of names. The
 * parsers build on each other: clip_name_of_raw strips the raw prefix and asks clip_name_time,
 * which takes off the extension and has time_in_name split the rest with the help of digit_fields.
 * A name that does not fit gives nullopt at the level that notices. They share no state but rely
 * on the same prefixes and time layout, so building and parsing must change together.
 */
#include "src/records/session_folder.hpp"

#include "platform/sys/rfc3339.hpp"
#include "platform/sys/utf8.hpp"

namespace tarvo::records {

namespace {

constexpr std::string_view clip_prefix = "overflow_";
constexpr std::string_view clip_extension = ".wav";
constexpr std::string_view raw_prefix = "raw-";

// Cut to at most `limit` bytes without splitting a UTF-8 character.
std::string cut_utf8(std::string text, std::size_t limit) {
    if (text.size() <= limit) return text;
    // text[end] is the first byte cut off; while it is a continuation byte, the cut moves back.
    // With limit 5, "abcdé" (6 bytes) has é at 4 and 5, so end drops to 4 and "abcd" remains.
    std::size_t end = limit;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    text.resize(end);
    return text;
}

}  // namespace

std::string session_folder_name(const std::optional<std::string>& name, std::chrono::system_clock::time_point instant,
                                unsigned attempt) {
    std::string folder;
    if (name) {
        // Cut first and then replaced byte for byte, so this part stays within the limit.
        for (char c : cut_utf8(*name, folder_name_part_limit)) {
            static constexpr std::string_view replaced = "/\\:*?\"<>|";
            folder += (replaced.find(c) != std::string_view::npos || is_control_byte(c)) ? '_' : c;
        }
        folder += '_';
    }
    folder += local_time_text(instant, name_time_format);
    if (attempt > 1) {
        folder += '_';
        folder += std::to_string(attempt);
    }
    return folder;
}

std::string clip_file_name(std::string_view local_time, unsigned attempt) {
    std::string name(clip_prefix);
    name += local_time;
    if (attempt > 1) name += "_" + std::to_string(attempt);
    name += clip_extension;
    return name;
}

std::string raw_clip_file_name(std::string_view clip_name) {
    return std::string(raw_prefix) + std::string(clip_name);
}

std::optional<std::string> clip_name_of_raw(std::string_view raw_name) {
    if (!raw_name.starts_with(raw_prefix)) return std::nullopt;
    const std::string_view clip = raw_name.substr(raw_prefix.size());
    if (!clip_name_time(clip)) return std::nullopt;
    return std::string(clip);
}

std::optional<std::array<int, 6>> digit_fields(std::string_view text, std::string_view pattern) {
    if (text.size() != pattern.size()) return std::nullopt;
    std::array<int, 6> out{};
    std::size_t field = 0;
    int value = 0;
    bool in_digits = false;
    // Runs one step past the end to store a field that ends the text: "07-31" against "dd-dd"
    // gives 7, 31 and four zeros. Only the shape is checked, so 99 passes too.
    for (std::size_t i = 0; i <= text.size(); ++i) {
        if (i < text.size() && pattern[i] == 'd') {
            if (text[i] < '0' || text[i] > '9') return std::nullopt;
            value = value * 10 + (text[i] - '0');
            in_digits = true;
            continue;
        }
        if (i < text.size() && text[i] != pattern[i]) return std::nullopt;
        if (in_digits) {
            if (field == out.size()) return std::nullopt;
            out[field++] = value;
            value = 0;
            in_digits = false;
        }
    }
    return out;
}

std::optional<NamedTime> time_in_name(std::string_view name) {
    // The second try is for a name whose time is followed by a repeat number such as "_2", which
    // the first try strips.
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (name.size() >= name_time_pattern.size()) {
            const std::size_t at = name.size() - name_time_pattern.size();
            if (auto f = digit_fields(name.substr(at), name_time_pattern))
                return NamedTime{std::string(name.substr(0, at)), *f};
        }
        // "_<n>" of a repeated name.
        const std::size_t underscore = name.rfind('_');
        if (underscore == std::string_view::npos || underscore + 1 == name.size() ||
            name.find_first_not_of("0123456789", underscore + 1) != std::string_view::npos) {
            return std::nullopt;
        }
        name = name.substr(0, underscore);
    }
    return std::nullopt;
}

std::optional<std::array<int, 6>> clip_name_time(std::string_view name) {
    if (!name.starts_with(clip_prefix) || !name.ends_with(clip_extension)) return std::nullopt;
    auto named = time_in_name(name.substr(0, name.size() - clip_extension.size()));
    // Nothing but the prefix may stand before the time.
    if (!named || named->before != clip_prefix) return std::nullopt;
    return named->fields;
}

}  // namespace tarvo::records
