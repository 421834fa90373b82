/*
 * Runs the duration parser through tables of accepted and refused texts, then checks the variant
 * that also knows days. Accepted texts are compared as exact nanosecond counts, refused ones by
 * their full message, so a change of wording fails here as well. Several cases sit right at the
 * edges of the int64 range.
 */
#include "commands/go_duration.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace stowbay::commands {
namespace {

TEST(ParseGoDuration, ReadsWhatGoReads) {
  constexpr int64_t kSecond = 1000000000;
  const struct {
    const char* text;
    int64_t want;
  } cases[] = {
      {"0", 0},
      {"+0", 0},
      {"-0", 0},
      {"0s", 0},
      {"90s", 90 * kSecond},
      {"5m", 300 * kSecond},
      {"1h30m", 5400 * kSecond},
      {"1.5h", 5400 * kSecond},
      {"1h1m1s1ms1us1ns", 3661 * kSecond + 1001001},
      {"2s3s", 5 * kSecond},
      {".5s", kSecond / 2},
      {"5.s", 5 * kSecond},
      {"1.004s", 1004000000},
      {"100ms", kSecond / 10},
      {"3\xC2\xB5s", 3000},
      {"3\xCE\xBCs", 3000},
      {"-1.5m", -90 * kSecond},
      {"9223372036854775807ns", INT64_MAX},
      {"-9223372036854775808ns", INT64_MIN},
      {"9223372036.854775807s", INT64_MAX},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto parsed = ParseGoDuration(c.text);
    // Ends the test on a refused text, before the result is dereferenced below.
    ASSERT_TRUE(parsed) << parsed.error().message;
    EXPECT_EQ(parsed->count(), c.want);
  }
}

// The messages tell three failures apart: a malformed or out-of-range number, a number with no
// unit, and an unknown unit. "3 s" is of the last kind, because the unit runs up to the next digit
// or dot and so includes the space. "99999999999999999999s" already fails while its digits are
// read, whereas "9223372036854775808ns" gets as far as the final check for positive values.
TEST(ParseGoDuration, RefusesWhatGoRefuses) {
  const struct {
    const char* text;
    const char* message;
  } cases[] = {
      {"", "time: invalid duration \"\""},
      {"-", "time: invalid duration \"-\""},
      {"s", "time: invalid duration \"s\""},
      {".s", "time: invalid duration \".s\""},
      {"+.s", "time: invalid duration \"+.s\""},
      {"1", "time: missing unit in duration \"1\""},
      {"90", "time: missing unit in duration \"90\""},
      {"1s5", "time: missing unit in duration \"1s5\""},
      {"5x", "time: unknown unit \"x\" in duration \"5x\""},
      {"3 s", "time: unknown unit \" s\" in duration \"3 s\""},
      {"1S", "time: unknown unit \"S\" in duration \"1S\""},
      {" 1s", "time: invalid duration \" 1s\""},
      {"9223372036854775808ns", "time: invalid duration \"9223372036854775808ns\""},
      {"9223372036854775807ns1ns", "time: invalid duration \"9223372036854775807ns1ns\""},
      {"3000000h", "time: invalid duration \"3000000h\""},
      {"99999999999999999999s", "time: invalid duration \"99999999999999999999s\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto parsed = ParseGoDuration(c.text);
    ASSERT_FALSE(parsed);
    EXPECT_EQ(parsed.error().message, c.message);
  }
}

TEST(ParseDurationWithDays, AddsDaysToGoUnits) {
  using std::chrono::hours;
  using std::chrono::minutes;
  EXPECT_EQ(*ParseDurationWithDays("30d"), hours(30 * 24));
  EXPECT_EQ(*ParseDurationWithDays("1.5d"), hours(36));
  EXPECT_EQ(*ParseDurationWithDays("1d12h30m"), hours(36) + minutes(30));
  EXPECT_EQ(*ParseDurationWithDays("90m"), minutes(90));
  // 106752 days are 9223372800 seconds, just above the limit of about 9223372036.85 seconds.
  EXPECT_EQ(ParseDurationWithDays("106752d").error().message, "time: invalid duration \"106752d\"");
  EXPECT_EQ(ParseDurationWithDays("3D").error().message, "time: unknown unit \"D\" in duration \"3D\"");
  // Go's own durations know no days.
  EXPECT_EQ(ParseGoDuration("30d").error().message, "time: unknown unit \"d\" in duration \"30d\"");
}

}  // namespace
}  // namespace stowbay::commands
