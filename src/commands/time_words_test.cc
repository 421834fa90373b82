/*
 * Checks the wording of RelativeTimeWords at the edges of its table rows and for moments too far
 * away to express in nanoseconds.
 */
#include "commands/time_words.h"

#include <gtest/gtest.h>

namespace stowbay::commands {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// These count seconds, unlike the nanosecond constants of the same names behind the function.
constexpr std::int64_t kMinute = 60;
constexpr std::int64_t kHour = 60 * kMinute;
constexpr std::int64_t kDay = 24 * kHour;

TEST(RelativeTimeWords, PicksTheFirstRowAboveTheDistance) {
  // A whole second plus a fraction, so that a moment in the past lies a bit
  // further away than its whole seconds.
  const std::int64_t base = 1'700'000'000;
  // The fraction shortens future distances: an offset of 3 hours plus 1 second is 3 hours and 0.75
  // s ahead, while exactly 3 hours would fall short and read "2 hours from now".
  const auto now = std::chrono::system_clock::time_point(seconds(base) + milliseconds(250));
  struct Case {
    std::int64_t offset;  // then - base, in seconds
    std::string want;
  };
  // Counts are cut, not rounded: 359 days divided by 30 gives 11 months, and one second less than
  // 13320 days still gives 36 years of 360 days.
  const Case cases[] = {
      {0, "now"},
      {1, "now"},  // 0.75 s ahead
      {-1, "1 second ago"},
      {2, "1 second from now"},
      {-59, "59 seconds ago"},
      {-60, "1 minute ago"},
      {-90, "1 minute ago"},
      {-119, "1 minute ago"},
      {-120, "2 minutes ago"},
      {59 * kMinute + 59, "59 minutes from now"},
      {-kHour, "1 hour ago"},
      {3 * kHour + 1, "3 hours from now"},
      {-kDay, "1 day ago"},
      {36 * kHour, "1 day from now"},
      {6 * kDay + 1, "6 days from now"},
      {-7 * kDay, "1 week ago"},
      {-14 * kDay, "2 weeks ago"},
      {-29 * kDay, "4 weeks ago"},
      {-30 * kDay, "1 month ago"},
      {-60 * kDay, "2 months ago"},
      {-359 * kDay, "11 months ago"},
      {-360 * kDay, "1 year ago"},
      {-540 * kDay, "2 years ago"},
      {-720 * kDay, "2 years ago"},
      {-1080 * kDay, "3 years ago"},
      {13320 * kDay - 1, "36 years from now"},
      {13320 * kDay + 1, "a long while from now"},
      {-13320 * kDay, "a long while ago"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.offset);
    EXPECT_EQ(RelativeTimeWords(base + c.offset, now), c.want);
  }
}

// The extremes are caught while still in seconds. The last case, about 1.7 billion seconds back,
// is below that cutoff and instead runs past the last table row of 13320 days.
TEST(RelativeTimeWords, FarMomentsDoNotOverflow) {
  const auto now = std::chrono::system_clock::time_point(seconds(1'700'000'000));
  EXPECT_EQ(RelativeTimeWords(INT64_MAX, now), "a long while from now");
  EXPECT_EQ(RelativeTimeWords(INT64_MIN, now), "a long while ago");
  EXPECT_EQ(RelativeTimeWords(1, now), "a long while ago");
}

}  // namespace
}  // namespace stowbay::commands
