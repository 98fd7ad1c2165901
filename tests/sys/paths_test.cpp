/*
 * Checks how the user's folders are picked from environment variables, the user-dirs.dirs file,
 * the password database and, for the runtime folder, the owner and mode of the candidate. The
 * tests change variables through a TempHome and then call the folder functions in the same
 * process, so a result cached from an earlier call would fail them. Expected paths are written
 * with "~" and expanded to the temporary home just before the comparison.
 */
#include "platform/sys/paths.hpp"

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/temp_home.hpp"

namespace tarvo {
namespace {

namespace fs = std::filesystem;
using test::TempHome;

// "~" at the start of a text stands for the test's home folder.
std::string expand(const std::string& text, const fs::path& home) {
    // With a home of /tmp/h, "~/.config" becomes "/tmp/h/.config" and "~" alone becomes "/tmp/h".
    // Other text comes back unchanged.
    return text.starts_with("~") ? home.string() + text.substr(1) : text;
}

TEST(UserFolders, BaseFoldersFollowTheEnvironmentOnEveryCall) {
    struct Case {
        const char* what;
        std::optional<std::string> config_home;  // none: unset
        std::optional<std::string> data_home;
        std::string config;
        std::string data;
    };
    const std::vector<Case> cases = {
        {"set", "/srv/cfg", "/srv/data", "/srv/cfg", "/srv/data"},
        {"unset", std::nullopt, std::nullopt, "~/.config", "~/.local/share"},
        {"empty", "", "", "~/.config", "~/.local/share"},
        {"relative is ignored", "cfg", "data", "~/.config", "~/.local/share"},
    };
    // One home serves all the cases, so each case has to set or unset both variables; otherwise a
    // value from the case before would still apply.
    TempHome temp;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.config_home)
            temp.env().set("XDG_CONFIG_HOME", *c.config_home);
        else
            temp.env().unset("XDG_CONFIG_HOME");
        if (c.data_home)
            temp.env().set("XDG_DATA_HOME", *c.data_home);
        else
            temp.env().unset("XDG_DATA_HOME");
        EXPECT_EQ(config_dir(), fs::path(expand(c.config, temp.home())));
        EXPECT_EQ(data_dir(), fs::path(expand(c.data, temp.home())));
    }
}

TEST(UserFolders, HomeFallsBackToThePasswordDatabase) {
    TempHome temp;
    EXPECT_EQ(home_dir(), temp.home());

    // The account running the test is not known in advance, so the expected folder is read from
    // the password database itself.
    passwd* entry = ::getpwuid(::getuid());
    ASSERT_NE(entry, nullptr);
    // The null pointer stands for an unset HOME and "" for one that is set but empty; both must
    // lead to the fallback. The cast is needed because the list cannot deduce one element type
    // from nullptr and a string literal.
    for (const char* value : {static_cast<const char*>(nullptr), ""}) {
        if (value)
            temp.env().set("HOME", value);
        else
            temp.env().unset("HOME");
        EXPECT_EQ(home_dir(), fs::path(entry->pw_dir));
        // A set XDG_CONFIG_HOME would win over the home folder and hide the fallback from the next
        // check.
        temp.env().unset("XDG_CONFIG_HOME");
        EXPECT_EQ(config_dir(), fs::path(entry->pw_dir) / ".config");
    }
}

