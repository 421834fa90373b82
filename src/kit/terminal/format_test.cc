/*
 * Checks Sprintf against a table of expected strings, covering verbs, flags, widths, precisions
 * and the texts printed for bad, missing or extra arguments.
 */
#include "kit/terminal/format.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace stowbay::kit::terminal {
namespace {

// Some rows pin edge cases: 12.5 under %.0f gives 12 because the tie goes to the even digit, and
// INT64_MIN needs its magnitude printed although 2^63 does not fit a signed 64-bit integer.
TEST(Sprintf, FillsVerbsLikePrintf) {
  // The got field is filled while the array is built, so every Sprintf call has run before the
  // first comparison.
  struct Case {
    std::string got, want;
  } cases[] = {
      {Sprintf("plain"), "plain"},
      {Sprintf("50%%"), "50%"},
      {Sprintf("%s and %s", "a", std::string("b")), "a and b"},
      {Sprintf("%v|%v|%v|%v", 1, -2, true, 1.5), "1|-2|true|1.5"},
      {Sprintf("%d items", 3u), "3 items"},
      {Sprintf("%5d|%-5d|%05d", 42, 42, -42), "   42|42   |-0042"},
      {Sprintf("%.0fms", 12.5), "12ms"},
      {Sprintf("%.2f", 3.14159), "3.14"},
      {Sprintf("%-8s|%8s|", "ab", "cd"), "ab      |      cd|"},
      {Sprintf("%.3s", "abcdef"), "abc"},
      {Sprintf("%q", "a\"b\n"), "\"a\\\"b\\n\""},
      {Sprintf("%x %X %o %b", 255, 255, 8, 5), "ff FF 10 101"},
      {Sprintf("%x", "hi"), "6869"},
      {Sprintf("%c", 0x4e16), "\u4e16"},
      {Sprintf("%t", false), "false"},
      {Sprintf("%v", 1e21), "1e+21"},
      {Sprintf("%v", 0.00001), "1e-05"},
      {Sprintf("%v", 100000.0), "100000"},
      {Sprintf("%*d", 4, 7), "   7"},
      {Sprintf("%d"), "%!d(MISSING)"},
      {Sprintf("%d", "x"), "%!d(string=x)"},
      {Sprintf("a", 1, "b"), "a%!(EXTRA int=1, string=b)"},
      {Sprintf("100%"), "100%!(NOVERB)"},
      {Sprintf("%d|%x|%b", INT64_MIN, INT64_MIN, INT64_MIN),
       "-9223372036854775808|-8000000000000000|-1000000000000000000000000000000000000000000000000000000000000000"},
      {Sprintf("%s", static_cast<const char*>(nullptr)), "<nil>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(c.got, c.want);
  }
}

}  // namespace
}  // namespace stowbay::kit::terminal
