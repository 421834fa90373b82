/*
 * Checks both control-character filters on tables of input and expected text. The last test ties
 * the colour-keeping filter to the colour functions: it runs their real output through the filter,
 * so a sequence that the filter's own list lacks shows up here.
 */
#include "kit/terminal/printable.h"

#include <gtest/gtest.h>

#include "kit/terminal/color.h"

namespace stowbay::kit::terminal {
namespace {

// U+FFFD in UTF-8. One stands for each replaced character, not for a whole sequence, so the
// printable tail of an escape sequence stays in the expected text.
const std::string kBad = "\xEF\xBF\xBD";

TEST(ReplaceControlCharacters, LeavesNothingThatSteersTheTerminal) {
  // Some literals are split because a hex escape takes in every hex digit after it, such as the e
  // of "eu" after \x07. The NUL is added as a char, since a string built from a C literal stops at
  // the first NUL.
  struct Case {
    std::string name, input, want;
  } cases[] = {
      {"plain", "us-south\tÄ 東京\n", "us-south\tÄ 東京\n"},
      {"window title", "\x1b]0;pwned\x07" "eu", kBad + "]0;pwned" + kBad + "eu"},
      {"clipboard", "\x1b]52;c;ZXZpbA==\x1b\\", kBad + "]52;c;ZXZpbA==" + kBad + "\\"},
      {"clear screen", "\x1b[2J\x1b[Hx", kBad + "[2J" + kBad + "[Hx"},
      {"hidden and blinking text", "\x1b[8mhidden\x1b[5mblink", kBad + "[8mhidden" + kBad + "[5mblink"},
      {"colour sequences too", "\x1b[31;1mred\x1b[0m", kBad + "[31;1mred" + kBad + "[0m"},
      {"carriage return and backspace", "ok\rfake\b", "ok" + kBad + "fake" + kBad},
      {"delete and NUL", std::string("a\x7f") + '\0' + "b", "a" + kBad + kBad + "b"},
      {"delete alone", "a\x7f" "b", "a" + kBad + "b"},
      {"C1 control as UTF-8", "a\xC2\x9B" "31mb", "a" + kBad + "31mb"},
      {"stray C1 byte", "a\x9b" "2Jb", "a" + kBad + "2Jb"},
      {"other invalid bytes stay", "a\xff\xC3", "a\xff\xC3"},
      {"right-to-left override", "invoice\u202Efdp.exe", "invoice" + kBad + "fdp.exe"},
      {"isolates", "\u2066a\u2067b\u2068c\u2069", kBad + "a" + kBad + "b" + kBad + "c" + kBad},
      {"embeddings and marks", "\u202Aa\u202Bb\u202Cc\u202Dd\u200Ee\u200Ff\u061C",
       kBad + "a" + kBad + "b" + kBad + "c" + kBad + "d" + kBad + "e" + kBad + "f" + kBad},
      {"neighbours of the controls stay", "\u2028\u2029\u2065\u206A\u200D\u202F",
       "\u2028\u2029\u2065\u206A\u200D\u202F"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ReplaceControlCharacters(c.input), c.want);
  }
}

// A sequence survives only on an exact match: ESC[31;1;8m begins like a kept one but has a
// semicolon where the m must be, so its escape byte is replaced.
TEST(ReplaceControlCharactersKeepingColors, KeepsOnlyThePluginsOwnColourSequences) {
  struct Case {
    std::string name, input, want;
  } cases[] = {
      {"own colour", "\x1b[31;1mred\x1b[0m", "\x1b[31;1mred\x1b[0m"},
      {"bold", "\x1b[1mh\x1b[0m", "\x1b[1mh\x1b[0m"},
      {"hidden", "\x1b[8mhidden\x1b[0m", kBad + "[8mhidden\x1b[0m"},
      {"blinking", "\x1b[5mblink", kBad + "[5mblink"},
      {"other colour", "\x1b[31mred\x1b[41m", kBad + "[31mred" + kBad + "[41m"},
      {"own colour with more attributes", "\x1b[31;1;8m", kBad + "[31;1;8m"},
      {"unfinished", "end\x1b[31;1", "end" + kBad + "[31;1"},
      {"window title", "\x1b]0;pwned\x07", kBad + "]0;pwned" + kBad},
      {"right-to-left override", "a\u202Eb", "a" + kBad + "b"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ReplaceControlCharactersKeepingColors(c.input), c.want);
  }
}

TEST(ReplaceControlCharactersKeepingColors, KeepsEveryColourFunction) {
  // If the functions wrote no sequences, both checks below would pass on plain text and prove
  // nothing.
  SetColorSupport(true);
  const struct {
    const char* name;
    std::string (*color)(std::string_view);
  } functions[] = {
      {"HeaderColor", HeaderColor},          {"CommandColor", CommandColor},
      {"AdvisoryColor", AdvisoryColor},      {"FailureColor", FailureColor},
      {"SuccessColor", SuccessColor},        {"EntityNameColor", EntityNameColor},
      {"PromptColor", PromptColor},          {"TableContentHeaderColor", TableContentHeaderColor},
      {"WarningColor", WarningColor},
  };
  for (const auto& function : functions) {
    SCOPED_TRACE(function.name);
    const std::string colored = function.color("x");
    EXPECT_EQ(ReplaceControlCharactersKeepingColors(colored), colored);
    // Text from outside never keeps one.
    EXPECT_EQ(ReplaceControlCharacters(colored).find('\x1b'), std::string::npos);
  }
  // The setting outlives this test, so it is switched off again. A failed EXPECT does not return
  // early, so this line is still reached.
  SetColorSupport(false);
}

}  // namespace
}  // namespace stowbay::kit::terminal
