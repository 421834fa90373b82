/*
 * Checks how SB_TRY passes values and errors through nested calls, and which values Expected can
 * hold.
 */
#include "base/expected.h"

#include <gtest/gtest.h>

namespace stowbay::base {
namespace {

Expected<int> Half(int n) {
  if (n % 2 != 0) return MakeError("odd: " + std::to_string(n));
  return n / 2;
}

Expected<int> Quarter(int n) {
  int half = SB_TRY(Half(n));
  return SB_TRY(Half(half));
}

Expected<void> CheckEven(int n) {
  // The value is dropped; an Error from Expected<int> converts to this function's Expected<void>.
  SB_TRY(Half(n));
  return {};
}

TEST(Expected, TryPassesTheFirstErrorUp) {
  EXPECT_EQ(*Quarter(8), 2);
  ASSERT_FALSE(Quarter(6));
  // Half(6) succeeds with 3, then the second Half fails, so the message names 3.
  EXPECT_EQ(Quarter(6).error().message, "odd: 3");
  EXPECT_TRUE(CheckEven(4));
  EXPECT_EQ(CheckEven(5).error().message, "odd: 5");
}

TEST(Expected, HoldsMoveOnlyAndStringValues) {
  Expected<std::string> s = std::string("x");
  EXPECT_EQ(*s, "x");
  Expected<std::unique_ptr<int>> p = std::make_unique<int>(3);
  EXPECT_EQ(**p, 3);
  EXPECT_EQ(Expected<std::string>(MakeError("e")).value_or("fallback"), "fallback");
}

}  // namespace
}  // namespace stowbay::base
