// config.json in the user's settings folder: loaded once at start-up, written
// whole after every change.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <variant>

#include "platform/sys/result.hpp"
#include "src/records/app_config.hpp"

namespace tarvo::commands {

// Path of config.json; prints "Config path: {}" with the base folder.
std::filesystem::path config_file_path();

// The stored configuration, or the defaults (written back at once) when the
// file is missing, unreadable or unparsable. Never fails.
records::AppConfig load_app_config();

// Writes the whole record, or fails with the error text.
Status save_app_config(const records::AppConfig& config);

// The documents folder joined with "tarvo-sessions" (never created).
Result<std::filesystem::path> default_output_dir();

}  // namespace tarvo::commands
