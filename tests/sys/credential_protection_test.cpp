/*
 * Runs the protect and unprotect pair against a temporary home and checks both the results and the
 * files left on disk. protect turns plain text into base64 over nonce, ciphertext and tag, and
 * makes the user's key file on first use. unprotect needs that same file, so the key under the
 * home is the state that links calls within a test. Input that cannot be restored gives nullopt,
 * while a key that cannot be stored gives an error result.
 */
#include "platform/sys/credential_protection.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/sys/base64.hpp"
#include "tests/support/file_text.hpp"
#include "tests/support/temp_home.hpp"

namespace tarvo {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

class CredentialProtection : public ::testing::Test {
protected:
    fs::path key_folder() const { return temp_.home() / ".local/share/tarvo"; }

    // ADD_FAILURE records the error without ending the test, since the fatal ASSERT macros only
    // work in functions returning void. The caller goes on with an empty string.
    static std::string protected_text(std::string_view plaintext) {
        auto result = protect(plaintext);
        if (!result.ok()) ADD_FAILURE() << result.error().message;
        return result.ok() ? result.value() : std::string();
    }

    static unsigned mode_of(const fs::path& path) {
        struct stat info {};
        EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
        // The mask drops the file type bits but keeps setuid, setgid and sticky, so a regular file
        // with st_mode 0100600 gives 0600.
        return info.st_mode & 07777;
    }

    // GoogleTest builds a new fixture for each test, so no key carries over from one test to the
    // next.
    test::TempHome temp_;
};

TEST_F(CredentialProtection, RoundTripsWithoutShowingThePlainText) {
    for (const std::string& plaintext :
         {"LIC-4711-secret-credential"s, ""s, "Schl\xc3\xbcssel \xe2\x82\xac \0 end"s, std::string(5000, 'k')}) {
        const std::string sealed = protected_text(plaintext);
        ASSERT_TRUE(base64_decode(sealed).has_value()) << sealed;
        // nonce (12) + ciphertext + tag (16)
        EXPECT_EQ(base64_decode(sealed)->size(), 12 + plaintext.size() + 16);
        EXPECT_EQ(unprotect(sealed), plaintext);
        // An empty string is found at position 0 of any text, so the search would fail for the
        // empty credential.
        if (plaintext.size() >= 4) {
            EXPECT_EQ(sealed.find(plaintext), std::string::npos);
            EXPECT_EQ(base64_decode(sealed)->find(plaintext), std::string::npos);
            for (const auto& entry : fs::directory_iterator(key_folder()))
                EXPECT_EQ(test::read_file(entry.path()).find(plaintext), std::string::npos) << entry.path();
        }
    }
    // A fresh nonce every time: equal credentials do not give equal texts.
    EXPECT_NE(protected_text("same"), protected_text("same"));
}

TEST_F(CredentialProtection, KeyIsMadeOnceAndReadableOnlyByTheUser) {
    EXPECT_FALSE(fs::exists(key_folder()));
    const std::string sealed = protected_text("credential");

    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(key_folder())) files.push_back(entry.path());
    ASSERT_EQ(files.size(), 1u);  // no temporary file left behind
    const fs::path key = files.front();
    EXPECT_EQ(mode_of(key_folder()), 0700u);
    EXPECT_EQ(mode_of(key), 0600u);
    EXPECT_EQ(fs::file_size(key), 32u);

    const std::string key_bytes = test::read_file(key);
    protected_text("another credential");
    EXPECT_EQ(test::read_file(key), key_bytes);
    EXPECT_EQ(unprotect(sealed), "credential");
}

TEST_F(CredentialProtection, ConcurrentFirstUsesAgreeOnOneKey) {
    // Sized before the threads start: each one writes only its own element and nothing
    // reallocates, so no lock is needed.
    std::vector<std::string> sealed(8);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < sealed.size(); ++i)
        threads.emplace_back([&, i] { sealed[i] = protected_text("credential " + std::to_string(i)); });
    for (auto& t : threads) t.join();
    // Had two threads kept different keys, the texts sealed under the one that lost would not open
    // here.
    for (std::size_t i = 0; i < sealed.size(); ++i) EXPECT_EQ(unprotect(sealed[i]), "credential " + std::to_string(i));
}

TEST_F(CredentialProtection, TextsThatThisUserCannotRestoreGiveNothing) {
    const std::string sealed = protected_text("credential");
    std::string tampered = *base64_decode(sealed);
    // Bytes 0 to 11 are the nonce, so index 14 is the third ciphertext byte. The last byte,
    // changed below, belongs to the tag.
    tampered[14] ^= 0x01;
    std::string wrong_tag = *base64_decode(sealed);
    wrong_tag.back() ^= 0x80;

    // The cases stop at different checks. AAAA decodes to 3 bytes, below the 28 that nonce and tag
    // take, while the longer base64 text decodes to 33 and has to fail on its tag.
    const std::vector<std::pair<std::string, const char*>> cases = {
        {"credential", "plain text"},
        {"bm90IGVuY3J5cHRlZCBhdCBhbGwgYnkgdGhpcyB1c2Vy", "base64 of something else"},
        {"AAAA", "too short for nonce and tag"},
        {"", "empty"},
        {base64_encode(tampered), "ciphertext changed"},
        {base64_encode(wrong_tag), "tag changed"},
        {sealed + "=", "not canonical base64"},
        {protected_text("\xff\xfe not UTF-8"), "restores bytes that are not UTF-8"},
    };
    for (const auto& [text, what] : cases) EXPECT_EQ(unprotect(text), std::nullopt) << what;
}

TEST_F(CredentialProtection, AnotherUsersKeyCannotRestore) {
    const std::string sealed = protected_text("credential");

    test::TempHome other_user;
    EXPECT_EQ(unprotect(sealed), std::nullopt);                                         // no key at all yet
    EXPECT_FALSE(fs::exists(other_user.home() / ".local/share/tarvo/credential.key"));  // reading makes none
    // This creates a key in the second home, so the next check meets a wrong key instead of a
    // missing one.
    protected_text("their own");
    EXPECT_EQ(unprotect(sealed), std::nullopt);  // a different key
}

TEST_F(CredentialProtection, KeyFolderThatCannotBeMadeIsAnError) {
    fs::create_directories(key_folder().parent_path());
    // The temporary stream closes at the end of the statement, so a regular file already holds the
    // folder's name when protect runs.
    std::ofstream(key_folder()) << "a file where the folder belongs";
    auto result = protect("s3cr3t-v4lue");
    ASSERT_FALSE(result.ok());
    EXPECT_FALSE(result.error().message.empty());
    EXPECT_EQ(result.error().message.find("s3cr3t"), std::string::npos);  // the secret never leaks into errors
}

}  // namespace
}  // namespace tarvo
