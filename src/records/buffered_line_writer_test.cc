/*
 * Checks what reaches the main stream, and what Flush returns, for split, empty, already
 * terminated and failing output.
 */
#include "records/buffered_line_writer.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace stowbay::records {
namespace {

TEST(BufferedLineWriter, EndsEveryNonEmptyElementWithOneLineEnd) {
  struct Case {
    std::vector<std::string> writes;
    std::string want;
  };
  // Flush adds a line end but never trims: "a\n\n" keeps both newlines, while "a\nb" gains one.
  // Writes that are all empty count as no output.
  const Case cases[] = {
      {{"abc"}, "abc\n"},
      {{"ab", "c"}, "abc\n"},
      {{"abc\n"}, "abc\n"},
      {{"a\n\n"}, "a\n\n"},
      {{"a\nb"}, "a\nb\n"},
      {{}, ""},
      {{"", ""}, ""},
      {{"\n"}, "\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.writes));
    std::ostringstream out;
    BufferedLineWriter writer(out);
    for (const std::string& bytes : c.writes) EXPECT_EQ(writer.Write(bytes), bytes.size());
    auto written = writer.Flush();
    ASSERT_TRUE(written.has_value());
    // The count includes the added line end: "abc" gives 4.
    EXPECT_EQ(*written, c.want.size());
    EXPECT_EQ(out.str(), c.want);
  }
}

// The empty second element leaves no blank line, and no text of an earlier element shows up again.
TEST(BufferedLineWriter, StartsAfreshAfterEachFlush) {
  std::ostringstream out;
  BufferedLineWriter writer(out);
  const std::vector<std::string> elements = {"first", "", "second\n", "third"};
  for (const std::string& element : elements) {
    writer.Write(element);
    ASSERT_TRUE(writer.Flush().has_value());
  }
  EXPECT_EQ(out.str(), "first\nsecond\nthird\n");
}

// The check looks for a bare newline, so "b\n" stays as it is and is not turned into "b\r\n".
TEST(BufferedLineWriter, UsesItsLineEndingOnlyWhenTheOutputLacksANewline) {
  std::ostringstream out;
  BufferedLineWriter writer(out, "\r\n");
  writer.Write("a");
  ASSERT_TRUE(writer.Flush().has_value());
  writer.Write("b\n");
  ASSERT_TRUE(writer.Flush().has_value());
  EXPECT_EQ(out.str(), "a\r\nb\n");
}

TEST(BufferedLineWriter, ReportsAFailingStream) {
  std::ostringstream out;
  // With badbit set before the write, the stream takes nothing and tests false afterwards, which
  // is what Flush reports.
  out.setstate(std::ios::badbit);
  BufferedLineWriter writer(out);
  writer.Write("lost");
  auto written = writer.Flush();
  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(written.error().message, "write failed");
}

}  // namespace
}  // namespace stowbay::records
