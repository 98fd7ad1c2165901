#include "platform/sys/result.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

namespace tarvo {
namespace {

// Asking a result for the side it does not hold is a bug: it panics (through
// the hook) instead of reading a value that is not there.
TEST(Result, AskingForTheSideItDoesNotHoldPanics) {
    PanicHook previous = set_panic_hook([](const PanicInfo&) {});
    const Result<std::string> failed = fail("no such file");
    const Result<std::string> text = std::string("abc");
    const Status failed_status = fail("disk full");
    const Status done;
    EXPECT_THROW((void)failed.value(), Panic);
    EXPECT_THROW((void)text.error(), Panic);
    EXPECT_THROW((void)done.error(), Panic);
    EXPECT_EQ(failed.error().message, "no such file");
    EXPECT_EQ(text.value(), "abc");
    EXPECT_EQ(failed_status.error().message, "disk full");
    EXPECT_TRUE(done.ok());
    set_panic_hook(previous);
}

// A value that is itself "empty" (an absent optional, an empty text) is still
// a success, and a move-only value moves out whole.
TEST(Result, EmptyValuesAreSuccessesAndMoveOnlyValuesMoveOut) {
    const Result<std::optional<std::string>> none = std::nullopt;
    EXPECT_TRUE(none.ok());
    EXPECT_FALSE(none.value().has_value());
    EXPECT_TRUE(Result<std::string>(std::string()).ok());

    Result<std::unique_ptr<int>> owned = std::make_unique<int>(7);
    std::unique_ptr<int> taken = std::move(owned).value();
    ASSERT_TRUE(taken);
    EXPECT_EQ(*taken, 7);

    const Result<std::unique_ptr<int>> refused(Error{"busy"});
    EXPECT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().message, "busy");
}

}  // namespace
}  // namespace tarvo
