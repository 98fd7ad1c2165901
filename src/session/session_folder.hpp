// The names in a session folder, and the folder's own: what a recording
// writes, and what the completion of an interrupted recording, the report
// and the upload look for. A name that holds a time holds it in the local
// time as `name_time_format` writes it; the readers of those times are here
// too, so that writing and reading a name cannot drift apart.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tarvo::session {

inline constexpr const char* data_file_name = "session_data.csv";           // one row per analysed second
inline constexpr const char* session_data_file_name = "session_data.json";  // written at the stop
inline constexpr const char* report_file_name = "session_report.pdf";       // saved from the page
inline constexpr const char* archive_file_name = "session.zip";             // the clips, made for the upload

// The local time in a folder's and a clip's name, and its digits' places.
inline constexpr const char* name_time_format = "%Y-%m-%d_%H-%M-%S";
inline constexpr std::string_view name_time_pattern = "dddd-dd-dd_dd-dd-dd";

// Longest part of a session name that goes into its folder name (bytes).
inline constexpr std::size_t folder_name_part_limit = 200;

// The session folder's name for a start at `instant`: the local time, after
// the name and "_" when one is given. Characters that a folder name cannot
// hold or that tools mangle (/ \ : * ? " < > | and control characters) become
// underscores, and a long name is cut. `attempt` 2 and later add "_2", "_3".
std::string session_folder_name(const std::optional<std::string>& name, std::chrono::system_clock::time_point instant,
                                unsigned attempt = 1);

// "overflow_<local time>.wav", and from `attempt` 2 on "overflow_<local time>_<attempt>.wav":
// a clip opened at `local_time` (as `name_time_format` writes it).
std::string clip_file_name(std::string_view local_time, unsigned attempt = 1);
// The file a clip is recorded into until it is finished under its own name.
std::string raw_clip_file_name(std::string_view clip_name);
// The clip's name of a raw file's name; none for any other name.
std::optional<std::string> clip_name_of_raw(std::string_view raw_name);

// Digits at the places of `pattern`'s 'd', the other places holding the
// pattern's own characters: "dddd-dd-dd", "dd:dd:dd" and the like. Up to six
// numbers; none when the text does not fit.
std::optional<std::array<int, 6>> digit_fields(std::string_view text, std::string_view pattern);

// The local time at the end of a session folder's or a clip's name (before
// an optional "_<n>" that a repeated name takes), and what precedes it.
struct NamedTime {
    std::string before;
    std::array<int, 6> fields{};  // year, month, day, hour, minute, second
};
std::optional<NamedTime> time_in_name(std::string_view name);

// The local time in a clip's name; none when it is no clip's name.
std::optional<std::array<int, 6>> clip_name_time(std::string_view name);

}  // namespace tarvo::session
