#include "kit/terminal/color.h"

#include <gtest/gtest.h>

#include <string>

namespace stowbay::kit::terminal {
namespace {

TEST(Color, TheColourSettingWinsOverNoColorAndADumbTerminal) {
  struct Case {
    std::string setting;
    bool terminal;
    std::string no_color, term;
    bool want;
  } cases[] = {
      {"", true, "", "xterm-256color", true},
      {"", true, "1", "xterm", false},
      {"", true, "0", "xterm", false},  // any non-empty value counts
      {"", true, "", "dumb", false},
      {"", false, "", "xterm", false},
      {"yes", true, "1", "xterm", false},  // an undecided setting leaves it to the conventions
      {"yes", true, "", "dumb", false},
      {"true", false, "1", "dumb", true},
      {"true", true, "1", "", true},
      {"false", true, "", "xterm", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("setting '" + c.setting + "' NO_COLOR '" + c.no_color + "' TERM '" + c.term + "'" +
                 (c.terminal ? " on a terminal" : " redirected"));
    EXPECT_EQ(ColorsEnabledFor(c.setting, c.terminal, c.no_color, c.term), c.want);
  }
}

}  // namespace
}  // namespace stowbay::kit::terminal
