#include "src/commands/config_store.hpp"

#include "platform/sys/credential_protection.hpp"
#include "platform/sys/log.hpp"
#include "platform/sys/paths.hpp"
#include "platform/sys/text_file.hpp"
#include "platform/sys/whole_file.hpp"

namespace fs = std::filesystem;

namespace tarvo::commands {

namespace {

// Keeps a file that could not be used beside it before the defaults replace
// it, so a hand edit with a typo is not lost; answers where it went, for the
// message. Each refused file keeps a name of its own.
std::string keep_invalid_file(const fs::path& path) {
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) return "";
    auto kept = keep_aside(path);
    if (!kept.ok()) {
        log::err("Warning: Could not keep the unusable config file: " + kept.error().message);
        return "";
    }
    return " Kept it as " + quoted_path(kept.value()) + ".";
}

// A save killed before its rename leaves a full-size temporary beside the
// file; nothing else would ever remove it.
void remove_abandoned_config_temporaries(const fs::path& path) {
    const std::string name = path.filename().string();
    remove_abandoned_temporaries(path.parent_path(), [&](std::string_view target) { return target == name; });
}

records::AppConfig defaults_written_back() {
    records::AppConfig defaults;
    if (auto saved = save_app_config(defaults); !saved.ok()) {
        log::err("Warning: Failed to save default config: " + saved.error().message);
    }
    return defaults;
}

}  // namespace

fs::path config_file_path() {
    fs::path base = config_dir().value_or(fs::path("."));
    log::out("Config path: " + quoted_path(base));
    return base / "tarvo" / "config.json";
}

records::AppConfig load_app_config() {
    fs::path path = config_file_path();
    remove_abandoned_config_temporaries(path);
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(path, ec))) return defaults_written_back();

    auto read = read_whole_text_file(path);
    if (!read.ok()) {
        const std::string kept = keep_invalid_file(path);
        log::err("Failed to read config file: " + read.error().message + ". Using defaults." + kept);
        return defaults_written_back();
    }
    auto decoded = records::deserialize_app_config(read.value());
    if (!decoded.ok()) {
        const std::string kept = keep_invalid_file(path);
        log::err("Failed to parse config file: " + decoded.error().message + ". Using defaults." + kept);
        return defaults_written_back();
    }
    records::AppConfig config = std::move(decoded).value();
    if (!records::check_session_config(config.session_config).ok()) {
        // The limit lookup needs a period; the rest of the file (credential,
        // names, password digest) is still good.
        log::err("Warning: config file holds no time periods; using the default all-day period");
        config.session_config = records::default_session_config();
    }
    if (config.license_key) {
        // A credential stored by hand or by an earlier version is plain text.
        if (auto plain = unprotect(*config.license_key)) config.license_key = std::move(plain);
    }
    return config;
}

Status save_app_config(const records::AppConfig& config) {
    fs::path path = config_file_path();
    // The folder holds the protected credential and the password digest.
    if (auto ec = create_private_folder(path.parent_path()))
        return fail("Failed to create config directory: " + ec.message());

    records::AppConfig stored = config;
    if (stored.license_key) {
        auto protected_text = protect(*stored.license_key);
        if (!protected_text.ok()) return fail("Failed to serialize config: " + protected_text.error().message);
        stored.license_key = std::move(protected_text).value();
    }
    std::string text = records::serialize_app_config(stored, true);
    // Written beside and renamed: a crash leaves the old file or the new one.
    if (auto written = replace_whole_file(path, text, 0600); !written.ok()) {
        return fail("Failed to write config file: " + written.error().message);
    }
    return {};
}

Result<fs::path> default_output_dir() {
    auto docs = documents_dir();
    if (!docs) return fail("Failed to get documents directory");
    return *docs / "tarvo-sessions";
}

}  // namespace tarvo::commands
