/*
 * Checks how an abort text becomes an exit code: a whole decimal number is the code and prints
 * nothing, other text is printed and gives 1.
 */
#include "plugin/plugin_main.h"

#include <gtest/gtest.h>

#include <sstream>

#include "commands/command_abort.h"

namespace stowbay::plugin {
namespace {

TEST(HandleAbort, DecimalTextIsTheExitCode) {
  struct Case {
    std::string text;
    int code;
    std::string out;
  };
  // A space, a second sign or a hex prefix makes the text an ordinary message, and so does a
  // number too large for 64 bits.
  const Case cases[] = {
      {"", 1, "\n"},
      {"3", 3, ""},
      {"0", 0, ""},
      {"+2", 2, ""},
      {"-1", -1, ""},
      {"007", 7, ""},
      {"configuration error: permission denied", 1, "configuration error: permission denied\n"},
      {" 3", 1, " 3\n"},
      {"3 ", 1, "3 \n"},
      {"+", 1, "+\n"},
      {"--1", 1, "--1\n"},
      {"0x10", 1, "0x10\n"},
      {"99999999999999999999", 1, "99999999999999999999\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::ostringstream out;
    EXPECT_EQ(HandleAbort(commands::CommandAbort(c.text), out), c.code);
    EXPECT_EQ(out.str(), c.out);
  }
  // The negative range reaches one further than the positive one, so the magnitude
  // 9223372036854775808 is accepted only with a minus sign.
  EXPECT_EQ(AbortExitCode("-9223372036854775808"), std::numeric_limits<int64_t>::min());
  EXPECT_EQ(AbortExitCode("9223372036854775807"), std::numeric_limits<int64_t>::max());
  EXPECT_EQ(AbortExitCode("9223372036854775808"), std::nullopt);
}

}  // namespace
}  // namespace stowbay::plugin
