/*
 * Finds the current user's folders and turns paths into text for messages. Settings and data
 * folders come from the environment or from below the home folder, which itself falls back on the
 * password database. Documents and Desktop have one more source between those two, a file in the
 * settings folder, so their lookup leans on both the settings and the home lookup. These all
 * answer with no path when nothing fits and do not check that the folder exists; the runtime
 * folder is created if need be, checked, and reported with an error text.
 */
#include "platform/sys/paths.hpp"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "platform/sys/log.hpp"
#include "platform/sys/utf8.hpp"
#include "platform/sys/whole_file.hpp"

namespace tarvo {
namespace fs = std::filesystem;

namespace {

// Unset, empty and relative values are ignored, as the XDG base-directory rules ask.
std::optional<fs::path> absolute_env(const char* name) {
    const char* value = std::getenv(name);
    // An empty value has its closing NUL at index 0, so this test turns it away too.
    if (!value || value[0] != '/') return std::nullopt;
    return fs::path(value);
}

std::optional<fs::path> home_from_password_database() {
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf gives -1 when the system names no size. The strings of the entry lie in this buffer,
    // so the path has to be copied out before it goes.
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found || !found->pw_dir ||
        found->pw_dir[0] != '/')
        return std::nullopt;
    return fs::path(found->pw_dir);
}

std::optional<fs::path> below_home(const char* relative) {
    auto home = home_dir();
    if (!home) return std::nullopt;
    return *home / relative;
}

// A user folder value is "$HOME/..." or an absolute path; anything else is not used.
std::optional<fs::path> expand_user_dir(std::string_view value) {
    constexpr std::string_view home_prefix = "$HOME";
    // The name must end here or at a slash: "$HOMEWORK/a" is not below the home folder.
    if (value.starts_with(home_prefix) && (value.size() == home_prefix.size() || value[home_prefix.size()] == '/')) {
        auto home = home_dir();
        if (!home) return std::nullopt;
        std::string_view rest = value.substr(home_prefix.size());
        while (rest.starts_with('/')) rest.remove_prefix(1);
        // The leading slashes had to go first, because joining an absolute path would replace the
        // home folder. "$HOME//Docs" leaves "Docs".
        return rest.empty() ? *home : *home / rest;
    }
    if (value.starts_with('/')) return fs::path(value);
    return std::nullopt;
}

// One `NAME="value"` line of user-dirs.dirs, with shell backslash escapes inside the quotes.
std::optional<std::string> quoted_value_of(std::string_view line, std::string_view name) {
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    if (!line.starts_with(name)) return std::nullopt;
    line.remove_prefix(name.size());
    // The equals sign and quote must follow at once, which also turns away a longer name with the
    // same beginning.
    if (!line.starts_with("=\"")) return std::nullopt;
    line.remove_prefix(2);
    std::string value;
    for (std::size_t i = 0; i < line.size(); ++i) {
        char c = line[i];
        if (c == '"') return value;
        // The character after a backslash is taken as it is, so an escaped quote does not end the
        // value.
        if (c == '\\' && i + 1 < line.size()) c = line[++i];
        value.push_back(c);
    }
    return std::nullopt;  // no closing quote
}

std::optional<fs::path> user_dir_from_file(std::string_view name) {
    auto config = config_dir();
    if (!config) return std::nullopt;
    std::ifstream in(*config / "user-dirs.dirs");
    std::optional<fs::path> result;
    for (std::string line; std::getline(in, line);) {
        // An unusable value is assigned as well: it clears what an earlier line gave, and the
        // caller goes on to its fallback.
        if (auto value = quoted_value_of(line, name)) result = expand_user_dir(*value);  // the last one counts
    }
    return result;
}

std::optional<fs::path> user_dir(const char* name, const char* fallback) {
    // An empty or unusable variable does not end the search; the file is asked next.
    if (const char* value = std::getenv(name); value && *value) {
        if (auto dir = expand_user_dir(value)) return dir;
    }
    if (auto dir = user_dir_from_file(name)) return dir;
    return below_home(fallback);
}

// Sockets and locks of this user's programs go only into a folder of this
// user's that nobody else may enter or change, never through a link.
Status private_folder(const fs::path& dir) {
    struct stat st {};
    // lstat looks at a link itself, so a link to a fitting folder fails the directory test. The
    // mask takes in the set-id and sticky bits: mode 01700 is refused as well.
    if (::lstat(dir.c_str(), &st) != 0) return fail("Failed to read " + quoted_path(dir) + ": " + os_error_text(errno));
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::getuid() || (st.st_mode & 07777) != 0700) {
        return fail(quoted_path(dir) + " is not a folder of this user's with mode 0700");
    }
    return {};
}

}  // namespace

std::optional<fs::path> home_dir() {
    if (auto home = absolute_env("HOME")) return home;
    return home_from_password_database();
}

std::optional<fs::path> config_dir() {
    if (auto dir = absolute_env("XDG_CONFIG_HOME")) return dir;
    return below_home(".config");
}

std::optional<fs::path> data_dir() {
    if (auto dir = absolute_env("XDG_DATA_HOME")) return dir;
    return below_home(".local/share");
}

Result<fs::path> runtime_dir() {
    if (auto dir = absolute_env("XDG_RUNTIME_DIR")) {
        auto checked = private_folder(*dir);
        if (checked.ok()) return *dir;
        log::err("Warning: XDG_RUNTIME_DIR is not used: " + checked.error().message);
    }
    const fs::path dir = absolute_env("TMPDIR").value_or("/tmp") / ("tarvo-runtime-" + std::to_string(::getuid()));
    // mkdir leaves whatever already has this name untouched, a link included, and reports EEXIST.
    // Such an entry is then judged by the check below.
    if (::mkdir(dir.c_str(), 0700) == 0) {
        // The mode that the umask took away.
        (void)::chmod(dir.c_str(), 0700);
    } else if (errno != EEXIST) {
        return fail("Failed to create " + quoted_path(dir) + ": " + os_error_text(errno));
    }
    // A folder just made is checked too, which also catches a chmod that failed.
    if (auto checked = private_folder(dir); !checked.ok()) return fail(checked.error());
    return dir;
}

std::optional<fs::path> documents_dir() {
    return user_dir("XDG_DOCUMENTS_DIR", "Documents");
}

std::optional<fs::path> desktop_dir() {
    return user_dir("XDG_DESKTOP_DIR", "Desktop");
}

std::string path_text(const std::filesystem::path& p) {
    return to_valid_utf8(p.native());
}

std::string quoted_path(const std::filesystem::path& p) {
    std::string quoted;
    for (char c : path_text(p)) {
        if (c == '\\' || c == '"') quoted.push_back('\\');
        quoted.push_back(c);
    }
    // A folder name may hold a line break: shown in a message, it stays on its line.
    return "\"" + one_line_text(quoted) + "\"";
}

}  // namespace tarvo
