/*
 * Checks how band calibration profiles are kept as JSON files, one per mapped device name, and how
 * a profile is computed from band values. The fixture sets up a temporary home and a manager whose
 * folder lies inside it. Tests either save through the code or plant a file at the path a name
 * maps to, then compare error texts, printed output, folder listings and permissions. Several run
 * a table of cases over the same path, so what one case leaves there has to be cleared or
 * overwritten before the next.
 */
#include "src/commands/band_calibration.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include <cmath>
#include <functional>
#include <regex>

#include "platform/sys/echo_input.hpp"
#include "src/commands/calibration_commands.hpp"
#include "tests/support/file_text.hpp"
#include "tests/support/status_text.hpp"
#include "tests/support/temp_home.hpp"

namespace tarvo::commands {
namespace {

namespace fs = std::filesystem;

using test::read_file;
using test::write_file;

// Sorted because directory iteration has no defined order. Folders and leftover temporaries are
// listed too, so comparing the result with an exact list also proves that nothing else is there.
std::vector<std::string> files_in(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// The values are given by position, so they depend on the field order of the struct. All the
// numbers are exact in binary, which lets the tests compare a loaded profile with == after a trip
// through text.
records::BandCalibrationProfile sample_profile(std::string device) {
    return {std::move(device), 1419535.5, 94.0, 1000.0, 60.0, 48000.0, "2024-05-01T12:00:00+00:00"};
}

class BandCalibrationFiles : public ::testing::Test {
protected:
    BandCalibrationFiles() {
        auto made = new_calibration_manager();
        // EXPECT rather than ASSERT, because the ASSERT macros return from the function and cannot
        // be used in a constructor.
        EXPECT_TRUE(made.ok());
        manager = made.value();
    }

    // The loaded profile or error, with what went to standard output.
    std::pair<Result<records::BandCalibrationProfile>, std::string> load(const std::string& device) {
        testing::internal::CaptureStdout();
        auto loaded = load_band_calibration_file(manager, device);
        return {std::move(loaded), testing::internal::GetCapturedStdout()};
    }

    test::TempHome home;
    CalibrationManager manager;
};

TEST_F(BandCalibrationFiles, ManagerKeepsItsFolderUnderTheHome) {
    EXPECT_EQ(manager.folder, home.home() / ".tarvo" / "calibrations");
    EXPECT_TRUE(fs::is_directory(manager.folder));

    // A file where the folder should be cannot be made into one.
    test::TempHome other;
    // The second TempHome is now the one in force, so the next manager looks there and finds a
    // plain file where it needs a folder.
    write_file(other.home() / ".tarvo", "x");
    auto made = new_calibration_manager();
    ASSERT_FALSE(made.ok());
    // rfind with position 0 can match only at the start, so this tests for a prefix and leaves the
    // system's own text open.
    EXPECT_EQ(made.error().message.rfind("Failed to create calibration directory: ", 0), 0u) << made.error().message;
}

TEST_F(BandCalibrationFiles, FileNamesReplaceTheNineReservedCharacters) {
    // The first two names differ in a reserved character and end up at the same file, so two
    // devices can share one profile. The third name holds all nine characters. The last two show
    // that dots and an empty name need no special treatment, since the suffix always makes a
    // proper file name out of them.
    struct Case {
        std::string device;
        std::string file;
    } cases[] = {
        {"Mic: Front/Left", "Mic_ Front_Left_band.json"},
        {"Mic: Front_Left", "Mic_ Front_Left_band.json"},
        {"a/b\\c:d*e?f\"g<h>i|j", "a_b_c_d_e_f_g_h_i_j_band.json"},
        {"Über Mic. 2 (USB)", "Über Mic. 2 (USB)_band.json"},
        {"..", ".._band.json"},
        {"", "_band.json"},
    };
    for (const auto& c : cases) {
        auto path = band_calibration_path(manager, c.device);
        ASSERT_TRUE(path) << c.device;
        EXPECT_EQ(*path, manager.folder / c.file) << c.device;
    }
}

TEST_F(BandCalibrationFiles, SavedFileIsPrettyInFieldOrderAndLoadsBack) {
    records::BandCalibrationProfile profile = sample_profile("Mic: Front/Left");
    ASSERT_EQ(test::error_text(save_band_calibration_file(manager, profile)), std::nullopt);
    const fs::path path = manager.folder / "Mic_ Front_Left_band.json";
    // The whole text is compared, which fixes the two-space indent, the field order, the \".0\" on
    // whole numbers and the absence of a final newline.
    EXPECT_EQ(read_file(path),
              "{\n"
              "  \"device_id\": \"Mic: Front/Left\",\n"
              "  \"calibration_factor\": 1419535.5,\n"
              "  \"reference_level_db\": 94.0,\n"
              "  \"reference_frequency\": 1000.0,\n"
              "  \"measured_rms_squared_1000hz\": 60.0,\n"
              "  \"sample_rate\": 48000.0,\n"
              "  \"calibration_date\": \"2024-05-01T12:00:00+00:00\"\n"
              "}");
    EXPECT_EQ(files_in(manager.folder), std::vector<std::string>{"Mic_ Front_Left_band.json"});

    auto [loaded, out] = load("Mic: Front/Left");
    ASSERT_TRUE(loaded.ok());
    EXPECT_EQ(loaded.value(), profile);
    EXPECT_EQ(out, "Loading band calibration from: " + path.string() + "\n");

    // The name that maps to the same file finds it; the stored device_id is not compared.
    auto [same_file, ignored] = load("Mic: Front_Left");
    ASSERT_TRUE(same_file.ok());
    EXPECT_EQ(same_file.value().device_id, "Mic: Front/Left");

    // Saving again replaces the content whole and leaves no temporary file behind.
    profile.reference_level_db = 114.0;
    ASSERT_EQ(test::error_text(save_band_calibration_file(manager, profile)), std::nullopt);
    EXPECT_NE(read_file(path).find("\"reference_level_db\": 114.0,"), std::string::npos);
    EXPECT_EQ(files_in(manager.folder), std::vector<std::string>{"Mic_ Front_Left_band.json"});
}

TEST_F(BandCalibrationFiles, ReadingAcceptsAnyKeyOrderIntegersArraysAndUnknownKeys) {
    const records::BandCalibrationProfile expected = sample_profile("Mic");
    // The first form is an object with its keys shuffled, an unknown key and whole numbers, so
    // 48000 has to read as 48000.0. The second has no keys at all, and its values are taken in
    // field order.
    const std::string forms[] = {
        "{\"calibration_date\":\"2024-05-01T12:00:00+00:00\",\"sample_rate\":48000,\"extra\":[1],"
        "\"measured_rms_squared_1000hz\":60,\"reference_frequency\":1000,\"reference_level_db\":94,"
        "\"calibration_factor\":1419535.5,\"device_id\":\"Mic\"}",
        "[\"Mic\",1419535.5,94,1000.0,60,48000,\"2024-05-01T12:00:00+00:00\"]",
    };
    for (const auto& text : forms) {
        write_file(manager.folder / "Mic_band.json", text);
        auto [loaded, out] = load("Mic");
        ASSERT_TRUE(loaded.ok()) << text;
        EXPECT_EQ(loaded.value(), expected) << text;
    }
}

TEST_F(BandCalibrationFiles, UnreadableProfilesFailWithTheReadersText) {
    const std::string prefix = "Failed to parse band calibration file: ";
    // The column is where the reader noticed the problem. A missing field shows only at the
    // closing brace, column 157; a duplicate shows at the end of the second key, column 30, before
    // its value is read; the null ends at column 44.
    struct Case {
        std::string text;
        std::string error;
    } cases[] = {
        {"{\"device_id\":\"Mic\",\"calibration_factor\":1.0,\"reference_level_db\":94.0,\"reference_frequency\":1000.0,"
         "\"measured_rms_squared_1000hz\":60.0,\"calibration_date\":\"d\"}",
         prefix + "missing field `sample_rate` at line 1 column 157"},
        {"{\"device_id\":\"Mic\",\"calibration_factor\":null}",
         prefix + "invalid type: null, expected f64 at line 1 column 44"},
        {"{\"device_id\":\"Mic\",\"device_id\":\"Mic\"}", prefix + "duplicate field `device_id` at line 1 column 30"},
        {"\"Mic\"", prefix + "invalid type: string \"Mic\", expected struct BandCalibrationProfile at line 1 column 5"},
    };
    // The path follows the reader's text in each message, so a user can tell which file to repair.
    const std::string in_file = " (file \"" + (manager.folder / "Mic_band.json").string() + "\")";
    for (const auto& c : cases) {
        write_file(manager.folder / "Mic_band.json", c.text);
        auto [loaded, out] = load("Mic");
        ASSERT_FALSE(loaded.ok()) << c.text;
        EXPECT_EQ(loaded.error().message, c.error + in_file);
    }

    // A factor that is not finite is stored as null and cannot be loaded back.
    records::BandCalibrationProfile infinite = sample_profile("Mic");
    infinite.calibration_factor = INFINITY;
    ASSERT_EQ(test::error_text(save_band_calibration_file(manager, infinite)), std::nullopt);
    EXPECT_NE(read_file(manager.folder / "Mic_band.json").find("\"calibration_factor\": null,"), std::string::npos);
    auto [loaded, out] = load("Mic");
    ASSERT_FALSE(loaded.ok());
    // Only the start is compared, since the line and column depend on the layout of the saved
    // file.
    EXPECT_EQ(loaded.error().message.rfind(prefix + "invalid type: null, expected f64", 0), 0u);
}

TEST_F(BandCalibrationFiles, FilesThatCannotBeReadAsTextFailAsUnreadable) {
    const fs::path path = manager.folder / "Mic_band.json";
    // A complete profile apart from the byte 0xff, which never occurs in UTF-8. Nothing else in it
    // could fail, so the error has to come from the encoding check, and it is reported as a read
    // failure rather than a parse failure.
    const std::string valid_but_for_one_byte =
        "{\"device_id\":\"Mic\xff\",\"calibration_factor\":1.0,\"reference_level_db\":94.0,"
        "\"reference_frequency\":1000.0,\"measured_rms_squared_1000hz\":60.0,\"sample_rate\":48000.0,"
        "\"calibration_date\":\"d\"}";
    struct Case {
        const char* what;
        std::function<void()> make;
        std::string error;
    } cases[] = {
        {"a folder in its place", [&] { fs::create_directory(path); },
         "Failed to read band calibration file: Is a directory (os error 21)"},
        {"bytes that are no UTF-8", [&] { write_file(path, valid_but_for_one_byte); },
         "Failed to read band calibration file: stream did not contain valid UTF-8"},
        {"a lone continuation byte in an otherwise empty file", [&] { write_file(path, "\x80"); },
         "Failed to read band calibration file: stream did not contain valid UTF-8"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // remove_all because the case before may have left a folder; it also accepts that nothing
        // is there on the first round.
        fs::remove_all(path);
        c.make();
        auto [loaded, out] = load("Mic");
        ASSERT_FALSE(loaded.ok());
        EXPECT_EQ(loaded.error().message, c.error + " (file \"" + path.string() + "\")");
        // The loading line is printed even though the read fails, so the output shows which file
        // was tried.
        EXPECT_EQ(out, "Loading band calibration from: " + path.string() + "\n");
    }
}

TEST_F(BandCalibrationFiles, StatusSaveLoadDeleteRoundTrip) {
    // The commands work on this state and load() on the fixture's manager. Both point at the same
    // folder, so each sees the files the other leaves.
    CalibrationManagerState state(manager);
    // No profile is an ordinary answer of false, not an error; load() for the same device does
    // fail.
    EXPECT_EQ(get_calibration_status(state, "USB Mic").value(), false);
    auto [missing, out] = load("USB Mic");
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().message, "No band calibration found for device: USB Mic");
    EXPECT_EQ(out, "Loading band calibration from: " + (manager.folder / "USB Mic_band.json").string() + "\n");

    ASSERT_EQ(test::error_text(save_band_calibration(state, sample_profile("USB Mic"))), std::nullopt);
    EXPECT_EQ(get_calibration_status(state, "USB Mic").value(), true);
    ASSERT_EQ(test::error_text(delete_band_calibration(state, "USB Mic")), std::nullopt);
    EXPECT_EQ(get_calibration_status(state, "USB Mic").value(), false);
    // Deleting a profile that is already gone succeeds, so a caller may repeat the command without
    // checking the status first.
    EXPECT_EQ(test::error_text(delete_band_calibration(state, "USB Mic")), std::nullopt);
}

TEST_F(BandCalibrationFiles, DeletingRemovesOnlyAFile) {
    const fs::path path = manager.folder / "Mic_band.json";
    // The empty folder has its own case because a general remove, such as fs::remove, would delete
    // it. Here a folder is refused whether or not it has content, and it must still be there
    // afterwards.
    struct Case {
        const char* what;
        std::function<void()> make;
        std::optional<std::string> error;
        bool remains;
    } cases[] = {
        {"a profile file", [&] { write_file(path, "{}"); }, std::nullopt, false},
        {"nothing there", [] {}, std::nullopt, false},
        {"an empty folder in its place", [&] { fs::create_directory(path); },
         "Failed to delete band calibration file: Is a directory (os error 21)", true},
        {"a folder with content in its place",
         [&] {
             fs::create_directory(path);
             write_file(path / "kept", "x");
         },
         "Failed to delete band calibration file: Is a directory (os error 21)", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Clears the folder that a refused deletion left behind, together with its content.
        fs::remove_all(path);
        c.make();
        EXPECT_EQ(test::error_text(delete_band_calibration_file(manager, "Mic")), c.error);
        EXPECT_EQ(fs::exists(path), c.remains);
    }
}

TEST_F(BandCalibrationFiles, TemporariesOfKilledSavesGoAtStartAndBeforeASave) {
    // All the leftovers share this content, so what is removed is decided by the file name alone.
    const std::string full(300, 'x');
    // The first two match: a profile file name, then \".tmp-\" and six letters or digits, with an
    // empty device name allowed. The third does not belong to a profile file and the fourth has
    // five characters after the dash, so both must survive.
    write_file(manager.folder / "Mic_band.json.tmp-a1B2c3", full);
    write_file(manager.folder / "_band.json.tmp-Q9w8E7", full);
    write_file(manager.folder / "notes.txt.tmp-a1B2c3", full);
    write_file(manager.folder / "Mic_band.json.tmp-a1B2c", full);
    auto again = new_calibration_manager();  // what the next start-up does
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(files_in(manager.folder), (std::vector<std::string>{"Mic_band.json.tmp-a1B2c", "notes.txt.tmp-a1B2c3"}));

    // This leftover belongs to another device, yet saving Mic removes it: a save clears the whole
    // folder, not just the temporaries of its own file.
    write_file(manager.folder / "Other_band.json.tmp-Zz0Zz0", full);
    ASSERT_EQ(test::error_text(save_band_calibration_file(manager, sample_profile("Mic"))), std::nullopt);
    EXPECT_EQ(files_in(manager.folder),
              (std::vector<std::string>{"Mic_band.json", "Mic_band.json.tmp-a1B2c", "notes.txt.tmp-a1B2c3"}));
}

TEST_F(BandCalibrationFiles, ProfilesAreAsPrivateAsTheConfiguration) {
    const fs::path path = manager.folder / "Mic_band.json";
    write_file(path, "old");
    // The old file starts out readable by everyone, so the 0600 below shows that a save does not
    // carry over the mode of the file it replaces.
    fs::permissions(path, fs::perms(0644));
    ASSERT_EQ(test::error_text(save_band_calibration_file(manager, sample_profile("Mic"))), std::nullopt);
    EXPECT_EQ(fs::status(path).permissions() & fs::perms::all, fs::perms(0600));

    // The folder lists the device names: its owner's alone, and one an earlier
    // version left open is closed at the next start.
    EXPECT_EQ(fs::status(manager.folder).permissions() & fs::perms::all, fs::perms(0700));
    fs::permissions(manager.folder, fs::perms(0755));
    ASSERT_TRUE(new_calibration_manager().ok());
    EXPECT_EQ(fs::status(manager.folder).permissions() & fs::perms::all, fs::perms(0700));
}

TEST_F(BandCalibrationFiles, WriteFailuresCarryTheSystemsText) {
    // A save does not create the folder again; that happens in new_calibration_manager, so losing
    // the folder while running makes saves fail until the next start.
    fs::remove_all(manager.folder);
    EXPECT_EQ(test::error_text(save_band_calibration_file(manager, sample_profile("Mic"))),
              "Failed to write band calibration file: No such file or directory (os error 2)");
}

TEST_F(BandCalibrationFiles, NamesWithControlCharactersNeverBecomeFileNames) {
    // The explicit length 5 keeps the zero byte and the x after it; without it the string would
    // end at \"Mic\". The last but one is U+0085, a control character that takes two bytes in
    // UTF-8, so looking for bytes below 0x20 would miss it.
    const std::string names[] = {std::string("Mic\0x", 5), "Mic\nfake", "Mic\x1b[2J", "Mic\x7f", "Mic\xc2\x85", "\t"};
    // A file that a name with its control character dropped or replaced would hit stays untouched.
    write_file(manager.folder / "Mic_band.json", "{}");
    for (const auto& name : names) {
        // Having no path decides all the answers below: the profile does not exist, saving fails,
        // loading finds nothing and deleting has nothing to do.
        EXPECT_EQ(band_calibration_path(manager, name), std::nullopt);
        EXPECT_FALSE(band_calibration_exists(manager, name));
        auto saved = save_band_calibration_file(manager, sample_profile(name));
        ASSERT_FALSE(saved.ok());
        EXPECT_EQ(saved.error().message.rfind("Failed to write band calibration file: ", 0), 0u);

        auto [loaded, out] = load(name);
        ASSERT_FALSE(loaded.ok());
        EXPECT_EQ(loaded.error().message, "No band calibration found for device: " + escape_control_characters(name));
        EXPECT_EQ(out.rfind("Loading band calibration from: " + manager.folder.string() + "/", 0), 0u);
        // The final newline is left out as it belongs to the message. The cast matters because
        // bytes from 0x80 up are negative where char is signed and would fail the comparison.
        for (char c : out.substr(0, out.size() - 1)) EXPECT_GE(static_cast<unsigned char>(c), 0x20) << out;

        EXPECT_EQ(test::error_text(delete_band_calibration_file(manager, name)), std::nullopt);
    }
    // 0x7f is above 0x20 and so passes the loop's check unnoticed; the escaped form in the printed
    // path is therefore compared in full.
    EXPECT_EQ(load("Mic\x7f").second,
              "Loading band calibration from: " + (manager.folder / "Mic\\u{7f}_band.json").string() + "\n");
    EXPECT_EQ(files_in(manager.folder), std::vector<std::string>{"Mic_band.json"});
    EXPECT_EQ(read_file(manager.folder / "Mic_band.json"), "{}");
    // Printable non-ASCII stays a normal name.
    EXPECT_TRUE(band_calibration_path(manager, "Mic\xc2\xa0Pro"));
}

// Uses a home of its own without a manager, so the check further down can show that computing a
// profile creates nothing on disk.
TEST(CreateBandCalibration, NeedsThirtyOneBandsAndComputesTheFactor) {
    test::TempHome home;
    auto wrong = create_band_calibration("Mic", std::vector<double>(30, 1.0), 94.0, 48000.0);
    ASSERT_FALSE(wrong.ok());
    EXPECT_EQ(wrong.error().message, "Expected 31 band values, got 30");
    auto empty = create_band_calibration("Mic", {}, 94.0, 48000.0);
    EXPECT_EQ(empty.error().message, "Expected 31 band values, got 0");

    std::vector<double> bands(31, 5.0);
    // Index 17 is the 1 kHz band. The others hold 5.0, so reading a neighbouring band would show
    // up in the measured value.
    bands[17] = 48000.0;
    auto made = create_band_calibration("Mic", bands, 94.0, 48000.0);
    ASSERT_TRUE(made.ok());
    const auto& p = made.value();
    EXPECT_EQ(p.device_id, "Mic");
    // With the measured value equal to the sample rate, the factor comes to 10^(94/20), about
    // 50118.7. The ratio is compared because doubles of that size lie about 7e-12 apart, so an
    // absolute tolerance of 1e-12 would demand an exact match.
    EXPECT_NEAR(p.calibration_factor / std::pow(10.0, 94.0 / 20.0), 1.0, 1e-12);
    EXPECT_EQ(p.reference_level_db, 94.0);
    EXPECT_EQ(p.reference_frequency, 1000.0);
    EXPECT_EQ(p.measured_rms_squared_1000hz, 48000.0);
    EXPECT_EQ(p.sample_rate, 48000.0);
    // The date must be in UTC, written as +00:00 rather than Z; fractions of a second are
    // optional.
    EXPECT_TRUE(std::regex_match(p.calibration_date, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d+)?\+00:00)")))
        << p.calibration_date;
    EXPECT_FALSE(fs::exists(home.home() / ".tarvo"));

    // Nothing is validated: no 1 kHz energy gives an infinite factor.
    bands[17] = 0.0;
    // Creation succeeds all the same. If such a profile is saved, the factor is written as null
    // and loading it fails, as the file tests above show.
    EXPECT_TRUE(std::isinf(create_band_calibration("Mic", bands, 94.0, 48000.0).value().calibration_factor));
}

}  // namespace
}  // namespace tarvo::commands
