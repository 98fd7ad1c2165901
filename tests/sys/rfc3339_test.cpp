/*
 * Checks the conversion between system_clock instants and RFC 3339 text in both directions.
 * Formatting writes UTC as "+00:00" with either no fraction or three digits; parsing takes other
 * offsets too and reports a failure with a fixed message for its kind.
 */
#include "platform/sys/rfc3339.hpp"

#include <gtest/gtest.h>

namespace tarvo {
namespace {

TEST(Rfc3339, FractionIsCutToTheMillisecond) {
    using namespace std::chrono;
    struct Case {
        // Nanoseconds let the table mix coarser units, which convert to them implicitly and
        // without loss.
        nanoseconds since_epoch;
        const char* expected;
    };
    // The cut goes to the earlier millisecond, also before 1970: -1 ns becomes 23:59:59.999 of the
    // day before, not the epoch. A fraction that is zero after the cut is left out, so 999999 ns
    // shows none, while 100 ms keeps its zeros as ".100".
    const Case cases[] = {
        {nanoseconds{0}, "1970-01-01T00:00:00+00:00"},
        {milliseconds{123}, "1970-01-01T00:00:00.123+00:00"},
        {milliseconds{100}, "1970-01-01T00:00:00.100+00:00"},
        {microseconds{123456}, "1970-01-01T00:00:00.123+00:00"},
        {nanoseconds{762312500}, "1970-01-01T00:00:00.762+00:00"},
        {nanoseconds{999999}, "1970-01-01T00:00:00+00:00"},
        {nanoseconds{1}, "1970-01-01T00:00:00+00:00"},
        {nanoseconds{-1}, "1969-12-31T23:59:59.999+00:00"},
        {seconds{1797483845}, "2026-12-17T05:04:05+00:00"},
        {sys_days{year{2024} / 2 / 29}.time_since_epoch() + hours{23} + minutes{59} + seconds{59} + milliseconds{999},
         "2024-02-29T23:59:59.999+00:00"},
        {seconds{-1}, "1969-12-31T23:59:59+00:00"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(format_rfc3339_utc(system_clock::time_point{duration_cast<system_clock::duration>(c.since_epoch)}),
                  c.expected);
    }
}

}  // namespace
}  // namespace tarvo

namespace tarvo {
namespace {

TEST(Rfc3339, ParsesAnyOffsetAndSaysWhatIsWrong) {
    using namespace std::chrono;
    const auto base = sys_days{year{2024} / 3 / 1} + hours{13} + minutes{5} + seconds{9};
    struct Case {
        const char* text;
        system_clock::time_point instant;
    };
    // The offset is subtracted to reach UTC: 08:35:09-04:30 is 08:35:09 plus four and a half
    // hours, 13:05:09. Digits after the ninth are dropped.
    const Case good[] = {
        {"2024-03-01T13:05:09+00:00", base},
        {"2024-03-01T13:05:09Z", base},
        {"2024-03-01t13:05:09z", base},
        {"2024-03-01T14:05:09+01:00", base},
        {"2024-03-01T08:35:09-04:30", base},
        {"2024-03-01T13:05:09.25+00:00", base + milliseconds{250}},
        {"2024-03-01T13:05:09.123456789123Z", base + nanoseconds{123456789}},
    };
    for (const Case& c : good) {
        auto parsed = parse_rfc3339(c.text);
        ASSERT_TRUE(parsed.ok()) << c.text << ": " << parsed.error().message;
        EXPECT_EQ(parsed.value(), c.instant) << c.text;
    }
    // An offset is required, so a text that stops after the seconds is premature. February 30 and
    // hour 24 have valid digits but are out of range.
    const std::pair<const char*, const char*> bad[] = {
        {"", "premature end of input"},
        {"2024-03-01T13:05", "premature end of input"},
        {"2024-03-01T13:05:09", "premature end of input"},
        {"2024-03-01 13:05:09x", "input contains invalid characters"},
        {"2024-03-01T13:05:09.Z", "input contains invalid characters"},
        {"2024-02-30T13:05:09Z", "input is out of range"},
        {"2024-03-01T24:00:00Z", "input is out of range"},
        {"2024-03-01T13:05:09Z,", "trailing input"},
        {"13:05:09", "input contains invalid characters"},
    };
    for (const auto& [text, error] : bad) {
        auto parsed = parse_rfc3339(text);
        ASSERT_FALSE(parsed.ok()) << text;
        EXPECT_EQ(parsed.error().message, error) << text;
    }
}

}  // namespace
}  // namespace tarvo
