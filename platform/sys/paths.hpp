// The user's folders. Every call reads the environment anew, so a change of
// HOME or XDG_* takes effect at once (tests rely on it).
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "platform/sys/result.hpp"

namespace tarvo {

// $HOME, else the home folder of the current user in the password database.
std::optional<std::filesystem::path> home_dir();

// Per-user settings: $XDG_CONFIG_HOME, else ~/.config.
std::optional<std::filesystem::path> config_dir();

// Per-user data: $XDG_DATA_HOME, else ~/.local/share.
std::optional<std::filesystem::path> data_dir();

// Per-user files of running programs (sockets): $XDG_RUNTIME_DIR, else
// "tarvo-runtime-<uid>" in $TMPDIR or /tmp, made mode 0700. Either is used
// only when it is a folder (not a link) of this user's with mode 0700: an
// XDG_RUNTIME_DIR of another kind is passed over with a warning, a fallback
// folder of another kind is an error.
Result<std::filesystem::path> runtime_dir();

// XDG_DOCUMENTS_DIR / XDG_DESKTOP_DIR from the environment, else from
// user-dirs.dirs in the settings folder, else ~/Documents and ~/Desktop.
std::optional<std::filesystem::path> documents_dir();
std::optional<std::filesystem::path> desktop_dir();

// A path as text, for the page and for messages: bytes that are not UTF-8
// become U+FFFD.
std::string path_text(const std::filesystem::path& p);

// A path written as the quoted, backslash-escaped text used in messages, on
// one line (see one_line_text).
std::string quoted_path(const std::filesystem::path& p);

}  // namespace tarvo
