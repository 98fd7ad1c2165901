/*
 * Checks how a session folder is packaged: which clips go into session.zip, how the folder is
 * signed, and which files lose their write permission. Tests build a folder, call
 * zip_session_wavs() and then examine the archive or pass the folder on to compute_session_hmac()
 * or protect_session_files(). Archiving comes before signing because the signature also covers
 * entries read back from the archive. A separate Python script lists the entries and computes the
 * signature, so these results are not judged by the C++ code alone.
 */
#include "src/sync/package.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/sys/digest.hpp"
#include "platform/zip/zip_archive.hpp"
#include "tests/support/file_text.hpp"
#include "tests/support/session_fixture.hpp"
#include "tests/support/temp_home.hpp"
#include "tests/support/wait_until.hpp"

namespace tarvo::sync {
namespace {

namespace fs = std::filesystem;

// Found through the path of this source file, so the source tree must be present where the tests
// run.
const fs::path checker = fs::path(__FILE__).parent_path() / "independent_package_check.py";

// What the independent reader prints; the system's own Python.
std::string run_checker(const std::vector<std::string>& args) {
    // Single quotes keep arguments with spaces whole, such as a folder named "no report". An
    // argument must not contain a single quote itself.
    std::string command = "/usr/bin/python3 '" + checker.string() + "'";
    for (const auto& a : args) command += " '" + a + "'";
    std::string out;
    // A pipe that cannot be opened gives an empty result, and the script's exit status is not
    // examined, so a failure shows up as output that does not match.
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return out;
    std::array<char, 4096> buffer{};
    while (std::size_t n = std::fread(buffer.data(), 1, buffer.size(), pipe)) out.append(buffer.data(), n);
    ::pclose(pipe);
    return out;
}

// The struct starts zeroed, so a path that cannot be examined gives mode 0. That would pass a
// check for cleared write bits, which is why the protection test also requires the read bits.
mode_t mode_of(const fs::path& p) {
    struct stat s {};
    ::stat(p.c_str(), &s);
    return s.st_mode & 07777;
}

class Package : public ::testing::Test {
protected:
    // Gives the path without creating anything; make_session_folder() fills it.
    fs::path folder(const std::string& name = "session") const { return home.root() / name; }
    test::TempHome home;
};

TEST_F(Package, ArchiveHoldsEveryWavInAnyCaseDeflatedAt1980) {
    const fs::path f = folder();
    test::make_session_folder(f, {.clips = {"A.wav", "b.WAV", "c.wav"}});
    test::write_file(f / "notes.txt", "not a clip");
    test::write_file(f / ".wav", "no extension: a hidden name");
    // Moves one clip's time 400 days back; the entry must still carry the fixed 1980 date, so file
    // times do not influence the archive.
    fs::last_write_time(f / "A.wav", fs::file_time_type::clock::now() - std::chrono::hours(24 * 400));

    ASSERT_TRUE(zip_session_wavs(f, f / "session.zip").ok());

    const std::string listing = run_checker({"entries", (f / "session.zip").string()});
    for (const char* name : {"A.wav", "b.WAV", "c.wav"}) {
        EXPECT_NE(listing.find(std::string(name) + " 1980-01-01 00:00:00 deflate flags=0 extra=0 crc_ok=True"),
                  std::string::npos)
            << listing;
    }
    EXPECT_EQ(listing.find("notes.txt"), std::string::npos);
    // One line per entry: three lines mean that the hidden file ".wav" was left out too, since its
    // name has no extension.
    EXPECT_EQ(std::count(listing.begin(), listing.end(), '\n'), 3) << listing;

    // Each entry holds its clip's bytes exactly.
    auto archive = zip::ZipReader::open(f / "session.zip");
    ASSERT_TRUE(archive.ok());
    for (std::uint64_t i = 0; i < archive.value().entry_count(); ++i) {
        const std::string name = archive.value().entry_name(i).value();
        std::string content;
        // The content arrives in pieces through the callback and is joined before the comparison.
        ASSERT_TRUE(archive.value().read_entry(i, [&](std::string_view c) { content.append(c); }).ok());
        EXPECT_EQ(content, test::read_file(f / name)) << name;
    }
}

TEST_F(Package, FolderWithoutClipsGivesNoArchive) {
    const fs::path f = folder();
    test::make_session_folder(f, {.clips = {}});
    // Having no clips counts as success without a file, while a folder that does not exist is an
    // error.
    ASSERT_TRUE(zip_session_wavs(f, f / "session.zip").ok());
    EXPECT_FALSE(fs::exists(f / "session.zip"));
    EXPECT_FALSE(zip_session_wavs(home.root() / "missing", home.root() / "missing.zip").ok());
}

// Names in the folder that look like the zip writer's temporary of session.zip.
std::vector<std::string> zip_temporaries(const fs::path& folder) {
    std::vector<std::string> found;
    for (const auto& e : fs::directory_iterator(folder)) {
        const std::string name = e.path().filename().string();
        // The prefix has 12 characters and the temporary adds six, so a match has 18.
        // "session.zip.notes" has 17 and is passed over; "session.zip.Dir123" has 18 and is listed
        // although it is a directory.
        if (name.starts_with("session.zip.") && name.size() == std::string("session.zip.XXXXXX").size()) {
            found.push_back(name);
        }
    }
    return found;
}

// A packaging process killed while it writes leaves the zip writer's
// temporary; packaging the session again removes it and leaves only the
// archive. Names that merely look alike stay.
TEST_F(Package, PackagingAgainRemovesTheTemporaryOfAKilledPackaging) {
    const fs::path f = folder();
    test::make_session_folder(f, {.clips = {}});
    // Incompressible, so that the deflate takes a while.
    std::string noise(48 << 20, '\0');
    // The starting value must not be zero: shifts and XORs would keep a zero state at zero, and
    // the data would compress to almost nothing.
    std::uint64_t x = 0x9E3779B97F4A7C15ull;
    for (std::size_t i = 0; i < noise.size(); i += 8) {
        x ^= x << 13, x ^= x >> 7, x ^= x << 17;
        std::memcpy(&noise[i], &x, 8);
    }
    test::write_file(f / "overflow_2026-03-01_19-10-00.wav", noise);
    noise = {};
    test::write_file(f / "session.zip.notes", "a name that merely looks alike");
    fs::create_directory(f / "session.zip.Dir123");

    // The packaging runs in a process of its own so that it can be killed halfway. The child
    // leaves through _exit(), which skips destructors and exit handlers that belong to the
    // parent's test run.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        (void)zip_session_wavs(f, f / "session.zip");
        ::_exit(0);
    }
    const bool writing = test::wait_until([&] {
        for (const auto& name : zip_temporaries(f)) {
            std::error_code ec;
            // The file may vanish between the listing and this call. file_size() then returns its
            // largest value, which is above 0, so the error code has to be checked as well.
            if (name != "session.zip.Dir123" && fs::file_size(f / name, ec) > 0 && !ec) return true;
        }
        return false;
    });
    ::kill(child, SIGKILL);
    // The child is killed and collected before the first assertion, because a failing ASSERT
    // leaves the test at once and would leave the process behind.
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(writing) << "the packaging never started writing";
    ASSERT_TRUE(WIFSIGNALED(status)) << "the packaging finished before it was killed";
    ASSERT_FALSE(fs::exists(f / "session.zip"));
    ASSERT_EQ(zip_temporaries(f).size(), 2u);  // the leftover and the folder

