#include "platform/sys/log.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tarvo::log {
namespace {

// Whatever a caller puts into a line, it goes out as exactly one line.
TEST(Log, ALineWithTextFromOutsideStaysOneLine) {
    testing::internal::CaptureStderr();
    err("[sync] Using cached token (expires 2030\n[sync] Session synced: /forged\xe2\x80\xa8x)");
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[sync] Using cached token (expires 2030\\x0a[sync] Session synced: /forged\\u2028x)\n");

    // A report of several lines keeps its lines, and only them.
    testing::internal::CaptureStderr();
    err_lines(
        "=== PANIC ===\nMessage: a\rb\xe2\x80\xa9"
        "c\n\n");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "=== PANIC ===\nMessage: a\\x0db\\u2029c\n\n\n");
}

}  // namespace
}  // namespace tarvo::log
