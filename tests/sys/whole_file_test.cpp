/*
 * Checks how files are replaced whole, how leftover temporaries are cleared away and how a refused
 * file is set aside, all on real files. Each test gets its own TempHome and works inside it, and
 * most finish by comparing the folder's full listing, so a stray temporary fails them as surely as
 * a missing file. Locks, threads and a substituted folder sync stand in for a second program
 * instance and a failing disk.
 */
#include "platform/sys/whole_file.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include "tests/support/file_text.hpp"
#include "tests/support/temp_home.hpp"

namespace tarvo {
namespace {

namespace fs = std::filesystem;

// Directory iteration has no defined order, so the names are sorted to compare equal to a fixed
// list. Folders, links and pipes are listed too.
std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Matches the whole name, so neither xconfig.json nor other.json passes.
bool is_config(std::string_view target) {
    return target == "config.json";
}

TEST(AbandonedTemporaries, OnlyTheExactNamesOfOurOwnTemporariesAreRemoved) {
    test::TempHome home;
    const fs::path folder = home.home();
    struct Case {
        const char* name;
        bool removed;
    } files[] = {
        {"config.json.tmp-Ab12Z9", true},
        {"config.json.tmp-000000", true},
        {"config.json.tmp-Ab12Z", false},    // five characters
        {"config.json.tmp-Ab12Z9x", false},  // seven
        {"config.json.tmp-Ab_2Z9", false},   // not a letter or digit
        {"config.json.tmp-Ab12Z9.bak", false},
        {"config.json.tmp-", false},
        {"config.json.tmpAb12Z9", false},
        {"xconfig.json.tmp-Ab12Z9", false},  // another target
        {"other.json.tmp-Ab12Z9", false},
        {".tmp-Ab12Z9", false},
        {"config.json", false},
        {"config.json.invalid", false},
    };
    for (const auto& f : files) test::write_file(folder / f.name, std::string(4096, 'x'));
    // Things that carry the name but are no file of ours.
    fs::create_directory(folder / "config.json.tmp-Dir123");
    const fs::path outside = home.root() / "precious";
    test::write_file(outside, "keep");
    fs::create_symlink(outside, folder / "config.json.tmp-Lnk123");
    // Dir123, Lnk123 and Fifo12 are all valid six-character endings, so only the kind of entry can
    // spare them. A plain blocking open of this pipe for reading would hang the test, as nothing
    // ever writes to it.
    ASSERT_EQ(::mkfifo((folder / "config.json.tmp-Fifo12").c_str(), 0600), 0);

    EXPECT_EQ(remove_abandoned_temporaries(folder, is_config), 2u);

    std::vector<std::string> expected = {"config.json.tmp-Dir123", "config.json.tmp-Fifo12", "config.json.tmp-Lnk123"};
    for (const auto& f : files) {
        if (!f.removed) expected.push_back(f.name);
    }
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(names_in(folder), expected);
    EXPECT_EQ(test::read_file(outside), "keep");
    // A folder that does not exist counts as nothing to remove, not as an error.
    EXPECT_EQ(remove_abandoned_temporaries(home.root() / "missing", is_config), 0u);
}

TEST(AbandonedTemporaries, ATemporaryThatASaveStillHoldsIsKept) {
    test::TempHome home;
    const fs::path held = home.home() / "config.json.tmp-Held01";
    test::write_file(held, "half");
    // A flock lock belongs to the open file description, not to the process, so another open of
    // the same file conflicts with it even from this process.
    const int fd = ::open(held.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_EX), 0);

    EXPECT_EQ(remove_abandoned_temporaries(home.home(), is_config), 0u);
    EXPECT_TRUE(fs::exists(held));

    ::close(fd);  // the saving process died: its lock went with it
    EXPECT_EQ(remove_abandoned_temporaries(home.home(), is_config), 1u);
    EXPECT_FALSE(fs::exists(held));
}

// A second program instance cleaning up at its start-up must not break a save
// that is running in the first.
TEST(AbandonedTemporaries, SavesRunningDuringACleanUpAllSucceed) {
    test::TempHome home;
    const fs::path target = home.home() / "config.json";
    std::atomic<bool> saving{true};
    std::thread cleaner([&] {
        while (saving.load()) remove_abandoned_temporaries(home.home(), is_config);
    });
    // Failures are counted, not asserted inside the loop: an early return would destroy a thread
    // that is still joinable and end the whole test program.
    int failures = 0;
    std::string last_error;
    for (int i = 0; i < 400; ++i) {
        if (auto saved = replace_whole_file(target, std::string(64 * 1024, static_cast<char>('a' + i % 26)), 0600);
            !saved.ok()) {
            ++failures;
            last_error = saved.error().message;
        }
    }
    // Must come before the join, since the cleaner loops until it sees the flag cleared.
    saving = false;
    cleaner.join();
    EXPECT_EQ(failures, 0) << last_error;
    EXPECT_EQ(names_in(home.home()), std::vector<std::string>{"config.json"});
    // The last round has i = 399, and 399 % 26 is 9, so the file must be all 'j'.
    EXPECT_EQ(test::read_file(target), std::string(64 * 1024, static_cast<char>('a' + 399 % 26)));
}

// A rename that the folder's sync may not have made lasting is a write that
// failed: the caller says so instead of counting on the file.
TEST(ReplaceWholeFile, AFolderThatCannotBeSyncedFailsTheWrite) {
    test::TempHome home;
    const fs::path target = home.home() / "session_data.json";
    // Installs the failing sync on construction and puts the previous one back on destruction,
    // even when an ASSERT leaves the test early.
    struct Restore {
        FolderSync was = set_folder_sync_for_tests([](int) {
            errno = EIO;
            return -1;
        });
        ~Restore() { set_folder_sync_for_tests(was); }
    };
    {
        Restore failing;
        const Status saved = replace_whole_file(target, "{}");
        ASSERT_FALSE(saved.ok());
        EXPECT_EQ(saved.error().kind, EIO);
        EXPECT_EQ(saved.error().message, "Input/output error (os error 5)");
    }
    // The inner scope has ended, so this save runs with the earlier folder sync again.
    EXPECT_TRUE(replace_whole_file(target, "{}").ok());
    EXPECT_EQ(names_in(home.home()), std::vector<std::string>{"session_data.json"});
}

TEST(KeepAside, EveryFileKeptAsideKeepsItsOwnNameAndContent) {
    test::TempHome home;
    const fs::path file = home.home() / "queue.json";
    // Listed in the order the names are handed out, which is also their sorted order, so the list
    // compares directly with names_in. A tenth entry would break that, as ".10" sorts before ".2".
    const std::vector<std::string> kept_names = {"queue.json.invalid", "queue.json.invalid.2", "queue.json.invalid.3"};
    for (std::size_t i = 0; i < kept_names.size(); ++i) {
        test::write_file(file, "refused " + std::to_string(i));
        auto kept = keep_aside(file);
        ASSERT_TRUE(kept.ok()) << kept.error().message;
        EXPECT_EQ(kept.value(), home.home() / kept_names[i]);
        EXPECT_FALSE(fs::exists(file));
    }
    EXPECT_EQ(names_in(home.home()), kept_names);
    for (std::size_t i = 0; i < kept_names.size(); ++i) {
        EXPECT_EQ(test::read_file(home.home() / kept_names[i]), "refused " + std::to_string(i));
    }

    // The last round moved the file away, so there is no source left; the failed call must not use
    // up a further name.
    auto missing = keep_aside(file);
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().message, "No such file or directory (os error 2)");
    EXPECT_EQ(names_in(home.home()), kept_names);
}

}  // namespace
}  // namespace tarvo
