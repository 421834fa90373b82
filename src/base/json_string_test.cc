/*
 * Checks the exact literals AppendJsonString writes with HTML escaping left on, from plain text
 * through control bytes to malformed UTF-8. Each row is appended to a buffer that already has
 * content, and the whole buffer is compared.
 */
#include "base/json_string.h"

#include <gtest/gtest.h>

namespace stowbay::base {
namespace {

TEST(AppendJsonString, EscapesAsGoDoes) {
  struct Case {
    const char* name;
    // A view carries its length, so the row that starts with a NUL byte keeps all five bytes.
    std::string_view text;
    std::string_view want;
  };
  const Case cases[] = {
      {"empty", "", R"("")"},
      {"plain", "registry.example/ns", R"("registry.example/ns")"},
      {"quotes and backslashes", R"(a"b\c)", R"("a\"b\\c")"},
      {"short escapes", "\n\r\t", R"("\n\r\t")"},
      {"other controls", std::string_view("\0\x01\x08\x0c\x1f", 5), R"("\u0000\u0001\u0008\u000c\u001f")"},
      {"DEL is copied", "\x7f", "\"\x7f\""},
      {"HTML characters", "<a href=\"x\">&amp;</a>", R"("\u003ca href=\"x\"\u003e\u0026amp;\u003c/a\u003e")"},
      {"line and paragraph separators", "a\xe2\x80\xa8" "b\xe2\x80\xa9", R"("a\u2028b\u2029")"},
      {"other three-byte runes", "\xe2\x80\xa7\xe2\x80\xaa\xe2\x82\xac", "\"\xe2\x80\xa7\xe2\x80\xaa\xe2\x82\xac\""},
      {"two and four bytes", "\xc3\xa9\xf0\x9f\x90\xb3", "\"\xc3\xa9\xf0\x9f\x90\xb3\""},
      {"U+FFFD itself is copied", "\xef\xbf\xbd", "\"\xef\xbf\xbd\""},
      {"stray continuation byte", "a\x80" "b", R"("a\ufffdb")"},
      {"lead byte out of range", "\xff\xc0\xc1\xf5", R"("\ufffd\ufffd\ufffd\ufffd")"},
      {"overlong form", "\xe0\x80\xaf", R"("\ufffd\ufffd\ufffd")"},
      {"surrogate", "\xed\xa0\x80", R"("\ufffd\ufffd\ufffd")"},
      {"past U+10FFFF", "\xf4\x90\x80\x80", R"("\ufffd\ufffd\ufffd\ufffd")"},
      {"truncated at the end", "x\xe2\x82", R"("x\ufffd\ufffd")"},
      {"truncated before ASCII", "\xe2\x82<", R"("\ufffd\ufffd\u003c")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Appends to what is there.
    std::string out = "[";
    AppendJsonString(out, c.text);
    std::string want = "[";
    want += c.want;
    EXPECT_EQ(out, want);
  }
}

}  // namespace
}  // namespace stowbay::base