    ASSERT_TRUE(zip_session_wavs(f, f / "session.zip").ok());
    EXPECT_EQ(zip_temporaries(f), std::vector<std::string>{"session.zip.Dir123"});
    EXPECT_TRUE(fs::exists(f / "session.zip.notes"));
    auto archive = zip::ZipReader::open(f / "session.zip");
    ASSERT_TRUE(archive.ok());
    EXPECT_EQ(archive.value().entry_count(), 1u);
}

TEST_F(Package, SignatureMatchesAnIndependentComputation) {
    struct Case {
        const char* name;
        bool report;
        std::vector<std::string> clips;
        const char* credential;
    };
    // Entries stored out of name order: the signature sorts them.
    const Case cases[] = {
        {"report and clips out of name order",
         true,
         {"overflow_2025-01-02_10-00-05.wav", "overflow_2025-01-02_09-59-59.wav"},
         "VENUE-KEY-1"},
        {"no report", false, {"overflow_2025-01-02_10-00-05.wav"}, "VENUE-KEY-1"},
        {"no clips, no archive", true, {}, "VENUE-KEY-1"},
        {"only the two data files", false, {}, "VENUE-KEY-1"},
        {"upper-case clip stays out of the signature", true, {"A.wav", "b.WAV", "c.wav"}, "VENUE-KEY-1"},
        {"empty credential", true, {"x.wav"}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The case name doubles as the folder name, so names must be distinct and contain neither
        // a slash nor a single quote.
        const fs::path f = folder(c.name);
        test::SessionFolderSpec spec;
        spec.clips = c.clips;
        if (!c.report) spec.report.reset();
        test::make_session_folder(f, spec);
        ASSERT_TRUE(zip_session_wavs(f, f / "session.zip").ok());

        auto signature = compute_session_hmac(f, c.credential);
        ASSERT_TRUE(signature.ok()) << signature.error().message;
        // 64 hexadecimal digits stand for 32 bytes, the length of a SHA-256 result.
        EXPECT_EQ(signature.value().size(), 64u);
        EXPECT_EQ(signature.value() + "\n", run_checker({"signature", f.string(), c.credential, TARVO_PACKAGE_KEY}));
    }
}

TEST_F(Package, SignatureChangesWithAnySignedByteOrTheCredential) {
    const fs::path f = folder();
    test::make_session_folder(f);
    ASSERT_TRUE(zip_session_wavs(f, f / "session.zip").ok());
    const std::string original = compute_session_hmac(f, "KEY").value();
    EXPECT_EQ(compute_session_hmac(f, "KEY").value(), original);
    EXPECT_NE(compute_session_hmac(f, "KEY2").value(), original);

    std::string csv = test::read_file(f / "session_data.csv");
    // The signature can only differ if the last byte was not already '0', so the fixture's CSV
    // must end in something else.
    csv.back() = '0';
    test::write_file(f / "session_data.csv", csv);
    EXPECT_NE(compute_session_hmac(f, "KEY").value(), original);
}

TEST_F(Package, SignatureErrorsNameTheirCause) {
    const fs::path f = folder();
    test::make_session_folder(f);
    fs::remove(f / "session_data.csv");
    EXPECT_EQ(compute_session_hmac(f, "KEY").error().message,
              "read " + (f / "session_data.csv").string() + ": No such file or directory (os error 2)");

    const fs::path g = folder("broken archive");
    test::make_session_folder(g);
    test::write_file(g / "session.zip", "this is no zip archive");
    auto not_zip = compute_session_hmac(g, "KEY");
    ASSERT_FALSE(not_zip.ok());
    EXPECT_EQ(not_zip.error().message, "Not a zip archive");

    // A clip whose stored bytes were changed after archiving fails its check.
    const fs::path h = folder("changed clip");
    test::make_session_folder(h, {.clips = {"a.wav"}});
    // Overwrites the fixture's clip with one of constant samples before the folder is archived.
    test::write_wav(h / "a.wav", 1, 8000, 8000, [](std::uint64_t, unsigned) { return 0.25f; });  // compresses well
    ASSERT_TRUE(zip_session_wavs(h, h / "session.zip").ok());
    std::string zip = test::read_file(h / "session.zip");
    // The first "a.wav" in the archive is the name in the entry's local header. The name takes 5
    // bytes and no extra field follows, so the data starts right after it, and 20 more bytes land
    // inside the stream.
    const std::size_t data = zip.find("a.wav") + 5 + 20;  // inside the compressed data of the only entry
    zip[data] = static_cast<char>(zip[data] ^ 0x01);
    test::write_file(h / "session.zip", zip);
    // Only failure is required, not a wording, since a flipped bit can break the decompression
    // itself or just the checksum.
    EXPECT_FALSE(compute_session_hmac(h, "KEY").ok());
}

TEST_F(Package, ProtectionClearsWriteBitsOfSessionFilesAndLowerCaseClips) {
    const fs::path f = folder();
    test::make_session_folder(f, {.clips = {"A.wav", "b.WAV", "c.wav"}, .report = std::nullopt});
    ASSERT_TRUE(zip_session_wavs(f, f / "session.zip").ok());
    test::write_file(f / "notes.txt", "x");
    // This clip is read-only beforehand, so protection must also cope with a file that has no
    // write bits to clear.
    fs::permissions(f / "c.wav", fs::perms(0444));

    protect_session_files(f);

    for (const char* name : {"session_data.json", "session_data.csv", "session.zip", "A.wav", "c.wav"}) {
        EXPECT_EQ(mode_of(f / name) & 0222, 0u) << name;
        EXPECT_EQ(mode_of(f / name) & 0444, 0444u) << name;
    }
    // The match on the extension is case-sensitive: "A.wav" is protected above, while "b.WAV"
    // stays writable although it was archived.
    EXPECT_NE(mode_of(f / "b.WAV") & 0200, 0u);
    EXPECT_NE(mode_of(f / "notes.txt") & 0200, 0u);
    EXPECT_FALSE(fs::exists(f / "session_report.pdf"));
    protect_session_files(home.root() / "missing");  // nothing to report
}

TEST(PackageDigest, HexDigestsOfBytesAndFiles) {
    EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    test::TempHome home;
    // Larger than one read chunk, so the streamed digest crosses chunk edges.
    std::string big(200000, 'x');
    // Multiplying by 7 and keeping the low byte runs through all 256 byte values, zero included:
    // index 1 gives 7, index 37 gives 259 - 256 = 3.
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7);
    test::write_file(home.root() / "big", big);
    EXPECT_EQ(hash_file_sha256(home.root() / "big").value(), sha256_hex(big));
}

}  // namespace
}  // namespace tarvo::sync
