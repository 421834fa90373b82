/*
 * Checks the JSON parser's nesting limit, its error texts, its two input modes and its repair of
 * unpaired surrogate escapes, then the conversion between the library's ordered and sorted value
 * types. The tests are mostly tables: each row holds an input and the exact result, and a loop
 * runs the parser over the rows under a trace naming the row. Error positions are compared as
 * whole strings, so a row's column number depends on the exact length of its text. The last test
 * parses first and converts the parsed value, so it needs the parser to accept its inputs.
 */
#include "base/json_text.h"

#include <gtest/gtest.h>

namespace stowbay::base {
namespace {

// Each step of `depth` adds two levels, an object and an array inside it, so Nested(2) gives
// {"k":[{"k":[1]}]}. Opening one step takes six characters, which the column numbers below rely
// on.
std::string Nested(size_t depth, std::string_view inner = "1") {
  std::string text;
  for (size_t i = 0; i < depth; ++i) text += "{\"k\":[";
  text += inner;
  for (size_t i = 0; i < depth; ++i) text += "]}";
  return text;
}

TEST(ParseJsonText, RefusesNestingBeyondTheLimit) {
  struct Case {
    std::string name;
    std::string text;
    std::string want_error;  // empty: parses
  };
  // One bracket more than the limit, so the last one is the first to be refused.
  const std::string deep(kMaxJsonDepth + 1, '[');
  // The column is that of the bracket that goes too deep. With Nested(5001), the first 5000 steps
  // fill 10000 levels in 30000 characters, so the next brace at column 30001 fails. On the later
  // line the outer object already takes one level and six characters precede the brackets, so the
  // 10000th bracket fails at column 10006.
  const Case cases[] = {
      {"at the limit", std::string(kMaxJsonDepth, '[') + std::string(kMaxJsonDepth, ']'), ""},
      {"one level too deep", deep + std::string(kMaxJsonDepth + 1, ']'),
       "parse error at line 1, column 10001: exceeded max depth of 10000"},
      {"deep and unterminated", std::string(70000, '['),
       "parse error at line 1, column 10001: exceeded max depth of 10000"},
      {"objects and arrays mixed", Nested(5001), "parse error at line 1, column 30001: exceeded max depth of 10000"},
      {"brackets inside strings do not count", "[\"" + std::string(20000, '[') + "\\\"" + "\"]", ""},
      {"on a later line", "{\n \"a\": " + deep, "parse error at line 2, column 10006: exceeded max depth of 10000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto parsed = ParseJsonText(c.text);
    // The same text goes through the key-ordered type too, which must keep the same limit and give
    // the same message.
    auto ordered = ParseJsonText<nlohmann::ordered_json>(c.text);
    if (c.want_error.empty()) {
      EXPECT_TRUE(parsed) << parsed.error().message;
      EXPECT_TRUE(ordered);
    } else {
      ASSERT_FALSE(parsed);
      EXPECT_EQ(parsed.error().message, c.want_error);
      ASSERT_FALSE(ordered);
      EXPECT_EQ(ordered.error().message, c.want_error);
    }
  }
}

TEST(ParseJsonText, ErrorsNameThePlaceNeverTheContent) {
  const std::string secret = "Bearer eyJhbGciOiJSUzI1NiJ9.c2VjcmV0LXBheWxvYWQ.c2lnbmF0dXJl";
  struct Case {
    std::string name;
    std::string text;
    std::string want;
  };
  const Case cases[] = {
      {"missing closing quote", "{\n  \"IAMToken\": \"" + secret + "\n}",
       "parse error at line 2, column 76: syntax error while parsing value - invalid string: control character "
       "U+000A (LF) must be escaped to \\u000A or \\n"},
      {"stray control byte", "{\"IAMToken\": \"" + secret + "\x01\"}",
       "parse error at line 1, column 75: syntax error while parsing value - invalid string: control character "
       "U+0001 (SOH) must be escaped to \\u0001"},
      {"end of input inside the string", "{\"IAMToken\": \"" + secret,
       "parse error at line 1, column 75: syntax error while parsing value - invalid string: missing closing quote"},
      {"number too large", "{\"n\": 1e999999}", "number overflow"},
      {"unexpected token", "{\"IAMToken\" \"" + secret + "\"}",
       "parse error at line 1, column 74: syntax error while parsing object separator - unexpected string "
       "literal; expected ':'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto parsed = ParseJsonText(c.text);
    ASSERT_FALSE(parsed);
    EXPECT_EQ(parsed.error().message, c.want);
    // Looks for a piece of the secret on its own, so the check still holds if someone edits the
    // expected texts above.
    EXPECT_EQ(parsed.error().message.find("eyJ"), std::string::npos);
  }
}

TEST(ParseJsonText, FirstValueIgnoresWhatFollows) {
  // The 20000 brackets after the value would break the depth limit if they were counted, so this
  // also shows that the limit stops applying where the first value ends.
  auto parsed = ParseJsonText("{\"a\":1} trailing " + std::string(20000, '['), JsonInput::kFirstValue);
  ASSERT_TRUE(parsed) << parsed.error().message;
  EXPECT_EQ((*parsed)["a"], 1);
  // Without the mode argument the same kind of trailing text is an error.
  EXPECT_FALSE(ParseJsonText("{\"a\":1} trailing"));
}

// Go's decoder reads a surrogate escape that makes no pair as U+FFFD; the
// library refuses one, so the text is repaired first, escape by escape.
TEST(ParseJsonText, ReadsSurrogateEscapesThatMakeNoPairAsGoDoes) {
  // The three UTF-8 bytes of U+FFFD.
  const std::string bad = "\xEF\xBF\xBD";
  struct Case {
    std::string text, want;
  };
  const Case cases[] = {
      {R"("\ud800")", bad},
      {R"("a\udc00b")", "a" + bad + "b"},
      {R"("\uD83D\uDE00")", "\xF0\x9F\x98\x80"},
      // Low before high, high after high, high before something else.
      {R"("\udc00\ud800")", bad + bad},
      {R"("\ud800\ud800\udc00")", bad + "\xF0\x90\x80\x80"},
      {R"("\ud800\n\udc00")", bad + "\n" + bad},
      {R"("\ud800\u0041")", bad + "A"},
      {R"("\udbff\udfff\udfff")", "\xF4\x8F\xBF\xBF" + bad},
      // An escaped backslash before "ud800" is no escape.
      {R"("\\ud800")", "\\ud800"},
      {R"("\\\ud800")", "\\" + bad},
      {R"("\ud7ff\ue000")", "\xED\x9F\xBF\xEE\x80\x80"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // The repair has to work in both input modes, whichever way the end of the value is found.
    for (JsonInput input : {JsonInput::kWhole, JsonInput::kFirstValue}) {
      auto parsed = ParseJsonText(c.text, input);
      ASSERT_TRUE(parsed) << parsed.error().message;
      EXPECT_EQ(parsed->get<std::string>(), c.want);
    }
  }
  // Offsets in error texts stay those of the text as sent.
  auto refused = ParseJsonText(R"(["\ud800", x])");
  // Both texts have the same length, so the stray x stands at the same column. A repair that
  // shifted the text behind the escape would change the reported position and break the match.
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, ParseJsonText(R"(["\u0041", x])").error().message);
  // A false result means there was nothing to replace: the text holds a proper pair, an escaped
  // backslash before "ud800" and an ordinary escape.
  EXPECT_FALSE(ReplaceLoneSurrogateEscapes(R"({"a": "\ud83d\ude00 \\ud800 \u00e9"})"));
}

TEST(ConvertJson, KeepsEveryValueAndFollowsAnyAcceptedDepth) {
  // "z" comes before "a" here, and the sorted target type puts "a" first in the dumps below. The
  // large number is the greatest 64-bit unsigned value, which a double cannot hold exactly: it
  // stays whole by default and turns into 1.8446744073709552e+19 when numbers become doubles.
  auto ordered = ParseJsonText<nlohmann::ordered_json>(
      R"({"z": [1, -2, 18446744073709551615, 2.5, "s", true, null, {}], "a": {"b": {"c": []}}})");
  ASSERT_TRUE(ordered);
  EXPECT_EQ(ConvertJson<nlohmann::json>(*ordered).dump(),
            R"({"a":{"b":{"c":[]}},"z":[1,-2,18446744073709551615,2.5,"s",true,null,{}]})");
  EXPECT_EQ(ConvertJson<nlohmann::json>(*ordered, /*numbers_as_double=*/true).dump(),
            R"({"a":{"b":{"c":[]}},"z":[1.0,-2.0,1.8446744073709552e+19,2.5,"s",true,null,{}]})");

  // Half the limit in steps of two levels is exactly the limit, the deepest text the parser takes.
  auto deep = ParseJsonText<nlohmann::ordered_json>(Nested(kMaxJsonDepth / 2));
  ASSERT_TRUE(deep) << deep.error().message;
  nlohmann::json converted = ConvertJson<nlohmann::json>(*deep);
  size_t depth = 0;
  // Each turn goes through one object and the array in it, and the loop ends at the innermost 1,
  // which is no object. The count is therefore half the number of levels.
  for (const nlohmann::json* value = &converted; value->is_object(); value = &(*value)["k"][0]) ++depth;
  EXPECT_EQ(depth, kMaxJsonDepth / 2);
}

}  // namespace
}  // namespace stowbay::base
