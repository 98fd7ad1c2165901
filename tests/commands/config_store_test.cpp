/*
 * Runs load_app_config() and save_app_config() on real files in a temporary home and checks the
 * record that comes back, the bytes left on disk and the text printed. A test puts something at
 * config_path(), or leaves the path empty, then calls the code and compares. Expected file text
 * mostly comes from serialize_app_config(), not from JSON spelled out by hand. A capture has to be
 * closed before the next one of the same stream opens, since googletest allows one at a time.
 */
#include "src/commands/config_store.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <algorithm>

#include <fstream>
#include <sstream>

#include "tests/support/file_text.hpp"
#include "tests/support/status_text.hpp"
#include "tests/support/temp_home.hpp"

namespace tarvo::commands {
namespace {

namespace fs = std::filesystem;
using test::read_file;

// Also makes the folder.
void write_file(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    test::write_file(p, text);
}

// Everything below a folder, as one text, to look for secrets in it.
std::string all_files_below(const fs::path& root) {
    std::string all;
    // The contents are joined with nothing between them and in no fixed order, so this suits a
    // search for a text, not a comparison.
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        if (e.is_regular_file()) all += read_file(e.path());
    }
    return all;
}

// googletest builds a new fixture object for each test, so files that one test leaves in its home
// are not seen by the next.
class ConfigStore : public ::testing::Test {
protected:
    fs::path config_path() const { return home.home() / ".config" / "tarvo" / "config.json"; }
    test::TempHome home;
};

TEST_F(ConfigStore, EmptyHomeWritesTheDefaultsExactly) {
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    records::AppConfig loaded = load_app_config();
    std::string out = testing::internal::GetCapturedStdout();
    std::string err = testing::internal::GetCapturedStderr();

    EXPECT_EQ(loaded, records::AppConfig{});
    EXPECT_EQ(read_file(config_path()), records::serialize_app_config(records::AppConfig{}, true));
    EXPECT_EQ(read_file(config_path()).back(), '}');
    // The line names .config, not the tarvo folder inside it. It is expected two times for this
    // single call, which both looks for a file and writes the default one.
    std::string line = "Config path: \"" + (home.home() / ".config").string() + "\"\n";
    EXPECT_EQ(out, line + line);
    EXPECT_EQ(err, "");
}

// Each refused file keeps a name of its own: a later one never replaces an
// earlier one (its venue and credential would be gone).
TEST_F(ConfigStore, UnusableFilesAreKeptAsideEachUnderItsOwnNameAndReplacedByDefaults) {
    // Order matters: the three cases share one home, so the first is kept as .invalid, the second
    // finds that name in use and gets .invalid.2, and the third .invalid.3. Moving or adding a
    // case shifts the later names.
    struct Case {
        std::string content;
        std::string message;
        std::string kept_as;
    } cases[] = {
        {"{}",
         "Failed to parse config file: missing field `global_integration_duration` at line 1 column 2. Using defaults.",
         "config.json.invalid"},
        {"", "Failed to parse config file: EOF while parsing a value at line 1 column 0. Using defaults.",
         "config.json.invalid.2"},
        {"{\"x\":\"\xff\"}", "Failed to read config file: stream did not contain valid UTF-8. Using defaults.",
         "config.json.invalid.3"},
    };
    for (const auto& c : cases) {
        write_file(config_path(), c.content);
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        records::AppConfig loaded = load_app_config();
        testing::internal::GetCapturedStdout();
        std::string err = testing::internal::GetCapturedStderr();
        const fs::path kept = config_path().parent_path() / c.kept_as;
        EXPECT_EQ(err, c.message + " Kept it as \"" + kept.string() + "\".\n");
        EXPECT_EQ(loaded, records::AppConfig{});
        EXPECT_EQ(read_file(config_path()), records::serialize_app_config(records::AppConfig{}, true));
    }
    // Checked after the last round, because a later case overwriting an earlier kept file would
    // not show while the loop is still running.
    for (const auto& c : cases) EXPECT_EQ(read_file(config_path().parent_path() / c.kept_as), c.content);
}

TEST_F(ConfigStore, FileWithoutOptionalKeysLoadsAndIsNotRewritten) {
    // Besides lacking the optional keys, this text has a whole number for a decimal field (3 is
    // read as 3.0) and an unknown key, which is ignored. The time range crosses midnight and is
    // taken as it stands.
    std::string text =
        "{\"global_integration_duration\":60,\"per_band_integration_duration\":1,\"secondary_integration_duration\":2,"
        "\"session_config\":{\"time_ranges\":[[{\"start_time\":\"22:00\",\"end_time\":\"06:00\"},"
        "{\"db_a_limit\":95,\"db_c_limit\":110,\"per_band_limits\":[1,2,3,4,5,6,7,8,9,10]}]]},"
        "\"octave_band_offsets_a\":[0,0,0,0,0,0,0,0,0,0],\"octave_band_offsets_c\":[0,0,0,0,0,0,0,0,0,0],"
        "\"danger_limit_a\":2.5,\"danger_limit_c\":3,\"unknown\":[{}]}";
    write_file(config_path(), text);
    testing::internal::CaptureStdout();
    records::AppConfig loaded = load_app_config();
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(loaded.global_integration_duration, 60u);
    EXPECT_EQ(loaded.session_config.time_ranges[0].first.end_time, "06:00");
    EXPECT_EQ(loaded.danger_limit_c, 3.0);
    EXPECT_FALSE(loaded.venue_name);
    EXPECT_EQ(read_file(config_path()), text);
}

TEST_F(ConfigStore, EmptyTimePeriodListIsReplacedAndEverythingElseKept) {
    records::AppConfig stored;
    // Only the list is emptied. The fields below get recognisable values, so falling back to a
    // whole default record would fail the comparison.
    stored.session_config.time_ranges.clear();
    stored.global_integration_duration = 60;
    stored.danger_limit_a = 2.5;
    stored.license_key = "plain-credential";
    stored.venue_name = "Hall";
    stored.room_name = "Room 2";
    stored.admin_password_hash = std::string(64, 'a');
    const std::string text = records::serialize_app_config(stored, true);
    write_file(config_path(), text);

    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    records::AppConfig loaded = load_app_config();
    testing::internal::GetCapturedStdout();
    std::string err = testing::internal::GetCapturedStderr();

    records::AppConfig expected = stored;
    expected.session_config = records::default_session_config();
    EXPECT_EQ(loaded, expected);
    EXPECT_EQ(err, "Warning: config file holds no time periods; using the default all-day period\n");
    EXPECT_EQ(read_file(config_path()), text);  // rewritten only at the next change
    // += appends to the file name itself and gives config.json.invalid; / would name an entry
    // below config.json.
    EXPECT_FALSE(fs::exists(fs::path(config_path()) += ".invalid"));
}

TEST_F(ConfigStore, PathThatIsAFolderFallsBackToDefaultsInMemory) {
    // A folder in the file's place makes both the read and the later write of the defaults fail,
    // so one load reports two messages.
    fs::create_directories(config_path());
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    records::AppConfig loaded = load_app_config();
    testing::internal::GetCapturedStdout();
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(loaded, records::AppConfig{});
    // The line break directly after "Using defaults." shows that no note about a kept file
    // follows, unlike for files with unusable content.
    EXPECT_NE(err.find("Failed to read config file: Is a directory (os error 21). Using defaults.\n"),
              std::string::npos)
        << err;
    EXPECT_NE(err.find("Warning: Failed to save default config: Failed to write config file: "), std::string::npos)
        << err;
    EXPECT_TRUE(fs::is_directory(config_path()));
}

TEST_F(ConfigStore, CredentialIsNeverOnDiskInPlainText) {
    const std::string secret = "credential-7f3a9c";
    records::AppConfig c;
    c.license_key = secret;
    testing::internal::CaptureStdout();
    ASSERT_EQ(test::error_text(save_app_config(c)), std::nullopt);
    records::AppConfig loaded = load_app_config();
    testing::internal::GetCapturedStdout();

    EXPECT_EQ(loaded.license_key, secret);
    // The search covers everything below root(), so a copy in some other file would be found too.
    // It has to run before the hand-written file below puts the same text on disk.
    EXPECT_EQ(all_files_below(home.root()).find(secret), std::string::npos);

    // A credential written by hand is plain text and is read as it stands.
    records::AppConfig by_hand;
    by_hand.license_key = secret;
    std::string text = records::serialize_app_config(by_hand, true);
    write_file(config_path(), text);
    testing::internal::CaptureStdout();
    EXPECT_EQ(load_app_config().license_key, secret);
    testing::internal::GetCapturedStdout();
}

TEST_F(ConfigStore, SaveReplacesTheFileWholeAndKeepsItPrivate) {
    testing::internal::CaptureStdout();
    ASSERT_EQ(test::error_text(save_app_config(records::AppConfig{})), std::nullopt);
    // A hard link to the old file keeps the old content: the save wrote a new
    // file and renamed it, so a crash mid-write cannot truncate config.json.
    fs::path old_link = home.root() / "old.json";
    fs::create_hard_link(config_path(), old_link);
    records::AppConfig changed;
    changed.venue_name = "Hall";
    ASSERT_EQ(test::error_text(save_app_config(changed)), std::nullopt);
    testing::internal::GetCapturedStdout();

    // Writing in place would have changed this text too, as both names would still lead to the
    // same file.
    EXPECT_EQ(read_file(old_link), records::serialize_app_config(records::AppConfig{}, true));
    EXPECT_EQ(read_file(config_path()), records::serialize_app_config(changed, true));
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(config_path().parent_path())) names.push_back(e.path().filename());
    EXPECT_EQ(names, std::vector<std::string>{"config.json"});

