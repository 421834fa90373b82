/*
 * Runs the trimming, quoting and decimal parsing helpers over tables of inputs and exact results.
 * Each trimming row is checked in three ways and each quoting row in both control modes, so one
 * row shows how the variants differ.
 */
#include "base/strings.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace stowbay::base {
namespace {

TEST(Trim, RemovesTheGivenBytesAtTheEnds) {
  struct Case {
    std::string_view text;
    std::string_view chars;
    std::string_view left, right, both;
  };
  // Only the given bytes count: in the fourth row the tabs at the ends shield the spaces behind
  // them, and an empty set removes nothing.
  const Case cases[] = {
      {"", " ", "", "", ""},
      {"   ", " ", "", "", ""},
      {"  a b  ", " ", "a b  ", "  a b", "a b"},
      {"\t a \t", " ", "\t a \t", "\t a \t", "\t a \t"},
      {" \t\r\nx\r\n", " \t\r\n", "x\r\n", " \t\r\nx", "x"},
      {"abc", "", "abc", "abc", "abc"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text));
    EXPECT_EQ(TrimLeft(c.text, c.chars), c.left);
    EXPECT_EQ(TrimRight(c.text, c.chars), c.right);
    EXPECT_EQ(Trim(c.text, c.chars), c.both);
  }
  // Uses the default set. The bytes C2 A0 are a no-break space, which is not ASCII white space, so
  // trimming stops there.
  EXPECT_EQ(Trim("\v\f \t\r\n a\xc2\xa0 \n"), "a\xc2\xa0");
}

TEST(Quote, EscapesQuotesBackslashesAndControls) {
  struct Case {
    std::string_view text;
    std::string_view escaped;  // QuoteControls::kEscape
    std::string_view kept;     // QuoteControls::kKeep
  };
  // The row with a zero byte gives its lengths explicitly, as a view made from a plain literal
  // would end at that byte; the kept form is 4 bytes plus 2 quotes. The last row shows that bytes
  // from 0x80 up pass through even where they are not valid UTF-8.
  const Case cases[] = {
      {"", R"("")", R"("")"},
      {"plain name", R"("plain name")", R"("plain name")"},
      {R"(say "hi" \o/)", R"("say \"hi\" \\o/")", R"("say \"hi\" \\o/")"},
      {"a\nb\rc\td", R"("a\nb\rc\td")", "\"a\nb\rc\td\""},
      {std::string_view("\x01\x1f\x7f\0", 4), R"("\x01\x1f\x7f\x00")", std::string_view("\"\x01\x1f\x7f\0\"", 6)},
      {"caf\xc3\xa9 \xff", "\"caf\xc3\xa9 \xff\"", "\"caf\xc3\xa9 \xff\""},
  };
  for (const Case& c : cases) {
    // Traces the escaped form so that control bytes in the input stay readable in a failure
    // message.
    SCOPED_TRACE(std::string(c.escaped));
    EXPECT_EQ(Quote(c.text), c.escaped);
    EXPECT_EQ(Quote(c.text, QuoteControls::kKeep), c.kept);
  }
}

TEST(ParseDecimal, TakesDigitsOnlyWithin64Bits) {
  // Leading zeros are allowed and do not mean octal. The two numbers of twenty digits lie on
  // either side of the 64-bit limit, and the last row is a digit outside ASCII, which is refused.
  const std::pair<std::string_view, std::optional<std::uint64_t>> cases[] = {
      {"0", 0},
      {"007", 7},
      {"125", 125},
      {"18446744073709551615", UINT64_MAX},
      {"18446744073709551616", std::nullopt},
      {"", std::nullopt},
      {"-1", std::nullopt},
      {"+1", std::nullopt},
      {" 1", std::nullopt},
      {"1 ", std::nullopt},
      {"2.5", std::nullopt},
      {"1e3", std::nullopt},
      {"\xd9\xa3", std::nullopt},
  };
  for (const auto& [text, want] : cases) {
    SCOPED_TRACE(std::string(text));
    EXPECT_EQ(ParseDecimal(text), want);
  }
}

}  // namespace
}  // namespace stowbay::base
