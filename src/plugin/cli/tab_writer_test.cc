/*
 * Checks AlignColumns by comparing whole output strings, first with the default settings (two
 * blanks of padding), then with a minimum width and with tabs as filler.
 */
#include "plugin/cli/tab_writer.h"

#include <gtest/gtest.h>

namespace stowbay::plugin::cli {
namespace {

TEST(AlignColumns, AlignsBlocksOfConsecutiveLines) {
  struct Case {
    const char* name;
    std::string input;
    std::string want;
  };
  // In the nested case the first column spans both lines, "aa" plus 2 giving width 4, while only
  // the first line has a second cell, which is padded on its own.
  const Case cases[] = {
      {"no tabs pass through", "NAME:\nx - y\n\n", "NAME:\nx - y\n\n"},
      {"one option line gets two blanks", "   --force, -f\tOptional: Force.\n",
       "   --force, -f  Optional: Force.\n"},
      {"usage texts start in one column",
       "   --format value\tA\n   --no-trunc\tB\n   --quiet, -q\tC\n",
       "   --format value  A\n   --no-trunc      B\n   --quiet, -q     C\n"},
      {"a line without tabs ends the block", "a\tx\n\nlonger\ty\n", "a  x\n\nlonger  y\n"},
      {"the text after the last tab is no cell", "a\tb\tc\naaaa\tbbbbbbb\n",
       "a     b  c\naaaa  bbbbbbb\n"},
      {"nested columns only over lines having them", "a\tb\tc\naa\tb\n", "a   b  c\naa  b\n"},
      {"empty cells are padded", "\tx\nab\ty\n", "    x\nab  y\n"},
      {"width counts code points", "\xc3\xa9t\xc3\xa9\tx\nab\ty\n", "\xc3\xa9t\xc3\xa9  x\nab   y\n"},
      {"last line without newline", "a\tb\nccc\td", "a    b\nccc  d"},
      {"empty input", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(AlignColumns(c.input), c.want);
  }
}

TEST(AlignColumns, MinimumWidthAndTabFiller) {
  EXPECT_EQ(AlignColumns("a\tb\n", TabWriterSettings{6, 8, 1, ' '}), "a     b\n");
  // The widest cell gives 8 + 1 = 9, rounded up to the tab stop at 16. "a" needs two tabs to get
  // there, "abcdefgh" one.
  EXPECT_EQ(AlignColumns("a\tb\nabcdefgh\tc\n", TabWriterSettings{1, 8, 1, '\t'}), "a\t\tb\nabcdefgh\tc\n");
}

}  // namespace
}  // namespace stowbay::plugin::cli
