/*
 * Drives the upload queue through its public functions and checks the text of the queue file, the
 * entries loaded back from it and the log on standard error. The usual path is to put a queue file
 * in place, run one operation such as enqueue_session or mark_queue_failed, then read the file
 * again. The fixture owns a temporary home that holds the file, and the table-driven tests set the
 * file up afresh for each case. Whether an operation saved at all is judged by the file's inode
 * number, not by its content. The last two tests change one queue from several threads and from a
 * forked process, and count what is left.
 */
#include "src/sync/queue.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "platform/sys/rfc3339.hpp"
#include "tests/support/file_text.hpp"
#include "tests/support/temp_home.hpp"

namespace tarvo::sync {

// Failures print entries readably.
void PrintTo(const QueueEntry& e, std::ostream* os) {
    *os << json::to_json(e);
}

namespace {

namespace fs = std::filesystem;
using test::read_file;

// A fixed time makes the expected file text and the entry comparisons independent of the clock.
constexpr const char* queued = "2026-03-01T18:05:09.123456700+00:00";
// Stands for the instant of an entry that the operation itself creates.
constexpr const char* now_marker = "<now>";

// The argument order differs from that of QueueEntry: here the signature comes before the server
// identifier. entry("/rec/c", QueueStatus::failed, "ab12", "srv-7") gives hmac "ab12" and
// server_session_id "srv-7".
QueueEntry entry(std::string folder, QueueStatus status, std::optional<std::string> hmac = std::nullopt,
                 std::optional<std::string> server_id = std::nullopt, std::string at = queued) {
    return QueueEntry{std::move(folder), std::move(server_id), std::move(hmac), status, std::move(at)};
}

// The paths are spelled out from the home folder instead of being asked of the queue code, so the
// tests also pin where the file lives.
class Queue : public ::testing::Test {
protected:
    fs::path path() const { return home.home() / ".config" / "tarvo" / "sync_queue.json"; }
    // += appends to the whole name without a separator, which gives sync_queue.json.invalid.
    fs::path kept_path() const { return fs::path(path()) += ".invalid"; }

    void write_queue_file(const std::string& text) const {
        // A new home has no .config folder yet, so the parents must exist before the file can be
        // written.
        fs::create_directories(path().parent_path());
        test::write_file(path(), text);
    }

    // Changes whenever a save put a new file in place.
    ino_t inode() const {
        struct stat s {};
        // 0 stands for "no file", so a save that creates the file shows as a change just like one
        // that replaces it.
        return ::stat(path().c_str(), &s) == 0 ? s.st_ino : 0;
    }

