#include "commands/splitter.h"

#include <gtest/gtest.h>

#include <string>

namespace stowbay::commands {
namespace {

TEST(Splitter, WrapsAtWordsWithinTheWidth) {
  const std::string long_word(80, 'x');
  const struct {
    std::string text;
    int64_t width;
    std::string want;
  } cases[] = {
      {"aaa bbb ccc", 7, "aaa bbb\nccc"},
      {long_word, 70, long_word},
      {"", 7, ""},
      {"abc def", 7, "abc def"},
      // A word as wide as the limit, or wider, stands alone and is not broken.
      {"abcdefg", 7, "abcdefg"},
      {"ab abcdefg cd", 7, "ab\nabcdefg\ncd"},
      {"a " + std::string(10, 'y') + " b", 5, "a\n" + std::string(10, 'y') + "\nb"},
      {"a b", 0, "a\nb"},
      // Line feeds end a line; empty lines and blanks at either end go.
      {"one\ntwo three", 20, "one\ntwo three"},
      {"one\n\n\ntwo", 20, "one\ntwo"},
      {"  \n one two \n ", 20, "one two"},
      {"aaa   \n  bbb", 10, "aaa\nbbb"},
      {"   ", 5, ""},
      {"\n\n", 5, ""},
      // Runs of spaces separate like one.
      {"a    b     c", 3, "a b\nc"},
      {"a    b     c", 20, "a b c"},
      {"word1  word2  word3  word4", 12, "word1 word2\nword3 word4"},
      // Widths are terminal columns: each of these characters takes two.
      {"日本語 テキスト", 10, "日本語\nテキスト"},
      {"日本語 テキスト", 15, "日本語 テキスト"},
      {"äöü äöü", 7, "äöü äöü"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text + " / " + std::to_string(c.width));
    EXPECT_EQ(Splitter(c.text, c.width).CreateMultiLineString(), c.want);
  }
}

TEST(Splitter, NextFragmentUntilEmpty) {
  Splitter splitter("aaa bbb ccc", 7);
  EXPECT_EQ(splitter.NextFragment(), "aaa bbb");
  EXPECT_EQ(splitter.NextFragment(), "ccc");
  EXPECT_EQ(splitter.NextFragment(), "");
  EXPECT_EQ(splitter.NextFragment(), "");
}

TEST(Splitter, LongTextWithRunsOfSpacesEnds) {
  std::string text;
  for (int i = 0; i < 5000; ++i) text += "word  \n   more     ";
  const std::string wrapped = Splitter(text, 50).CreateMultiLineString();
  EXPECT_EQ(wrapped.find("  "), std::string::npos);
  EXPECT_TRUE(wrapped.starts_with("word\nmore word\nmore"));
}

TEST(CalculateUnderline, OneSignPerColumn) {
  const struct {
    std::string text;
    std::string want;
  } cases[] = {
      {"Summary", "======="},
      {"Vulnerable Packages Found", std::string(25, '=')},
      {"", ""},
      {"日本", "===="},
      {"Sécurité", "========"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(CalculateUnderline(c.text), c.want);
  }
}

}  // namespace
}  // namespace stowbay::commands
