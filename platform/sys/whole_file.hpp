// Reading and replacing small files whole. A replacement is written to a
// temporary file beside the target and renamed over it, so a crash or a full
// disk leaves the old content or the new, never a truncated file.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <variant>

#include "platform/sys/result.hpp"

namespace tarvo {

// "No such file or directory (os error 2)": the system's text and its number.
std::string os_error_text(int error_number);

// `what` followed by os_error_text(error_number): "Failed to write sample: No
// space left on device (os error 28)".
Error with_errno(std::string_view what, int error_number);

// The file's bytes, or the system's error text.
Result<std::string> read_whole_file(const std::filesystem::path& path);

// The same for a regular file only; anything else (a named pipe, a device, a
// folder) is refused with "not a regular file" without waiting for it.
Result<std::string> read_whole_regular_file(const std::filesystem::path& path);

// Makes `content` the whole content of `path`, with the given mode; returns
// the system's error text on failure, with the error number as its kind, when
// `path` is left as it was. The folder must exist. The temporary
// (<name>.tmp-XXXXXX) is held locked until it is renamed. A folder that
// cannot be synced after the rename fails the write too: the new content is
// in place, but a power cut may still take it back.
Status replace_whole_file(const std::filesystem::path& path, std::string_view content, mode_t mode = 0644);

// How replace_whole_file syncs the folder after its rename: fsync, unless a
// test puts a failing one in its place. Answers the one it replaces.
using FolderSync = int (*)(int folder_fd);
FolderSync set_folder_sync_for_tests(FolderSync sync);

// Moves a file that could not be used out of the way, to the first free name
// of <name>.invalid, <name>.invalid.2, <name>.invalid.3, ...: a file kept
// aside earlier is never replaced. Returns the name it now has, or the
// system's error text (the file then stays where it was).
Result<std::filesystem::path> keep_aside(const std::filesystem::path& path);

// Creates `folder` with any missing folders above it and leaves it open to
// its owner alone (0700), also when it was there already: it holds what other
// users of the machine have no business reading. Answers the creation's
// error; a mode that cannot be set is left as it was.
std::error_code create_private_folder(const std::filesystem::path& folder);

// Removes the temporaries that replacements of files in `folder` left behind
// when the process died between creating one and renaming it: regular files
// named <target>.tmp-XXXXXX (six letters or digits) whose <target> satisfies
// `is_target`. A temporary that a save still holds (this process or another)
// is kept. Returns how many were removed; unreadable folders remove none.
std::size_t remove_abandoned_temporaries(const std::filesystem::path& folder,
                                         const std::function<bool(std::string_view target)>& is_target);

}  // namespace tarvo