    struct stat st {};
    ASSERT_EQ(::stat(config_path().c_str(), &st), 0);
    // The mask drops the file type bits of st_mode. This test does not call write_file(), so the
    // folder's 0700 checked below is not that helper's doing.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(config_path().parent_path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

// What a kill between creating a save's temporary and renaming it leaves.
TEST_F(ConfigStore, LoadingRemovesTheTemporariesOfKilledSaves) {
    const std::string full = records::serialize_app_config(records::AppConfig{}, true);
    write_file(config_path(), full);
    const fs::path folder = config_path().parent_path();
    // The first two names, config.json.tmp- plus six characters, must go. The third ends in a
    // single character and the fourth belongs to another file, so both must stay: the cleanup may
    // not take files that merely look similar.
    for (const char* name :
         {"config.json.tmp-k1LLd0", "config.json.tmp-Zz9aB2", "config.json.tmp-x", "notes.tmp-Zz9aB2"}) {
        write_file(folder / name, full);
    }
    testing::internal::CaptureStdout();
    EXPECT_EQ(load_app_config(), records::AppConfig{});
    testing::internal::GetCapturedStdout();
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename());
    // Directory order is unspecified, so the names are sorted before the comparison.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"config.json", "config.json.tmp-x", "notes.tmp-Zz9aB2"}));
}

TEST_F(ConfigStore, DefaultOutputFolderIsBelowTheDocumentsFolder) {
    home.env().set("XDG_DOCUMENTS_DIR", (home.root() / "Docs").string());
    auto dir = default_output_dir();
    ASSERT_TRUE(dir.ok());
    EXPECT_EQ(dir.value(), home.root() / "Docs" / "tarvo-sessions");
    // Asking for the path does not create the folder.
    EXPECT_FALSE(fs::exists(dir.value()));
}

}  // namespace
}  // namespace tarvo::commands
