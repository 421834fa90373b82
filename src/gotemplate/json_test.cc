// The json function: values written as Go's encoding/json encoder writes
// them with SetEscapeHTML(false), without the encoder's line feed.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "gotemplate/render_for_tests.h"
#include "gotemplate/template.h"
#include "gotemplate/value.h"

namespace stowbay::gotemplate {
namespace {

using Result = Rendered;

// Renders `text` with `data` as the dot. Output and error both come back in the result, so the
// same helper serves the tests that expect text and those that expect a failure.
Result Json(const Value& data, std::string_view text = "{{json .}}", Options options = {}) {
  return Render(text, data, options);
}

// Nil and empty slices have no element to take a type from, so the tests pass this []string type
// explicitly.
const Type* Strings() { return SliceOf(BasicType(Kind::String)); }

// The float rows sit on both sides of the switch to exponent form: 1e20 is written out in full,
// 1e21 becomes 1e+21, and 1e-7 has a single exponent digit.
TEST(JsonFunction, WritesValuesAsGoDoes) {
  // The uint8 element kind is what selects base64: the bytes 1, 2, 255 and 0 give AQL/AA==, padded
  // because the fourth byte stands alone in its group.
  const Type* bytes = SliceOf(BasicType(Kind::Uint8));
  // The keys 10 and 9 tell sorting by text from sorting by number, as "10" comes first only as
  // text.
  const Type* int_map = MapOf(BasicType(Kind::Int), BasicType(Kind::String));
  // A named type over Int64 must still print as a plain integer: 30 seconds is 30000000000, not
  // "30s".
  const Type* duration = NamedType("time.Duration", Kind::Int64);
  struct Case {
    const char* name;
    Value value;
    // Whole floats expect the shortest identifying digits, filled up with zeros: 2^64 gives
    // 18446744073709552000, and 2^34 as a float32 gives 17179870000 and not 17179869184.
    const char* want;
  } cases[] = {
      {"missing value", Value(), "null"},
      {"text, no HTML escaping", Value::String("<a href=\"x\">&</a>\\"), R"("<a href=\"x\">&</a>\\")"},
      {"controls and line separators", Value::String(std::string("\x01\b\f\t\n\r\x7f\u2028\u2029", 13)),
       "\"\\u0001\\u0008\\u000c\\t\\n\\r\x7f\\u2028\\u2029\""},
      {"invalid UTF-8", Value::String("a\xff" "b"), R"("a\ufffdb")"},
      {"integers", Value::Int(-42), "-42"},
      {"unsigned", Value::Uint(18446744073709551615ULL, BasicType(Kind::Uint64)), "18446744073709551615"},
      {"a duration is its nanoseconds", Value::Int(30000000000, duration), "30000000000"},
      {"bool", Value::Bool(true), "true"},
      {"float", Value::Float(1.5), "1.5"},
      {"float, whole", Value::Float(3), "3"},
      {"float, small", Value::Float(1e-7), "1e-7"},
      {"float, large", Value::Float(1e21), "1e+21"},
      {"float, just below the exponent form", Value::Float(1e20), "100000000000000000000"},
      {"float, whole beyond its digits", Value::Float(18446744073709551616.0), "18446744073709552000"},
      {"float, negative zero", Value::Float(-0.0), "-0"},
      {"float32", Value::Float(0.1f, BasicType(Kind::Float32)), "0.1"},
      {"float32, whole beyond its digits", Value::Float(17179869184.0, BasicType(Kind::Float32)), "17179870000"},
      {"nil slice", Value::NilSlice(Strings()), "null"},
      {"empty slice", Value::Slice(Strings(), {}), "[]"},
      {"slice", Value::Slice(Strings(), {Value::String("a"), Value::String("b")}), R"(["a","b"])"},
      {"bytes as base64", Value::Slice(bytes, {Value::Uint(1, BasicType(Kind::Uint8)), Value::Uint(2, BasicType(Kind::Uint8)),
                                               Value::Uint(255, BasicType(Kind::Uint8)), Value::Uint(0, BasicType(Kind::Uint8))}),
       R"("AQL/AA==")"},
      {"map keys sorted as text", Value::Map(int_map, {{Value::Int(10), Value::String("ten")}, {Value::Int(9), Value::String("nine")}}),
       R"({"10":"ten","9":"nine"})"},
      {"nil map", Value::NilMap(int_map), "null"},
      {"nil pointer", Value::NilPointer(PointerTo(BasicType(Kind::Int))), "null"},
      {"pointer", Value::Pointer(PointerTo(BasicType(Kind::Int)), Value::Int(7)), "7"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Result r = Json(c.value);
    // Checked along with the output so that a row that fails to render shows its message.
    EXPECT_EQ(r.error, "");
    EXPECT_EQ(r.out, c.want);
  }
}

TEST(JsonFunction, StructsUseTheirKeysAndLeaveOutEmptyTaggedFields) {
  // This type has no JSON tags, so declared names serve as keys and nothing is left out, not even
  // a zero Size or nil Tags.
  const Type* plain = StructType("types.Row", {"Name", "Size", "Tags"});
  EXPECT_EQ(Json(Value::Struct(plain, {Value::String("x"), Value::Int(0), Value::NilSlice(Strings())})).out,
            R"({"Name":"x","Size":0,"Tags":null})");

  // Only ID gets another key, and it lacks the omit flag. The other tags have an empty key, which
  // keeps the declared name, and drop the field when it is empty.
  const Type* tagged = StructType("inspect.Thing", {"ID", "Note", "Count", "Flag", "Labels", "Child"},
                                  {{"Id", false}, {"", true}, {"", true}, {"", true}, {"", true}, {"", true}});
  const Type* child = PointerTo(plain);
  // One value with several kinds of emptiness: an empty string, 0, false, an empty non-nil slice
  // and a nil pointer. ID is empty too, yet stays because its tag does not ask for omission.
  const Value empty = Value::Struct(tagged, {Value::String(""), Value::String(""), Value::Int(0), Value::Bool(false),
                                             Value::Slice(Strings(), {}), Value::NilPointer(child)});
  EXPECT_EQ(Json(empty).out, R"({"Id":""})");
  // The same type with each field filled. The child's own type is untagged, so its empty Tags
  // slice must appear as [] inside the output.
  const Value full = Value::Struct(
      tagged, {Value::String("sha256:1"), Value::String("n"), Value::Int(2), Value::Bool(true),
               Value::Slice(Strings(), {Value::String("l")}),
               Value::Pointer(child, Value::Struct(plain, {Value::String("c"), Value::Int(1), Value::Slice(Strings(), {})}))});
  EXPECT_EQ(Json(full).out,
            R"({"Id":"sha256:1","Note":"n","Count":2,"Flag":true,"Labels":["l"],"Child":{"Name":"c","Size":1,"Tags":[]}})");
  // json also works on parts of the value, here a field reached through the Child pointer, and
  // twice in one template.
  EXPECT_EQ(Json(full, "{{json .Child.Name}} {{json .Labels}}").out, R"("c" ["l"])");
}

TEST(JsonFunction, RefusesWhatGoRefuses) {
  struct Case {
    const char* name;
    Value value;
    // Just the text from json itself; the loop below puts the execution prefix before it.
    const char* error;
  } cases[] = {
      {"NaN", Value::Float(std::nan("")), "json: unsupported value: NaN"},
      {"infinity", Value::Float(std::numeric_limits<double>::infinity()), "json: unsupported value: +Inf"},
      {"complex", Value::Complex(1, 2), "json: unsupported type: complex128"},
      {"bool keys", Value::Map(MapOf(BasicType(Kind::Bool), BasicType(Kind::Int)), {{Value::Bool(true), Value::Int(1)}}),
       "json: unsupported type: map[bool]int"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Json(c.value).error,
              std::string("template: t:1:2: executing \"t\" at <json .>: error calling json: ") + c.error);
  }
  // A wrong argument count is reported in another form, without the "error calling json:" part.
  EXPECT_EQ(Json(Value(), "{{json}}").error,
            "template: t:1:2: executing \"t\" at <json>: wrong number of args for json: want 1 got 0");
}

TEST(JsonFunction, HtmlEscapingStillAppliesInHtmlTextTemplates) {
  // json leaves < and > alone, and the template's escaping then works on its whole result, so the
  // quotes that json added turn into &#34; as well.
  EXPECT_EQ(Json(Value::String("<b>"), "{{json .}}", {.escaping = Escaping::HTMLText}).out, "&#34;&lt;b&gt;&#34;");
}

}  // namespace
}  // namespace stowbay::gotemplate