    test::TempHome home;
};

// Compares the exact text: two spaces of indentation, absent optionals as null and no line feed at
// the end. Three entries go in and two objects come out, because /rec/b is complete.
TEST_F(Queue, FileFormIsPrettyWithNullsAndWithoutCompleteEntries) {
    save_sync_queue({entry("/rec/a", QueueStatus::pending), entry("/rec/b", QueueStatus::complete, "h"),
                     entry("/rec/c", QueueStatus::failed, "ab12", "srv-7")});
    EXPECT_EQ(read_file(path()),
              "[\n"
              "  {\n"
              "    \"session_folder\": \"/rec/a\",\n"
              "    \"server_session_id\": null,\n"
              "    \"hmac\": null,\n"
              "    \"status\": \"pending\",\n"
              "    \"queued_at\": \"2026-03-01T18:05:09.123456700+00:00\"\n"
              "  },\n"
              "  {\n"
              "    \"session_folder\": \"/rec/c\",\n"
              "    \"server_session_id\": \"srv-7\",\n"
              "    \"hmac\": \"ab12\",\n"
              "    \"status\": \"failed\",\n"
              "    \"queued_at\": \"2026-03-01T18:05:09.123456700+00:00\"\n"
              "  }\n"
              "]");

    // When the complete entry is the only one, the result is a list written as "[]" on one line,
    // not an empty file.
    save_sync_queue({entry("/rec/b", QueueStatus::complete)});
    EXPECT_EQ(read_file(path()), "[]");
}

// Each file is read, then a saving operation for another folder runs: a
// usable file is written back in the queue's own form, an unusable one, or
// one with an entry that cannot be read, is kept aside before what could be
// read of it replaces it.
TEST_F(Queue, ReadingRulesAndWhatTheNextSaveMakesOfTheFile) {
    // The time is just "t", and the "all keys" case loads it unchanged: queued_at has to be text,
    // but its form is not checked on reading.
    const std::string full =
        "{\"session_folder\":\"/rec/a\",\"server_session_id\":\"s1\",\"hmac\":\"h1\",\"status\":\"pending\","
        "\"queued_at\":\"t\"}";
    // A list in entries is what loading must return, even an empty one. Without a list, loading
    // returns nothing and the next save moves the file aside; only_its_entry then picks which of
    // the two log texts is expected.
    struct Case {
        const char* what;
        std::string content;
        std::optional<std::vector<QueueEntry>> entries;  // none: unusable
        bool only_its_entry = false;                     // unusable: its one entry, not the file
    } cases[] = {
        {"empty list", "[]", std::vector<QueueEntry>{}},
        {"white space after the list", "[\n]\n\t ", std::vector<QueueEntry>{}},
        {"all keys", "[" + full + "]", std::vector{entry("/rec/a", QueueStatus::pending, "h1", "s1", "t")}},
        {"optional keys missing, unknown key",
         "[{\"extra\":[1],\"queued_at\":\"t\",\"status\":\"failed\",\"session_folder\":\"/rec/a\"}]",
         std::vector{entry("/rec/a", QueueStatus::failed, std::nullopt, std::nullopt, "t")}},
        {"complete entry", R"([{"session_folder":"/rec/a","status":"complete","queued_at":"t"}])",
         std::vector{entry("/rec/a", QueueStatus::complete, std::nullopt, std::nullopt, "t")}},
        {"status in other letter case", R"([{"session_folder":"/rec/a","status":"Pending","queued_at":"t"}])",
         std::nullopt, true},
        {"fourth status word", R"([{"session_folder":"/rec/a","status":"done","queued_at":"t"}])", std::nullopt, true},
        {"queued_at missing", R"([{"session_folder":"/rec/a","status":"pending"}])", std::nullopt, true},
        {"session_folder missing", R"([{"status":"pending","queued_at":"t"}])", std::nullopt, true},
        {"queued_at a number", R"([{"session_folder":"/rec/a","status":"pending","queued_at":5}])", std::nullopt, true},
        {"hmac a number", R"([{"session_folder":"/rec/a","hmac":1,"status":"pending","queued_at":"t"}])", std::nullopt,
         true},
        {"key twice", R"([{"session_folder":"/rec/a","status":"pending","status":"pending","queued_at":"t"}])",
         std::nullopt, true},
        {"text after the list", "[" + full + "]x", std::nullopt},
        {"two lists", "[][]", std::nullopt},
        {"an object", "{}", std::nullopt},
        {"empty file", "", std::nullopt},
        {"not UTF-8", "[{\"session_folder\":\"/rec/\xff\",\"status\":\"pending\",\"queued_at\":\"t\"}]", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Removes what the case before kept aside. Otherwise the next unusable file would get
        // another name, and the checks of kept_path() would see the old content.
        fs::remove(kept_path());
        write_queue_file(c.content);
        // An unusable file loads as an empty list, not as an error.
        EXPECT_EQ(load_sync_queue(), c.entries.value_or(std::vector<QueueEntry>{}));
        // Guards front(): the "empty list" case has a list but no first entry.
        const bool has_entry = c.entries && !c.entries->empty();
        EXPECT_EQ(find_queue_hmac("/rec/a"), has_entry ? c.entries->front().hmac : std::nullopt);
        EXPECT_EQ(read_file(path()), c.content);  // reading never writes

        testing::internal::CaptureStderr();
        // No case holds /elsewhere, so the operation itself changes no entry. Whatever differs in
        // the file afterwards comes from loading and saving it.
        mark_queue_failed("/elsewhere");
        const std::string err = testing::internal::GetCapturedStderr();
        if (c.entries) {
            // The expected text comes from the queue's own serializer, so this checks that the
            // save went through the same form; the literal layout is pinned by the test before
            // this one.
            EXPECT_EQ(read_file(path()), serialize_sync_queue(*c.entries));
            EXPECT_FALSE(fs::exists(kept_path()));
            EXPECT_EQ(err, "");
        } else {
            // Nothing could be read from these files, so the new queue is empty, while the old
            // text must be found unchanged under the kept name.
            EXPECT_EQ(read_file(path()), "[]");
            EXPECT_EQ(read_file(kept_path()), c.content);
            EXPECT_TRUE(err.starts_with(c.only_its_entry
                                            ? "[sync] Set aside 1 upload queue entry that could not be read (entry 1: "
                                            : "[sync] Failed to read upload queue: "))
                << err;
            EXPECT_TRUE(err.ends_with(". Kept it as \"" + kept_path().string() + "\".\n")) << err;
        }
    }
}

// A second unusable queue never replaces the first one kept aside: each may
// still hold sessions to mend by hand.
TEST_F(Queue, EachUnusableFileIsKeptUnderItsOwnName) {
    const fs::path second = fs::path(path()) += ".invalid.2";
    // Both texts lack status and queued_at, so neither entry can be read. The first pass takes the
    // name .invalid, and the second finds it in use and goes to .invalid.2.
    for (const char* content : {"[{\"session_folder\":\"/rec/first\"}]", "[{\"session_folder\":\"/rec/second\"}]"}) {
        write_queue_file(content);
        testing::internal::CaptureStderr();
        enqueue_session("/rec/new");
        // The text is not checked here, but the capture must be ended: gtest allows one stderr
        // capture at a time, and the second pass starts another.
        testing::internal::GetCapturedStderr();
    }
    EXPECT_EQ(read_file(kept_path()), "[{\"session_folder\":\"/rec/first\"}]");
    EXPECT_EQ(read_file(second), "[{\"session_folder\":\"/rec/second\"}]");
    // One entry and not two: the second pass wrote its text over the queue that the first enqueue
    // had saved.
    ASSERT_EQ(load_sync_queue().size(), 1u);
}

TEST_F(Queue, OperationsChangeEveryMatchingEntryAndSaveAsTheRulesSay) {
    // The cases are built from these three: a pending and a failed entry of /rec/a, and an entry
    // of another folder that has to come through unchanged.
    const auto P = entry("/rec/a", QueueStatus::pending);
    const auto F = entry("/rec/a", QueueStatus::failed, "f1", "s1");
    const auto O = entry("/rec/b", QueueStatus::pending, "o1");
    // Takes the entry by value, so the shared originals stay as they are for the other cases.
    auto with = [](QueueEntry e, std::function<void(QueueEntry&)> change) {
        change(e);
        return e;
    };
    // What enqueue_session is expected to add: a pending entry with neither signature nor server
    // identifier. The marker replaces the time, which cannot be known beforehand.
    const auto fresh = entry("/rec/a", QueueStatus::pending, std::nullopt, std::nullopt, now_marker);
    // written tells a skipped save from one that stored the same content. "enqueue while pending"
    // and "no match still saves" both leave the entries as they were, but only the second must put
    // a new file in place.
    struct Case {
        const char* what;
        std::optional<std::vector<QueueEntry>> before;  // none: no file
        std::function<void()> operation;
        std::vector<QueueEntry> after;
        bool written;
    } cases[] = {
        {"enqueue while pending", std::vector{O, P}, [] { enqueue_session("/rec/a"); }, {O, P}, false},
        {"enqueue after a failed upload", std::vector{F, O}, [] { enqueue_session("/rec/a"); }, {F, O, fresh}, true},
        {"enqueue without a file", std::nullopt, [] { enqueue_session("/rec/a"); }, {fresh}, true},
        {"enqueue is per folder", std::vector{O}, [] { enqueue_session("/rec/a"); }, {O, fresh}, true},
        {"signature to every entry of the folder",
         std::vector{F, O, P},
         [] { set_queue_hmac("/rec/a", "h2"); },
         {with(F, [](auto& e) { e.hmac = "h2"; }), O, with(P, [](auto& e) { e.hmac = "h2"; })},
         true},
        {"empty server identifier stays text",
         std::vector{F, P},
         [] { set_queue_server_session_id("/rec/a", ""); },
         {with(F, [](auto& e) { e.server_session_id = ""; }), with(P, [](auto& e) { e.server_session_id = ""; })},
         true},
        {"complete removes failed and pending", std::vector{F, O, P}, [] { mark_queue_complete("/rec/a"); }, {O}, true},
        {"failed changes pending only",
         std::vector{F, O, P},
         [] { mark_queue_failed("/rec/a"); },
         {F, O, with(P, [](auto& e) { e.status = QueueStatus::failed; })},
         true},
        {"no match still saves", std::vector{O}, [] { mark_queue_failed("/rec/c"); }, {O}, true},
        {"other letter case is another folder", std::vector{P}, [] { set_queue_hmac("/rec/A", "h"); }, {P}, true},
        {"trailing separator is another folder", std::vector{P}, [] { mark_queue_complete("/rec/a/"); }, {P}, true},
        {"relative parts are not resolved", std::vector{P}, [] { mark_queue_failed("/rec/./a"); }, {P}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Removes the parent folder as well, so the case without a file starts without its
        // directory too.
        fs::remove_all(path().parent_path());
        if (c.before) write_queue_file(serialize_sync_queue(*c.before));
        const ino_t inode_before = inode();
        // Taken before the operation, and latest after it, so that a new entry's time must lie
        // between the two.
        const std::string earliest = now_rfc3339_utc();

        c.operation();

        const std::string latest = now_rfc3339_utc();
        EXPECT_EQ(inode() != inode_before, c.written);
        auto stored = load_sync_queue();
        // Must be an ASSERT: the loop below uses the positions of stored to index c.after, and
        // would run past its end if stored were longer.
        ASSERT_EQ(stored.size(), c.after.size());
        for (std::size_t i = 0; i < stored.size(); ++i) {
            QueueEntry expected = c.after[i];
            // The time is checked by form and range, then copied into the expectation, so that the
            // comparison of whole entries still covers the other fields.
            if (expected.queued_at == now_marker) {
                // The fraction comes in groups of three digits: none, 3, 6 or 9 of them match,
                // while ".1234" does not.
                EXPECT_TRUE(std::regex_match(stored[i].queued_at,
                                             std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.(\d{3}){1,3})?\+00:00)")))
                    << stored[i].queued_at;
                // The fixed form orders as text, fraction or none.
                EXPECT_LE(earliest, stored[i].queued_at);
                // Comparing as text works because '+' sorts before '.' and before the digits:
                // "09+00:00" comes before "09.123+00:00", and that before "09.123456+00:00".
                EXPECT_LE(stored[i].queued_at, latest);
                expected.queued_at = stored[i].queued_at;
            }
            EXPECT_EQ(stored[i], expected) << "entry " << i;
        }
    }
}

TEST_F(Queue, MarkingWithoutAFileCreatesTheFoldersAndAnEmptyList) {
    ASSERT_FALSE(fs::exists(home.home() / ".config"));
    EXPECT_EQ(load_sync_queue(), std::vector<QueueEntry>{});
    EXPECT_EQ(find_queue_hmac("/rec/a"), std::nullopt);
    EXPECT_EQ(find_queue_server_session_id("/rec/a"), std::nullopt);
    EXPECT_FALSE(fs::exists(home.home() / ".config"));  // looking creates nothing

    // There is neither a file nor a matching entry, and yet the save goes ahead and makes
    // .config/tarvo on its way.
    mark_queue_failed("/rec/a");
    EXPECT_EQ(read_file(path()), "[]");
}

// The answer goes by position in the file, whatever the status. In the second case the first
// /rec/a entry holds neither value, so both answers are empty although a later entry has "p1" and
// "s2".
TEST_F(Queue, FindsAnswerTheFirstEntryOfTheFolderWithoutWriting) {
    struct Case {
        const char* what;
        std::vector<QueueEntry> entries;
        std::optional<std::string> hmac, server_id;
    } cases[] = {
        {"older failed entry first",
         {entry("/rec/a", QueueStatus::failed, "f1", "s1"), entry("/rec/a", QueueStatus::pending, "p1", "s2")},
         "f1",
         "s1"},
        {"first holds none, later one does",
         {entry("/rec/b", QueueStatus::pending, "b1", "sb"), entry("/rec/a", QueueStatus::failed),
          entry("/rec/a", QueueStatus::pending, "p1", "s2")},
         std::nullopt,
         std::nullopt},
        {"no entry of the folder", {entry("/rec/b", QueueStatus::pending, "b1", "sb")}, std::nullopt, std::nullopt},
        {"another letter case", {entry("/REC/A", QueueStatus::pending, "b1", "sb")}, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        write_queue_file(serialize_sync_queue(c.entries));
        const ino_t inode_before = inode();
        EXPECT_EQ(find_queue_hmac("/rec/a"), c.hmac);
        EXPECT_EQ(find_queue_server_session_id("/rec/a"), c.server_id);
        EXPECT_EQ(inode(), inode_before);
    }
}

TEST_F(Queue, FolderBytesThatAreNoUtf8BecomeReplacementCharacters) {
    // 0xe9 opens a three-byte sequence in UTF-8, but the string ends right after it. The stored
    // text has U+FFFD in its place, the bytes ef bf bd.
    const fs::path folder("/rec/caf\xe9");
    enqueue_session(folder);
    // The raw path has to go through the same conversion as on enqueueing, or it would not match
    // the stored entry.
    set_queue_hmac(folder, "h");
    auto stored = load_sync_queue();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].session_folder, "/rec/caf\xef\xbf\xbd");
    EXPECT_EQ(stored[0].hmac, "h");
    EXPECT_EQ(find_queue_hmac("/rec/caf\xef\xbf\xbd"), "h");  // the text is the key
}

// Works on lists in memory and so needs no home folder. Of /a to /d, the second and the fourth are
// pending and must come back in that order.
TEST(QueueEntries, KeepPendingKeepsOrderAndOnlyPendingEntries) {
    std::vector<QueueEntry> all = {entry("/a", QueueStatus::failed), entry("/b", QueueStatus::pending),
                                   entry("/c", QueueStatus::complete), entry("/d", QueueStatus::pending)};
    EXPECT_EQ(keep_pending_entries(all),
              (std::vector<QueueEntry>{entry("/b", QueueStatus::pending), entry("/d", QueueStatus::pending)}));
}

TEST_F(Queue, AbandonedTemporariesOfTheQueueAreRemovedByTheNextChange) {
    write_queue_file("[]");
    const fs::path folder = path().parent_path();
    // Both leftovers share the folder and the ending, so the clean-up has to go by the name before
    // ".tmp-" to spare the other file.
    test::write_file(folder / "sync_queue.json.tmp-Ab12Z9", "[half");
    test::write_file(folder / "config.json.tmp-Ab12Z9", "{half");  // the configuration's own

    enqueue_session("/rec/a");

    EXPECT_FALSE(fs::exists(folder / "sync_queue.json.tmp-Ab12Z9"));
    EXPECT_TRUE(fs::exists(folder / "config.json.tmp-Ab12Z9"));
}

TEST_F(Queue, AFailedSaveIsLoggedAndLeavesWhatIsInTheWay) {
    // A directory in this place makes the save fail even when the tests run as root, whom
    // permission bits would not stop.
    fs::create_directories(path());  // a folder where the file belongs
    testing::internal::CaptureStderr();
    enqueue_session("/rec/a");
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(err.starts_with("[sync] Failed to save upload queue: ")) << err;
    EXPECT_TRUE(fs::is_directory(path()));
    // The directory must not be taken for an unusable queue and moved aside.
    EXPECT_FALSE(fs::exists(kept_path()));
}

// Every thread's changes survive the others': the cycles never interleave.
TEST_F(Queue, ConcurrentChangesAreAllKept) {
    constexpr int threads = 8, per_thread = 50;
    // Each pair of numbers gives its own folder, such as /rec/3-17, so no two threads change the
    // same entry and a missing one points to a lost save.
    auto folder = [](int t, int i) { return "/rec/" + std::to_string(t) + "-" + std::to_string(i); };
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        // t is captured by value because the loop goes on changing it while the workers run. What
        // is captured by reference lives until after the join.
        workers.emplace_back([&, t] {
            for (int i = 0; i < per_thread; ++i) {
                enqueue_session(folder(t, i));
                // The signature contains the folder, so a value that landed on the wrong entry
                // would be noticed below.
                set_queue_hmac(folder(t, i), "h" + folder(t, i));
                if (i % 5 == 0) mark_queue_complete(folder(t, i));
                if (i % 5 == 1) mark_queue_failed(folder(t, i));
            }
        });
    }
    for (auto& w : workers) w.join();

    const auto stored = load_sync_queue();
    // In each thread i % 5 == 0 holds for ten of the 50 values (0, 5, up to 45), and those entries
    // are removed as complete. That leaves 8 * 50 * 4 / 5 = 320; per_thread has to stay a multiple
    // of 5 for this to hold.
    EXPECT_EQ(stored.size(), static_cast<std::size_t>(threads * per_thread * 4 / 5));
    for (int t = 0; t < threads; ++t) {
        for (int i = 0; i < per_thread; ++i) {
            const std::string f = folder(t, i);
            auto found =
                std::find_if(stored.begin(), stored.end(), [&](const auto& e) { return e.session_folder == f; });
            if (i % 5 == 0) {
                EXPECT_EQ(found, stored.end()) << f;
                continue;
            }
            // Must be an ASSERT, because found is dereferenced next.
            ASSERT_NE(found, stored.end()) << f;
            EXPECT_EQ(found->hmac, "h" + f);
            EXPECT_EQ(found->status, i % 5 == 1 ? QueueStatus::failed : QueueStatus::pending) << f;
        }
    }
}

// A second instance of the program changes the same file: the file lock keeps
// the two processes' cycles apart as the mutex does for threads.
TEST_F(Queue, AnotherProcessChangingTheQueueLosesNothing) {
    constexpr int per_process = 100;
    write_queue_file("[]");
    auto enqueue_all = [](const std::string& prefix) {
        for (int i = 0; i < per_process; ++i) enqueue_session(prefix + std::to_string(i));
    };
    // The child starts with a copy of the fixture, so both processes have the same home path and
    // work on the same file.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The child must leave through _exit: returning from here would run the fixture's teardown
        // and the rest of the test run a second time in the child.
        enqueue_all("/child/");
        ::_exit(0);
    }
    enqueue_all("/parent/");
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // The child passes 0 to _exit, so a failure here means that it ended some other way, for
    // instance by a signal.
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    // The prefixes keep the names of the two processes apart, so 200 entries must be there: 100
    // from each.
    EXPECT_EQ(load_sync_queue().size(), static_cast<std::size_t>(2 * per_process));
}

}  // namespace
}  // namespace tarvo::sync
