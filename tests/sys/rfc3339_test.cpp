#include "platform/sys/rfc3339.hpp"

#include <gtest/gtest.h>

namespace tarvo {
namespace {

TEST(Rfc3339, FractionHasTheFewestOfThreeSixOrNineDigits) {
    using namespace std::chrono;
    struct Case {
        nanoseconds since_epoch;
        const char* expected;
    };
    const Case cases[] = {
        {nanoseconds{0}, "1970-01-01T00:00:00+00:00"},
        {milliseconds{123}, "1970-01-01T00:00:00.123+00:00"},
        {milliseconds{100}, "1970-01-01T00:00:00.100+00:00"},
        {microseconds{123456}, "1970-01-01T00:00:00.123456+00:00"},
        {nanoseconds{1}, "1970-01-01T00:00:00.000000001+00:00"},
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
