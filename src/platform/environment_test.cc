#include "platform/environment.h"

#include <gtest/gtest.h>

namespace stowbay::platform {
namespace {

TEST(Environment, SetEmptyAndUnsetAreDistinct) {
  ASSERT_TRUE(SetEnv("SB_ENV_TEST", "value").has_value());
  EXPECT_EQ(LookupEnv("SB_ENV_TEST"), std::optional<std::string>("value"));
  ASSERT_TRUE(SetEnv("SB_ENV_TEST", "").has_value());
  EXPECT_EQ(LookupEnv("SB_ENV_TEST"), std::optional<std::string>(""));
  ASSERT_TRUE(UnsetEnv("SB_ENV_TEST").has_value());
  EXPECT_EQ(LookupEnv("SB_ENV_TEST"), std::nullopt);
  EXPECT_EQ(GetEnv("SB_ENV_TEST"), "");
}

TEST(Environment, HomeDirectoryFollowsHome) {
  auto saved = LookupEnv("HOME");
  ASSERT_TRUE(SetEnv("HOME", "/home/someone").has_value());
  EXPECT_EQ(HomeDirectory(), "/home/someone");
  // Without HOME the password database still answers.
  ASSERT_TRUE(UnsetEnv("HOME").has_value());
  EXPECT_FALSE(HomeDirectory().empty());
  if (saved) {
    ASSERT_TRUE(SetEnv("HOME", *saved).has_value());
  }
}

}  // namespace
}  // namespace stowbay::platform
