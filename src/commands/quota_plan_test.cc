/*
 * Checks the pure helpers of the quota and plan commands, without a UI or a service: amount
 * formatting, quota parsing and plan-name spelling. Most tests walk a table of inputs and expected
 * results, with SCOPED_TRACE naming the input of a failing row.
 */
#include "commands/quota_plan.h"

#include <gtest/gtest.h>

#include <optional>

namespace stowbay::commands {
namespace {

// The unit is chosen before rounding: 1048575 bytes is still below one megabyte, so it shows as
// "1024 kB" and not "1.0 MB".
TEST(FormatBinarySize, WritesBinaryPrefixesWithOneDecimalBelowTen) {
  struct Case {
    uint64_t bytes;
    std::string want;
  };
  const Case cases[] = {
      {0, "0 B"},
      {5, "5 B"},
      {9, "9 B"},
      {10, "10 B"},
      {1023, "1023 B"},
      {1024, "1.0 kB"},
      {1536, "1.5 kB"},
      {10188, "9.9 kB"},
      {10189, "10 kB"},      // 9.95 rounds up to 10.0
      {12800, "12 kB"},      // 12.5: the tie goes to the even number
      {13824, "14 kB"},      // 13.5
      {1048575, "1024 kB"},  // just under a unit boundary
      {1048576, "1.0 MB"},
      {5368709120, "5.0 GB"},
      {1ULL << 60, "1.0 EB"},
      {UINT64_MAX, "16 EB"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    EXPECT_EQ(FormatBinarySize(c.bytes, 0), c.want);
  }
}

// Amounts start at megabytes, so 2^40 of them make 2^60 bytes, or 1 EB. The last row is about 2^84
// bytes, more than 64 bits can hold, and 2^84 / 2^60 gives the 16777216.
TEST(DisplayMB, ShowsMegabytesInTheirUnit) {
  struct Case {
    uint64_t megabytes;
    std::string want;
  };
  const Case cases[] = {
      {0, "0 B"},
      {1, "1.0 MB"},
      {9, "9.0 MB"},
      {512, "512 MB"},
      {1000, "1000 MB"},
      {1536, "1.5 GB"},
      {5120, "5.0 GB"},
      {1ULL << 40, "1.0 EB"},
      // Past the largest unit the number grows instead.
      {UINT64_MAX - 1, "16777216 EB"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.megabytes);
    EXPECT_EQ(displayMB(c.megabytes), c.want);
  }
}

// A row with no `want` expects a failure with exactly the text in `error`. The largest 64-bit
// number typed in digits equals kUnlimitedQuota, and one more is out of range.
TEST(ParseQuota, AcceptsDigitsAndTheWordUnlimited) {
  struct Case {
    std::string value;
    std::optional<uint64_t> want;
    std::string error;
  };
  const Case cases[] = {
      {"500", 500, ""},
      {"0", 0, ""},
      {"18446744073709551615", UINT64_MAX, ""},
      {"unlimited", kUnlimitedQuota, ""},
      {"UnLiMiTeD", kUnlimitedQuota, ""},
      {"-5", std::nullopt, "strconv.ParseUint: parsing \"-5\": invalid syntax"},
      {"+5", std::nullopt, "strconv.ParseUint: parsing \"+5\": invalid syntax"},
      {"1.5", std::nullopt, "strconv.ParseUint: parsing \"1.5\": invalid syntax"},
      {"10MB", std::nullopt, "strconv.ParseUint: parsing \"10MB\": invalid syntax"},
      {" 5", std::nullopt, "strconv.ParseUint: parsing \" 5\": invalid syntax"},
      {"18446744073709551616", std::nullopt, "strconv.ParseUint: parsing \"18446744073709551616\": value out of range"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    auto parsed = ParseQuota(c.value);
    if (c.want) {
      // ASSERT rather than EXPECT, because the next line dereferences the result.
      ASSERT_TRUE(parsed) << parsed.error().message;
      EXPECT_EQ(*parsed, *c.want);
    } else {
      ASSERT_FALSE(parsed);
      EXPECT_EQ(parsed.error().message, c.error);
    }
  }
}

TEST(KnownPlanName, UsesTheKnownSpellingOnly) {
  EXPECT_EQ(KnownPlanName("standard"), "Standard");
  EXPECT_EQ(KnownPlanName("FREE"), "Free");
  EXPECT_EQ(KnownPlanName("legacy"), "Legacy");
  EXPECT_EQ(KnownPlanName("Gold"), "Gold");
  // A trailing space is enough to make the name unknown, so it comes back with the space kept.
  EXPECT_EQ(KnownPlanName("standard "), "standard ");
}

}  // namespace
}  // namespace stowbay::commands
