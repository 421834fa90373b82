// Runs the conformance table in testdata/conformance.json: each case's
// template over a named fixture, compared with what Go's text/template (or
// html/template) produced for the same fixture. The fixtures below mirror
// tools/gotemplate-expect/main.go value for value.

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <limits>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>

#include "gotemplate/duration.h"
#include "gotemplate/render_for_tests.h"
#include "gotemplate/template.h"
#include "gotemplate/value.h"

namespace stowbay::gotemplate {
namespace {

const Type* StringT() { return BasicType(Kind::String); }
const Type* IntT() { return BasicType(Kind::Int); }
Value S(std::string s) { return Value::String(std::move(s)); }
Value I(std::int64_t i) { return Value::Int(i); }

Value Strings(std::vector<std::string> items) {
  std::vector<Value> v;
  for (auto& s : items) v.push_back(S(s));
  // The element type is given apart from the items, so an empty list would still be a typed
  // []string.
  return Value::Slice(SliceOf(StringT()), std::move(v));
}

Value Ints(std::vector<std::int64_t> items) {
  std::vector<Value> v;
  for (auto i : items) v.push_back(I(i));
  return Value::Slice(SliceOf(IntT()), std::move(v));
}

// Value::Struct gets bare values that pair with these names by position, so a field added or moved
// here needs the same change where the value is built.
const Type* SecurityStatusT() { return StructType("types.SecurityStatus", {"Status", "IssueCount", "ExemptionCount"}); }
const Type* ImageT() {
  return StructType("types.ImageListItem",
                    {"Repository", "Tag", "Digest", "Created", "Size", "Namespace", "SecurityStatus"});
}
const Type* InnerT() { return StructType("types.Inner", {"Name", "N", "Tags"}); }

// `created` and `size` become int64 while the two counts become int, which Go treats as distinct
// types. The namespace is "team" for each image.
Value Image(std::string repo, std::string tag, std::string digest, std::int64_t created, std::int64_t size,
            std::string status, std::int64_t issues, std::int64_t exemptions) {
  const Type* i64 = BasicType(Kind::Int64);
  return Value::Struct(ImageT(), {S(std::move(repo)), S(std::move(tag)), S(std::move(digest)), Value::Int(created, i64),
                                  Value::Int(size, i64), S("team"),
                                  Value::Struct(SecurityStatusT(), {S(std::move(status)), I(issues), I(exemptions)})});
}

// `tags` is a Value rather than a list so that callers can pass a typed nil slice as well as a
// filled one.
Value Inner(std::string name, std::int64_t n, Value tags) {
  return Value::Struct(InnerT(), {S(std::move(name)), I(n), std::move(tags)});
}

Value AnyList() {
  return Value::Slice(SliceOf(InterfaceType()), {I(1), S("x"), Value::NilInterface()});
}

Value Timing() {
  const Type* duration = DurationType();
  const Type* set = StructType("types.Set", {});
  const Type* health = StructType("types.Health", {"Test", "Interval", "Timeout", "Retries"});
  const Type* timing = StructType("types.Timing", {"Health", "D", "Zero", "Neg", "Sub", "Min", "Max", "List", "ByName",
                                                   "ByLength", "Ptr", "NilPtr", "Volumes", "NilVolumes"});
  // Durations count nanoseconds, so 1500 is 1.5µs and 90 * kSecond is a minute and a half.
  constexpr std::int64_t kSecond = 1000000000;
  constexpr std::int64_t kHour = 3600 * kSecond;
  std::vector<Value> list;
  // In order: 0, 1ns, 1.5µs, 1.5ms, 1.5s, 1h, 26h3m4.005s and -1m. Fractions multiply before they
  // divide, since kSecond is an integer: 1500 * kSecond / 1000 is 1500000000. The literals are
  // spelled std::int64_t{...} because a braced list in a range-for needs one common type.
  for (std::int64_t d : {std::int64_t{0}, std::int64_t{1}, std::int64_t{1500}, std::int64_t{1500000},
                         1500 * kSecond / 1000, kHour, 26 * kHour + 184 * kSecond + 5 * kSecond / 1000, -60 * kSecond}) {
    list.push_back(Duration(d));
  }
  // A map to a struct without fields, Go's usual way to write a set; it serves both the filled and
  // the nil map below.
  const Type* set_map = MapOf(StringT(), set);
  // The values follow the order of the field names in `timing`. Min is the one int64 that cannot
  // be negated, as its magnitude is one more than Max, so formatting it by flipping the sign would
  // overflow.
  return Value::Struct(
      timing,
      {Value::Pointer(PointerTo(health),
                      Value::Struct(health, {Strings({"CMD", "curl", "-f", "http://localhost/"}), Duration(30 * kSecond),
                                             Duration(5 * kSecond), I(3)})),
       Duration(90 * kSecond), Duration(0), Duration(-1500 * kSecond / 1000), Duration(1500),
       Duration(std::numeric_limits<std::int64_t>::min()), Duration(std::numeric_limits<std::int64_t>::max()),
       Value::Slice(SliceOf(duration), std::move(list)),
       Value::Map(MapOf(StringT(), duration),
                  {{S("interval"), Duration(30 * kSecond)}, {S("timeout"), Duration(5 * kSecond)}}),
       Value::Map(MapOf(duration, StringT()),
                  {{Duration(90 * kSecond), S("long")}, {Duration(1), S("short")}, {Duration(-kSecond), S("negative")}}),
       Value::Pointer(PointerTo(duration), Duration(2 * kHour)), Value::NilPointer(PointerTo(duration)),
       Value::Map(set_map, {{S("/data"), Value::Struct(set, {})}, {S("/logs"), Value::Struct(set, {})}}),
       Value::NilMap(set_map)});
}

// The keys are the names that the table's "data" entries refer to; a case naming a key that is
// absent here fails the test.
std::map<std::string, Value> Fixtures() {
  std::map<std::string, Value> f;
  Value image = Image("us.icr.io/team/app", "1.4.2", "sha256:4b825dc642cb6eb9", 1700000000, 28123456, "2 Issues", 2, 1);
  Value image2 = Image("us.icr.io/team/web", "latest", "sha256:e3b0c44298fc1c14", 1600000000, 512, "No Issues", 0, 0);
  // The same image is offered as a struct, in a slice and behind a pointer, next to a nil pointer
  // of the same type, so one field access can be tried through each.
  f["image"] = image;
  f["images"] = Value::Slice(SliceOf(ImageT()), {image, image2});
  f["imgptr"] = Value::Pointer(PointerTo(ImageT()), image);
  f["nilimg"] = Value::NilPointer(PointerTo(ImageT()));
  // Description holds <, >, &, both kinds of quote and +, characters that HTML escaping rewrites.
  f["token"] = Value::Struct(StructType("types.TokenListType", {"ID", "Expiry", "ReadOnly", "Description"}),
                             {S("a1b2"), Value::Int(0, BasicType(Kind::Int64)), Value::Bool(true),
                              S("ci <bot> & \"friends\" +1 's")});

  const Type* any = InterfaceType();
  // The keys are listed out of order on purpose of comparison: Go templates range over a map in
  // sorted key order, so "one", "three", "two" here, and -1, 2, 10 for `mi`, where sorting as text
  // would put 10 before 2.
  Value m = Value::Map(MapOf(StringT(), IntT()), {{S("one"), I(1)}, {S("two"), I(2)}, {S("three"), I(3)}});
  Value mi = Value::Map(MapOf(IntT(), StringT()), {{I(10), S("ten")}, {I(2), S("two")}, {I(-1), S("minus one")}});
  Value many = Value::Map(MapOf(StringT(), any), {{S("s"), S("str")},
                                                  {S("n"), I(5)},
                                                  {S("f"), Value::Float(2.5)},
                                                  {S("nil"), Value::NilInterface()},
                                                  {S("list"), AnyList()},
                                                  {S("b"), Value::Bool(false)}});
  // These names pair by position with the values given to f["kitchen"] below; a name inserted in
  // one list alone would shift the fields after it.
  const Type* kitchen_t = StructType(
      "types.Kitchen", {"S",      "Empty", "I",     "Neg",    "I8",  "I64",  "U",      "U8",         "U64",
                        "F",      "F32",   "Big",   "Small",  "B",   "False", "Strs",  "Ints",       "NilSlice",
                        "EmptySlice", "M", "NilMap", "MI",    "MAny", "P",    "NilP",  "In",         "Any",
                        "AnyInt", "Uni",   "Bad",   "HTML",   "Nested", "Inners"});
  Value nested = Value::Slice(SliceOf(SliceOf(IntT())), {Ints({1, 2}), Ints({3})});
  // The first element has a nil Tags and the second has one tag, so a range over Inners meets
  // both.
  Value inners = Value::Slice(SliceOf(InnerT()), {Inner("a", 1, Value::NilSlice(SliceOf(StringT()))),
                                                  Inner("b", 2, Strings({"t"}))});
  // U8 and U64 hold the largest values of their widths, and I64 is 2^40, too big for 32 bits. F32
  // is 0.1 rounded to float, which differs from the double 0.1. Big and Small lie where Go's
  // default format switches to an exponent. The literal of Bad is split because "\xffb" would read
  // as one longer hex escape; its 0xff byte is invalid UTF-8. The NUL ending HTML is appended
  // separately, since a string built from a plain literal stops at the first NUL.
  f["kitchen"] = Value::Struct(
      kitchen_t,
      {S("hello"),
       S(""),
       I(42),
       I(-17),
       Value::Int(-8, BasicType(Kind::Int8)),
       Value::Int(1LL << 40, BasicType(Kind::Int64)),
       Value::Uint(7),
       Value::Uint(255, BasicType(Kind::Uint8)),
       Value::Uint(18446744073709551615ULL, BasicType(Kind::Uint64)),
       Value::Float(3.25),
       Value::Float(static_cast<float>(0.1), BasicType(Kind::Float32)),
       Value::Float(1e21),
       Value::Float(1.5e-7),
       Value::Bool(true),
       Value::Bool(false),
       Strings({"a", "b", "c"}),
       Ints({3, 1, 2}),
       Value::NilSlice(SliceOf(StringT())),
       Value::Slice(SliceOf(IntT()), {}),
       m,
       Value::NilMap(MapOf(StringT(), StringT())),
       mi,
       many,
       Value::Pointer(PointerTo(InnerT()), Inner("pointed", 1, Value::NilSlice(SliceOf(StringT())))),
       Value::NilPointer(PointerTo(InnerT())),
       Inner("inner", 7, Strings({"x", "y"})),
       Value::NilInterface(),
       I(12),
       S("héllo, 世界"),
       S("a\xff" "b"),
       S(std::string("<a href=\"x\">Tom & 'Jerry'</a>+1") + std::string(1, '\0')),
       nested,
       inners});

  const Type* func_t = StructType("types.Funcs", {"Add", "Hello", "Fail", "Join", "Nil", "Name"});
  const Type* add_t = FuncType({IntT(), IntT()}, {IntT()});
  const Type* hello_t = FuncType({}, {StringT()});
  // Go templates accept a second result of type error; the callable reports it through the error
  // side of Expected instead of returning a second value.
  const Type* fail_t = FuncType({}, {StringT(), ErrorType()});
  // The last argument marks the function as variadic: its final parameter is a []string, but the
  // callable reads the extra arguments one by one from a[1] on.
  const Type* join_t = FuncType({StringT(), SliceOf(StringT())}, {StringT()}, true);
  f["funcs"] = Value::Struct(
      func_t, {Value::Func(add_t,
                           [](std::span<const Value> a) -> base::Expected<Value> {
                             return Value::Int(a[0].AsInt() + a[1].AsInt());
                           }),
               Value::Func(hello_t, [](std::span<const Value>) -> base::Expected<Value> { return S("hi"); }),
               Value::Func(fail_t,
                           [](std::span<const Value>) -> base::Expected<Value> { return base::MakeError("it failed"); }),
               Value::Func(join_t,
                           [](std::span<const Value> a) -> base::Expected<Value> {
                             std::string s(a[0].AsString());
                             // The first argument is a prefix and "+" goes between the rest: "p",
                             // "x", "y" gives "px+y", and "p" alone gives "p".
                             for (std::size_t i = 1; i < a.size(); ++i) {
                               if (i > 1) s += "+";
                               s += a[i].AsString();
                             }
                             return S(s);
                           }),
               Value::NilFunc(hello_t), S("funcs")});

  f["timing"] = Timing();
  // A default-constructed Value, unlike the typed nil pointers, slices and maps in the other
  // fixtures.
  f["nil"] = Value();
  f["string"] = S("text");
  f["int"] = I(42);
  f["ints"] = Ints({3, 1, 2});
  // Mixes kinds under one interface element type, with a nil, a list and two nested maps; the keys
  // of "d" are again listed out of order.
  f["map"] = Value::Map(MapOf(StringT(), any),
                        {{S("a"), I(1)},
                         {S("b"), S("two")},
                         {S("c"), AnyList()},
                         {S("d"), Value::Map(MapOf(StringT(), IntT()), {{S("y"), I(2)}, {S("x"), I(1)}})},
                         {S("e"), Value::NilInterface()},
                         {S("f"), Value::Bool(true)},
                         {S("g"), Value::Float(2.5)},
                         {S("h"), Value::Map(MapOf(StringT(), any), {{S("k"), S("v")}})}});
  return f;
}

// Turns each pair of digits into one byte: "61ff" gives 'a' and 0xff. A lone last digit is
// dropped, and a pair such as "zz" makes std::stoi throw.
std::string FromHex(const std::string& hex) {
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return out;
}

std::string SourceDir() {
  const char* dir = std::getenv("SB_SOURCE_DIR");
  // The environment variable wins whenever it is set, even to an empty string.
  return dir ? dir : SB_SOURCE_DIR_FALLBACK;
}

TEST(GoTemplateConformance, MatchesGo) {
  std::ifstream in(SourceDir() + "/src/gotemplate/testdata/conformance.json");
  // Checked before parsing, because parsing a stream that failed to open would throw instead of
  // giving this message.
  ASSERT_TRUE(in) << "cannot open the conformance table";
  nlohmann::json cases = nlohmann::json::parse(in);
  auto fixtures = Fixtures();
  // An empty table would otherwise pass without comparing anything.
  ASSERT_GT(cases.size(), 0u);
  for (const auto& c : cases) {
    std::string name = c.at("name");
    SCOPED_TRACE(name);
    // The hex forms carry bytes that a JSON string cannot hold as they are, such as invalid UTF-8,
    // and take precedence over the plain ones.
    std::string text = c.contains("template_hex") ? FromHex(c["template_hex"]) : c.at("template").get<std::string>();
    std::string want = c.contains("want_hex") ? FromHex(c["want_hex"]) : c.at("want").get<std::string>();
    // A case without "error" expects an empty error text, so an unexpected failure is caught too.
    std::string want_error = c.contains("error") ? c["error"].get<std::string>() : "";
    auto data = fixtures.find(c.at("data"));
    // ASSERT ends the whole test here, as there is nothing to render; the EXPECT checks below let
    // the remaining cases run.
    ASSERT_NE(data, fixtures.end());
    Options options;
    if (c.value("html", false)) options.escaping = Escaping::HTMLText;

    const Rendered got = Render(text, data->second, options);
    // Output is compared even when an error is expected, so the table also fixes what is left in
    // `out` after a failure.
    EXPECT_EQ(got.out, want) << "template: " << text;
    EXPECT_EQ(got.error, want_error) << "template: " << text;
  }
}

}  // namespace
}  // namespace stowbay::gotemplate
