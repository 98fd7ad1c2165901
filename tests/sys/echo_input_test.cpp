#include "platform/sys/echo_input.hpp"

#include <gtest/gtest.h>

namespace tarvo {
namespace {

TEST(EchoInput, KeepsShortPrintableInputAndEscapesControlCharacters) {
    struct Case {
        std::string input;
        std::string shown;
    };
    const Case cases[] = {
        {"", ""},
        {"Mic 1 \"Pro\" \xc3\xa9\xc2\xa0", "Mic 1 \"Pro\" \xc3\xa9\xc2\xa0"},  // é and a no-break space stay
        {std::string("a\0b", 3), "a\\u{0}b"},
        {"line\nfake line", "line\\u{a}fake line"},
        {"\x1b[2J\t\x7f", "\\u{1b}[2J\\u{9}\\u{7f}"},
        {"next\xc2\x85line \xc2\x9f", "next\\u{85}line \\u{9f}"},  // C1 controls
    };
    for (const auto& c : cases) {
        EXPECT_EQ(echo_input(c.input), c.shown) << c.input;
        EXPECT_EQ(escape_control_characters(c.input), c.shown) << c.input;
        EXPECT_EQ(has_control_character(c.input), c.input != c.shown) << c.input;
    }
}

TEST(EchoInput, RepeatsOnlyAShortPrefixOfLongInput) {
    const std::string exact(echoed_input_limit, 'x');
    EXPECT_EQ(echo_input(exact), exact);

    const std::string huge(10 * 1024 * 1024, 'y');
    EXPECT_EQ(echo_input(huge), std::string(echoed_input_limit, 'y') + "…");

    // A character that straddles the limit is left out whole, never split.
    const std::string euro = "\xe2\x82\xac";
    const std::string straddling = std::string(echoed_input_limit - 1, 'z') + euro + "tail";
    EXPECT_EQ(echo_input(straddling), std::string(echoed_input_limit - 1, 'z') + "…");

    // The prefix is escaped after the cut, so control characters cost no input.
    const std::string controls(echoed_input_limit + 1, '\n');
    std::string shown;
    for (std::size_t i = 0; i < echoed_input_limit; ++i) shown += "\\u{a}";
    EXPECT_EQ(echo_input(controls), shown + "…");
}

}  // namespace
}  // namespace tarvo