TEST(UserFolders, DocumentsAndDesktopFromEnvironmentFileOrDefault) {
    struct Case {
        const char* what;
        std::optional<std::string> documents_env;
        std::optional<std::string> desktop_env;
        std::optional<std::string> user_dirs_file;  // content of user-dirs.dirs in the settings folder
        std::string documents;
        std::string desktop;
    };
    // Each folder is resolved by itself: environment first, then the file, then the default. In
    // the file a value must be quoted, and its backslash escapes are undone, so \"Docs\" ends up
    // with plain quotes. $HOME counts only as a whole name, which is why $HOMEWORK/x is refused.
    // Relative, empty and unquoted values are passed over, and "$HOME/" gives the home folder
    // without a trailing slash.
    const std::vector<Case> cases = {
        {"defaults", std::nullopt, std::nullopt, std::nullopt, "~/Documents", "~/Desktop"},
        {"environment", "/data/docs", "$HOME/Schreibtisch", std::nullopt, "/data/docs", "~/Schreibtisch"},
        {"file", std::nullopt, std::nullopt,
         "# written by the desktop\nXDG_DESKTOP_DIR=\"$HOME/Bureau\"\n"
         "XDG_DOCUMENTS_DIR=\"/mnt/My \\\"Docs\\\"\"\nXDG_MUSIC_DIR=\"$HOME/Music\"\n",
         "/mnt/My \"Docs\"", "~/Bureau"},
        {"environment wins over file", "/env/docs", std::nullopt,
         "XDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\nXDG_DESKTOP_DIR=\"$HOME/\"\n", "/env/docs", "~"},
        {"unusable values fall through", "relative/docs", "", "XDG_DOCUMENTS_DIR=\"Docs\"\nXDG_DESKTOP_DIR=$HOME/x\n",
         "~/Documents", "~/Desktop"},
        {"a name that only starts like $HOME", "$HOMEWORK/x", std::nullopt, std::nullopt, "~/Documents", "~/Desktop"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A new home for each case keeps a user-dirs.dirs written by one case from being read in
        // the next.
        TempHome temp;
        // The file is looked up in $XDG_CONFIG_HOME, not in ~/.config.
        const fs::path settings = temp.root() / "settings";
        temp.env().set("XDG_CONFIG_HOME", settings.string());
        // Without file content the settings folder is not created either, so these cases also
        // cover a settings folder that does not exist.
        if (c.user_dirs_file) {
            fs::create_directories(settings);
            std::ofstream(settings / "user-dirs.dirs") << *c.user_dirs_file;
        }
        if (c.documents_env) temp.env().set("XDG_DOCUMENTS_DIR", *c.documents_env);
        if (c.desktop_env) temp.env().set("XDG_DESKTOP_DIR", *c.desktop_env);
        EXPECT_EQ(documents_dir(), fs::path(expand(c.documents, temp.home())));
        EXPECT_EQ(desktop_dir(), fs::path(expand(c.desktop, temp.home())));
    }
}

// Sockets go only into a folder of this user's with mode 0700: an
// XDG_RUNTIME_DIR of another kind is passed over for the program's own
// folder, which must be of that kind too.
TEST(UserFolders, RuntimeFolderOnlyWhenPrivateToThisUser) {
    TempHome temp;
    const fs::path tmp = temp.root() / "tmp";
    fs::create_directories(tmp);
    // Moves the program's own fallback folder below the test's root, where its path can be
    // predicted and its mode changed freely.
    temp.env().set("TMPDIR", tmp.string());
    const fs::path own = tmp / ("tarvo-runtime-" + std::to_string(::getuid()));
    auto folder = [&](const char* name, fs::perms mode) {
        const fs::path dir = temp.root() / name;
        fs::create_directories(dir);
        // The mode is set in a step of its own because create_directories applies the process's
        // umask, which would make the result depend on the caller.
        fs::permissions(dir, mode);
        return dir;
    };
    const fs::path private_dir = folder("private", fs::perms::owner_all);
    const fs::path open_dir = folder("open", fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                                 fs::perms::others_read | fs::perms::others_exec);
    // Mode 0500 is closed to others but lacks the owner's write bit: the mode must be exactly
    // 0700, not merely private.
    const fs::path shut_dir = folder("shut", fs::perms::owner_read | fs::perms::owner_exec);
    // The target would be accepted if named directly, so a refusal shows that the link itself is
    // judged.
    const fs::path link = temp.root() / "link";
    fs::create_directory_symlink(private_dir, link);

    struct Case {
        const char* what;
        std::optional<std::string> runtime;  // none: unset
        fs::path expected;
        // An unset or relative value falls back without a word; an absolute one that is refused
        // must be reported.
        bool warned;
    };
    std::vector<Case> cases = {
        {"private", private_dir.string(), private_dir, false},
        {"unset", std::nullopt, own, false},
        {"relative", "run/user", own, false},
        {"readable by others", open_dir.string(), own, true},
        {"not writable", shut_dir.string(), own, true},
        {"a link to a private folder", link.string(), own, true},
        {"missing", (temp.root() / "missing").string(), own, true},
    };
    // Only root may give a folder away, so other users skip this case. The mode stays 0700, which
    // leaves the owner as the sole reason for refusal.
    if (::getuid() == 0) {
        const fs::path foreign = folder("foreign", fs::perms::owner_all);
        ASSERT_EQ(::chown(foreign.c_str(), 65534, 65534), 0);
        cases.push_back({"another user's", foreign.string(), own, true});
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.runtime)
            temp.env().set("XDG_RUNTIME_DIR", *c.runtime);
        else
            temp.env().unset("XDG_RUNTIME_DIR");
        // Capturing around this one call ties the text to the current case.
        testing::internal::CaptureStderr();
        auto dir = runtime_dir();
        const std::string log = testing::internal::GetCapturedStderr();
        ASSERT_TRUE(dir.ok()) << dir.error().message;
        EXPECT_EQ(dir.value(), c.expected);
        EXPECT_EQ(log.starts_with("Warning: XDG_RUNTIME_DIR is not used: "), c.warned) << log;
    }
    // The test never creates this folder, so runtime_dir must have made it, with the right mode,
    // when a case first fell back to it.
    EXPECT_EQ(fs::status(own).permissions(), fs::perms::owner_all);

    // The program's own folder, when someone else made it or opened it up, is not used either.
    temp.env().unset("XDG_RUNTIME_DIR");
    // One extra bit turns 0700 into 0701. There is no further folder to fall back to, so the call
    // must fail instead of warning.
    fs::permissions(own, fs::perms::others_exec, fs::perm_options::add);
    auto refused = runtime_dir();
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().message, "\"" + own.string() + "\" is not a folder of this user's with mode 0700");
}

TEST(UserFolders, PathsBecomeTextWithReplacementCharacters) {
    // A folder name is any bytes; the text shown for it is always UTF-8.
    struct Case {
        const char* path;
        const char* text;
        const char* quoted;
    } cases[] = {
        {"/home/j\xc3\xbcrg/Docs", "/home/j\xc3\xbcrg/Docs", "\"/home/j\xc3\xbcrg/Docs\""},
        {"/data/\xff/x", "/data/\xef\xbf\xbd/x", "\"/data/\xef\xbf\xbd/x\""},
        {"/a\\b\"\xe2\x82", "/a\\b\"\xef\xbf\xbd", "\"/a\\\\b\\\"\xef\xbf\xbd\""},
        {"/rec/a\nb\xe2\x80\xa8", "/rec/a\nb\xe2\x80\xa8", "\"/rec/a\\x0ab\\u2028\""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(path_text(c.path), c.text) << c.path;
        EXPECT_EQ(quoted_path(c.path), c.quoted) << c.path;
    }
}

}  // namespace
}  // namespace tarvo
