#include <gtest/gtest.h>

#include <stdexcept>

#include "platform/host/detail/callback_guard.hpp"
#include "platform/sys/fatal.hpp"

namespace tarvo::host {
namespace {

// An exception must never unwind into GTK: whatever escapes a callback ends
// the process with status 101 after it has been reported once.
TEST(CallbackGuardDeathTest, EscapingExceptionsEndTheProcessWith101) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(guard_callback([] { panic("broken state"); }), ::testing::ExitedWithCode(101), "broken state");
    EXPECT_EXIT(guard_callback([] { throw std::runtime_error("lost file"); }), ::testing::ExitedWithCode(101),
                "uncaught exception: lost file");
    EXPECT_EXIT(guard_callback([] { throw 7; }), ::testing::ExitedWithCode(101), "");
}

TEST(CallbackGuard, RunsTheCallbackWhenNothingEscapes) {
    int runs = 0;
    guard_callback([&] { ++runs; });
    EXPECT_EQ(runs, 1);
}

}  // namespace
}  // namespace tarvo::host
