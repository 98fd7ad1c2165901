/*
 * Checks three functions on text from outside: is_valid_utf8 judges it, to_valid_utf8 repairs it,
 * and one_line_text repairs it and also escapes line breaks and ASCII control characters. The
 * tables give raw bytes as hex escapes, and each repaired text is fed back to the validity check.
 */
#include "platform/sys/utf8.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tarvo {
namespace {

using namespace std::string_literals;

TEST(Utf8, AcceptsWellFormedAndRefusesMalformedText) {
    struct Case {
        // A std::string, because some cases contain NUL; their literals need the s suffix, as a
        // plain literal would end at the first NUL.
        std::string text;
        bool valid;
        const char* what;
    };
    // The limits are tested from both sides: F4 8F BF BF is U+10FFFF and passes, F4 90 80 80 would
    // be U+110000 and fails. C0 AF is overlong because it spells "/", a one-byte character, in two
    // bytes.
    const std::vector<Case> cases = {
        {"", true, "empty"},
        {"plain ASCII \x7f", true, "ASCII"},
        {"\0"s, true, "NUL is a character"},
        {"\xc3\xbc \xe2\x82\xac \xf0\x9f\x98\x80", true, "two, three and four bytes"},
        {"\xef\xbf\xbf\xf4\x8f\xbf\xbf", true, "U+FFFF and U+10FFFF"},
        {"\x80", false, "lone continuation byte"},
        {"\xc3", false, "truncated at the end"},
        {"\xe2\x82", false, "truncated three-byte form"},
        {"\xe2\x28\xa1", false, "bad continuation"},
        {"\xc0\xaf", false, "overlong two-byte form"},
        {"\xe0\x80\xaf", false, "overlong three-byte form"},
        {"\xf0\x8f\xbf\xbf", false, "overlong four-byte form"},
        {"\xed\xa0\x80", false, "surrogate"},
        {"\xf4\x90\x80\x80", false, "above U+10FFFF"},
        {"\xf5\x80\x80\x80", false, "lead byte out of range"},
        {"\xff", false, "never a UTF-8 byte"},
    };
    for (const auto& c : cases) EXPECT_EQ(is_valid_utf8(c.text), c.valid) << c.what;
}

TEST(Utf8, ReplacesEachMaximalIllFormedPartWithOneReplacementCharacter) {
    const std::string mark = "\xef\xbf\xbd";
    struct Case {
        std::string bytes;
        std::string text;
        const char* what;
    };
    // A sequence that began correctly and was cut off is one part: E2 82 before "z" gives one
    // mark, and "z" survives. No sequence may start with C0, nor continue ED with A0, so there
    // each byte gets its own mark.
    const std::vector<Case> cases = {
        {"", "", "empty"},
        {"a\0b \xc3\xbc \xf0\x9f\x98\x80"s, "a\0b \xc3\xbc \xf0\x9f\x98\x80"s, "well-formed text unchanged"},
        {"\xff\xfe", mark + mark, "one mark per stray byte"},
        {"a\xe2\x82z", "a" + mark + "z", "one mark for a cut-off sequence"},
        {"\xf0\x9f\x98", mark, "cut off at the end"},
        {"\xc0\xaf", mark + mark, "overlong: each byte"},
        {"\xed\xa0\x80", mark + mark + mark, "surrogate: each byte"},
        {"\xf4\x90\x80\x80", mark + mark + mark + mark, "above U+10FFFF: each byte"},
        {"\0\xff\0"s, "\0"s + mark + "\0"s, "NUL around a bad byte"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(to_valid_utf8(c.bytes), c.text) << c.what;
        EXPECT_TRUE(is_valid_utf8(to_valid_utf8(c.bytes))) << c.what;
    }
}

// What a log line or a message quotes from outside stays on its one line:
// every character that a terminal, an editor or a log reader takes for a line
// break is written escaped, and nothing else changes.
TEST(Utf8, OneLineTextEscapesEveryLineBreakingCharacter) {
    struct Case {
        std::string text;
        std::string shown;
        const char* what;
    };
    const std::vector<Case> cases = {
        {"Hall \xc3\xbc \xe2\x82\xac \\x0a", "Hall \xc3\xbc \xe2\x82\xac \\x0a", "visible text unchanged"},
        {"a\nb\r\n\tc\0d\x1b[2J\x7f"s, "a\\x0ab\\x0d\\x0a\\x09c\\x00d\\x1b[2J\\x7f", "ASCII control characters"},
        {"a\xe2\x80\xa8"
         "b\xe2\x80\xa9"
         "c\xc2\x85"
         "d",
         "a\\u2028b\\u2029c\\u0085d", "Unicode line breaks"},
        {"\xe2\x80\xa7\xc2\x86", "\xe2\x80\xa7\xc2\x86", "their neighbours unchanged"},
        {"a\xff\n", "a\xef\xbf\xbd\\x0a", "ill-formed bytes replaced"},
    };
    for (const auto& c : cases) EXPECT_EQ(one_line_text(c.text), c.shown) << c.what;
}

}  // namespace
}  // namespace tarvo
