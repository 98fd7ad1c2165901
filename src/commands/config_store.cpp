#include "src/commands/config_store.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>

#include "platform/sys/credential_protection.hpp"
#include "platform/sys/paths.hpp"
#include "platform/sys/utf8.hpp"

namespace fs = std::filesystem;

namespace tarvo {

namespace {

std::string errno_text(int err) { return std::strerror(err) + std::string(" (os error ") + std::to_string(err) + ")"; }

// Writes `text` to a private temporary file beside `path`, flushes it and
// renames it over `path`: a crash leaves the old file or the new one, never a
// truncated one.
std::optional<std::string> write_file_atomically(const fs::path& path, const std::string& text) {
    std::string tmpl = (path.parent_path() / (path.filename().string() + ".tmp-XXXXXX")).string();
    int fd = mkstemp(tmpl.data());
    if (fd < 0) return errno_text(errno);
    auto fail = [&](int err) {
        ::close(fd);
        ::unlink(tmpl.c_str());
        return std::optional<std::string>(errno_text(err));
    };
    if (::fchmod(fd, 0600) != 0) return fail(errno);
    std::size_t done = 0;
    while (done < text.size()) {
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(errno);
        }
        done += static_cast<std::size_t>(n);
    }
    if (::fsync(fd) != 0) return fail(errno);
    if (::close(fd) != 0) {
        int err = errno;
        ::unlink(tmpl.c_str());
        return errno_text(err);
    }
    if (::rename(tmpl.c_str(), path.c_str()) != 0) {
        int err = errno;
        ::unlink(tmpl.c_str());
        return errno_text(err);
    }
    int dir = ::open(path.parent_path().c_str(), O_RDONLY | O_DIRECTORY);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return std::nullopt;
}

// Keeps a file that could not be used beside it before the defaults replace
// it, so a hand edit with a typo is not lost.
void keep_invalid_file(const fs::path& path) {
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) return;
    fs::path kept = path;
    kept += ".invalid";
    fs::rename(path, kept, ec);
    if (ec) std::cerr << "Warning: Could not keep the unusable config file: " << ec.message() << std::endl;
}

// The whole file as UTF-8 text, or the error text.
std::variant<std::string, std::string> read_text_file(const fs::path& path) {
    auto failed = [](std::string text) {
        return std::variant<std::string, std::string>(std::in_place_index<1>, std::move(text));
    };
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return failed(errno_text(errno));
    std::string text;
    char buf[8192];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            int err = errno;
            ::close(fd);
            return failed(errno_text(err));
        }
        if (n == 0) break;
        text.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    if (!is_valid_utf8(text)) return failed("stream did not contain valid UTF-8");
    return std::variant<std::string, std::string>(std::in_place_index<0>, std::move(text));
}

AppConfig defaults_written_back() {
    AppConfig defaults;
    if (auto err = save_app_config(defaults)) std::cerr << "Warning: Failed to save default config: " << *err << std::endl;
    return defaults;
}

}  // namespace

std::string quoted_path(const fs::path& p) {
    std::string out = "\"";
    for (char c : p.string()) {
        if (c == '\\' || c == '"') out.push_back('\\');
        out.push_back(c);
    }
    out.push_back('"');
    return out;
}

fs::path config_file_path() {
    fs::path base = config_dir().value_or(fs::path("."));
    std::cout << "Config path: " << quoted_path(base) << std::endl;
    return base / "tarvo" / "config.json";
}

AppConfig load_app_config() {
    fs::path path = config_file_path();
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(path, ec))) return defaults_written_back();

    auto read = read_text_file(path);
    if (read.index() == 1) {
        std::cerr << "Failed to read config file: " << std::get<1>(read) << ". Using defaults." << std::endl;
        keep_invalid_file(path);
        return defaults_written_back();
    }
    auto decoded = deserialize_app_config(std::get<0>(read));
    std::string problem;
    if (auto* err = std::get_if<Error>(&decoded)) {
        problem = err->message;
    } else if (auto refused = check_session_config(std::get<AppConfig>(decoded).session_config)) {
        problem = *refused;
    }
    if (!problem.empty()) {
        std::cerr << "Failed to parse config file: " << problem << ". Using defaults." << std::endl;
        keep_invalid_file(path);
        return defaults_written_back();
    }
    AppConfig config = std::get<AppConfig>(std::move(decoded));
    if (config.license_key) {
        // A credential stored by hand or by an earlier version is plain text.
        if (auto plain = unprotect(*config.license_key)) config.license_key = std::move(plain);
    }
    return config;
}

std::optional<std::string> save_app_config(const AppConfig& config) {
    fs::path path = config_file_path();
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    if (ec) return "Failed to create config directory: " + ec.message();
    // The folder holds the protected credential and the password digest.
    fs::permissions(path.parent_path(), fs::perms::owner_all, fs::perm_options::replace, ec);

    AppConfig stored = config;
    if (stored.license_key) {
        auto protected_text = protect(*stored.license_key);
        if (auto* err = std::get_if<Error>(&protected_text)) return "Failed to serialize config: " + err->message;
        stored.license_key = std::get<std::string>(std::move(protected_text));
    }
    std::string text = serialize_app_config(stored, true);
    if (auto err = write_file_atomically(path, text)) return "Failed to write config file: " + *err;
    return std::nullopt;
}

std::variant<fs::path, Error> default_output_dir() {
    auto docs = documents_dir();
    if (!docs) return Error{"Failed to get documents directory"};
    return *docs / "tarvo-sessions";
}

}  // namespace tarvo
