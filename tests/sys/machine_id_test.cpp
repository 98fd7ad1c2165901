/*
 * Checks that the machine identifier is a keyed SHA-256 digest, in hex, over the text of the first
 * usable source file followed by the host name. The tests write their source files into the
 * fixture's temporary folder and pass the paths with a chosen host name, so the real host has no
 * say except in the last test. read_machine_id and machine_identifier give the same digest and
 * differ in the prefix of their error text.
 */
#include "platform/sys/machine_id.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "platform/sys/digest.hpp"
#include "tests/support/temp_home.hpp"

namespace tarvo {
namespace {

namespace fs = std::filesystem;

class MachineId : public ::testing::Test {
protected:
    fs::path id_file(const std::string& name, const std::string& content) {
        fs::path file = temp_.root() / name;
        std::ofstream(file) << content;
        return file;
    }
    fs::path missing(const std::string& name) { return temp_.root() / name; }

    // Folds success and failure into one string, so a failed read shows its message in the output
    // of a plain comparison.
    static std::string text(const Result<std::string>& result) {
        if (!result.ok()) return "error: " + result.error().message;
        return result.value();
    }

    test::TempHome temp_;
};

TEST_F(MachineId, IsTheKeyedDigestOfSystemIdAndHostName) {
    // The file ends in a newline and the expected message has none, so the read must strip it
    // before hashing. Id and host name are joined without a separator.
    const auto sources = MachineIdSources{{id_file("machine-id", "0123456789abcdef0123456789abcdef\n")}, "venue-pc"};
    const std::string expected = to_hex(hmac_sha256(TARVO_APP_KEY,
                                                    "0123456789abcdef0123456789abcdef"
                                                    "venue-pc"));
    EXPECT_EQ(text(read_machine_id(sources)), expected);
    EXPECT_EQ(text(machine_identifier(sources)), expected);
    EXPECT_EQ(text(machine_identifier(sources)), expected);  // stable
    EXPECT_NE(expected, to_hex(sha256("0123456789abcdef0123456789abcdef"
                                      "venue-pc")));  // keyed, not a bare hash
}

TEST_F(MachineId, EachComponentChangesTheIdentifier) {
    const auto base = text(read_machine_id({{id_file("a", "aaaa")}, "host-1"}));
    EXPECT_NE(base, text(read_machine_id({{id_file("b", "bbbb")}, "host-1"})));
    // The same name and content are written again, so the host name alone differs from base.
    EXPECT_NE(base, text(read_machine_id({{id_file("a", "aaaa")}, "host-2"})));
}

TEST_F(MachineId, FallsBackToTheSecondSourceFile) {
    const auto second = id_file("dbus-machine-id", "feedfeed\n");
    const auto only_second = text(read_machine_id({{second}, "h"}));
    EXPECT_EQ(text(read_machine_id({{missing("etc-machine-id"), second}, "h"})), only_second);
    // A file with nothing but a newline counts as no id, just like an absent file.
    EXPECT_EQ(text(read_machine_id({{id_file("empty", "\n"), second}, "h"})), only_second);
    EXPECT_NE(text(read_machine_id({{id_file("first", "beefbeef"), second}, "h"})), only_second);
}

TEST_F(MachineId, UnreadableSourceGivesTheErrorText) {
    const auto sources = MachineIdSources{{missing("one"), id_file("blank", " \n")}, "h"};
    auto raw = read_machine_id(sources);
    ASSERT_FALSE(raw.ok());
    EXPECT_NE(raw.error().message.find((temp_.root() / "one").string()), std::string::npos);

    auto wrapped = machine_identifier(sources);
    ASSERT_FALSE(wrapped.ok());
    EXPECT_EQ(wrapped.error().message, "Failed to get machine ID: " + raw.error().message);
}

TEST_F(MachineId, ThisHostAnswersTheSameEveryTime) {
    const auto first = text(machine_identifier());
    EXPECT_EQ(first, text(machine_identifier()));
    // A host may have no readable id, so either outcome passes: 32 digest bytes as 64 hex digits,
    // or the prefixed error.
    if (!first.starts_with("error: ")) {
        EXPECT_EQ(first.size(), 64u);
        EXPECT_EQ(first.find_first_not_of("0123456789abcdef"), std::string::npos);
    } else {
        EXPECT_TRUE(first.starts_with("error: Failed to get machine ID: ")) << first;
    }
}

}  // namespace
}  // namespace tarvo
