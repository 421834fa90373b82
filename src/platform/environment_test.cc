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

// The variable the home folder follows first.
#ifdef _WIN32
constexpr const char* kHomeVariable = "USERPROFILE";
#else
constexpr const char* kHomeVariable = "HOME";
#endif

TEST(Environment, HomeDirectoryFollowsHome) {
  auto saved = LookupEnv(kHomeVariable);
  ASSERT_TRUE(SetEnv(kHomeVariable, "/home/someone").has_value());
  EXPECT_EQ(HomeDirectory(), "/home/someone");
  // Without it the password database (the profile folder) still answers.
  ASSERT_TRUE(UnsetEnv(kHomeVariable).has_value());
  EXPECT_FALSE(HomeDirectory().empty());
  if (saved) {
    ASSERT_TRUE(SetEnv(kHomeVariable, *saved).has_value());
  }
}

}  // namespace
}  // namespace stowbay::platform
