// Behaviour that the Go-computed conformance table cannot show: hostile
// input, the value model's borrowing adapters, limits and reuse.

#include "gotemplate/template.h"

#include <gtest/gtest.h>

#include <string>

#include "gotemplate/deep_stack.h"
#include "gotemplate/duration.h"
#include "gotemplate/format.h"
#include "gotemplate/render_for_tests.h"
#include "gotemplate/value.h"

namespace stowbay::gotemplate {
namespace {

using Result = Rendered;

// Just the error text is compared. In "}}{{" the closing braces come before an action opens and
// count as plain text, so the error is about the "{{" left open after them. In "{{{{}}" the first
// two braces open the action and the third is the unexpected one.
TEST(GoTemplateRobustness, UnbalancedActions) {
  struct Case {
    std::string text;
    std::string error;
  } cases[] = {
      {"{{", "template: t:1: unclosed action"},
      {"}}{{", "template: t:1: unclosed action"},
      {"{{{{}}", "template: t:1: unexpected \"{\" in command"},
      {"{{if 1}}{{range .}}", "template: t:1: unexpected EOF"},
      {"{{end}}{{end}}", "template: t:1: unexpected {{end}}"},
      {"{{(((}}", "template: t:1: unclosed left paren"},
      {"{{)))}}", "template: t:1: unexpected \")\" in command"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(Render(c.text).error, c.error);
  }
}

// The cast makes n a precondition: it must not be negative, or reserve is asked for a huge size.
// With n of 0 the result is empty.
std::string Repeat(std::string_view s, int n) {
  std::string out;
  out.reserve(s.size() * static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// Outputs and errors as Go gives them; too large for the conformance table.
TEST(GoTemplateDepth, NestingGoHandlesWorksHere) {
  // One element for seven, so that thousands of nested ranges run their body once; with two
  // elements the passes would double at each level.
  const Type* ints = SliceOf(BasicType(Kind::Int));
  Value seven = Value::Slice(ints, {Value::Int(7)});
  Value four_five = Value::Slice(ints, {Value::Int(4), Value::Int(5)});
  // Puts the whole expression into one action: parens(2, "1") gives "{{((1))}}".
  auto parens = [](int n, std::string_view inner) { return "{{" + Repeat("(", n) + std::string(inner) + Repeat(")", n) + "}}"; };
  // Columns in the expected errors are byte offsets from 0. Inside 5000 parentheses the expression
  // starts at 2 + 5000 = 5002; after 5000 times "{{if 1}}" at 8 bytes each, ".Nope" starts at
  // 40000 + 2 = 40002. In the with, if and range case "$" stays the root slice while dot becomes
  // 7, so each inner range still has a slice to walk, and 7, being non-zero, lets each inner
  // "with" and "if" through. The break case prints 4 and must leave 5000 ifs and the range before
  // 5 is reached.
  struct Case {
    std::string name;
    std::string text;
    Value data;
    std::string out;
    std::string error;
  } cases[] = {
      {"5000 parens", parens(5000, "1"), Value(), "1", ""},
      {"10000 parens, Go's limit", parens(10000, "1"), Value(), "1", ""},
      {"parenthesized pipeline", parens(5000, R"("a" | printf "%s-%s" "b")"), Value(), "b-a", ""},
      {"error inside parens", parens(5000, ".Nope"), Value::Int(1), "",
       "template: t:1:5002: executing \"t\" at <.Nope>: can't evaluate field Nope in type int"},
      {"call error inside parens", parens(5000, "len 3"), Value::Int(1), "",
       "template: t:1:5002: executing \"t\" at <len 3>: error calling len: len of type int"},
      {"20000 ifs", Repeat("{{if 1}}", 20000) + "x" + Repeat("{{end}}", 20000), Value(), "x", ""},
      {"with, if and range", Repeat("{{with .}}{{if .}}{{range $}}", 3000) + "{{.}}" + Repeat("{{end}}{{end}}{{end}}", 3000),
       seven, "7", ""},
      {"else if chain", "{{if 0}}" + Repeat("{{else if 0}}", 10000) + "{{else}}e{{end}}", Value(), "e", ""},
      {"error deep inside", Repeat("{{if 1}}", 5000) + "{{.Nope}}" + Repeat("{{end}}", 5000), Value::Int(1), "",
       "template: t:1:40002: executing \"t\" at <.Nope>: can't evaluate field Nope in type int"},
      {"break from deep inside", "{{range .}}" + Repeat("{{if 1}}", 5000) + "{{.}}{{break}}" + Repeat("{{end}}", 5000) + "{{end}}",
       four_five, "4", ""},
  };
  for (const auto& c : cases) {
    // Labelled by name, as the texts run to many thousands of bytes.
    SCOPED_TRACE(c.name);
    Result r = Render(c.text, c.data);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.error, c.error);
  }
}

// Go's parser took this limit on in 2025, after the Go that computes the
// conformance table, hence a case written out here.
TEST(GoTemplateDepth, ParenthesesStopAtGosLimit) {
  // One level more than the 10000 that NestingGoHandlesWorksHere expects to pass.
  const std::string text = "{{" + Repeat("(", 10001) + "1" + Repeat(")", 10001) + "}}";
  EXPECT_EQ(Render(text).error, "template: t:1: max expression depth exceeded");
  EXPECT_EQ(Render("{{define \"a\"}}\n" + text + "{{end}}").error, "template: t:2: max expression depth exceeded");
}

TEST(GoTemplateDepth, TemplateCallsStopAtGosLimit) {
  // Each call writes one "x" before it calls itself, so the output counts the calls made. The
  // first inner call fails at the limit and that error ends the whole execution; if the second
  // call were still tried on the way back, the work would double with each level. Column 26 is the
  // quoted name in the first inner call: 14 bytes of define, "x", "{{", "template" and a space
  // come before it.
  Result r = Render(R"({{define "a"}}x{{template "a" .}}{{template "a" .}}{{end}}{{template "a"}})");
  EXPECT_EQ(r.error,
            "template: t:1:26: executing \"a\" at <{{template \"a\" .}}>: exceeded maximum template depth (100000)");
  EXPECT_EQ(r.out, std::string(100000, 'x'));

  // Just inside the limit: a chain of 99,999 records, each one's Next the
  // following one, walked by a template calling itself.
  static const Type* link = StructType("x.Link", {"Next", "N"});
  // Record 1 is handled by the first call and record 99999 by call 99999, one below the limit of
  // 100000.
  constexpr std::intptr_t kLinks = 99999;
  // The object pointer is no address here but the record's number cast to a pointer, so the long
  // chain needs no memory. Field turns it back into a number and must not dereference it. A local
  // struct cannot use its function's automatic variables, which is why link is static.
  struct Chain {
    static Value Field(const void* object, std::size_t index) {
      auto n = reinterpret_cast<std::intptr_t>(object);
      if (index == 1) return Value::Int(n);
      // The last record has no Next, so "with" takes its else branch and prints N, ending the
      // recursion.
      if (n == kLinks) return Value();
      return Value::StructView(link, reinterpret_cast<const void*>(n + 1), Field);
    }
  };
  Value first = Value::StructView(link, reinterpret_cast<const void*>(std::intptr_t{1}), Chain::Field);
  r = Render(R"({{define "a"}}{{with .Next}}{{template "a" .}}{{else}}{{.N}}{{end}}{{end}}{{template "a" .}})", first);
  EXPECT_EQ(r.error, "");
  EXPECT_EQ(r.out, "99999");
}

// Go's own stack would overflow (a fatal error there); here the large stack
// running out ends parsing or execution with an error. The stack is made
// small so that its end comes quickly.
TEST(GoTemplateDepth, RecursionBeyondTheStackIsAnError) {
  // The stack size is a global shared with the other tests, so the destructor puts the default
  // back however this test is left. The size set here is 4 MiB.
  struct SmallStack {
    SmallStack() { deep_stack::g_stack_bytes = std::size_t{4} << 20; }
    ~SmallStack() { deep_stack::g_stack_bytes = deep_stack::kStackBytes; }
  } small;

  EXPECT_EQ(Render(Repeat("{{if 1}}", 100000) + "x" + Repeat("{{end}}", 100000)).error,
            "template: t:1: exceeded maximum nesting depth");

  // With 250 ifs around each recursive call, a call takes enough stack that the small one ends
  // well before 100000 calls; otherwise the template depth error would come first.
  std::string body = Repeat("{{if 1}}", 250) + R"({{template "a" .}})" + Repeat("{{end}}", 250);
  Result r = Render(R"({{define "a"}})" + body + R"({{end}}{{template "a"}})");
  // Where the stack ends depends on frame sizes, so the column and the quoted node are left out:
  // this compares the text after ">: ", and the next check the start.
  EXPECT_EQ(r.error.substr(r.error.find(">: ") + 3), "exceeded maximum nesting depth");
  EXPECT_TRUE(r.error.starts_with("template: t:1:")) << r.error;
}

TEST(GoTemplateRobustness, HugeWidthsAreBoundedAsInGo) {
  // The width is too large to be taken, so the verb is lost and the argument is reported as extra.
  // A width given through "*" is refused too, but the number is still printed.
  EXPECT_EQ(Render(R"({{printf "%99999999999d" 1}})").out, "%!(NOVERB)%!(EXTRA int=1)");
  EXPECT_EQ(Render(R"({{printf "%*d" 99999999 1}})").out, "%!(BADWIDTH)1");
  // Measured with len, so the ten million bytes stay out of the output and of any failure message.
  // For "%.9999999f" the length is "1." plus 9999999 decimals, 10000001 in all.
  EXPECT_EQ(Render(R"({{len (printf "%9999999d" 1)}})").out, "9999999");
  EXPECT_EQ(Render(R"({{len (printf "%.9999999f" 1.5)}})").out, "10000001");
}

TEST(GoTemplateRobustness, InvalidUTF8PassesThroughOrIsEscaped) {
  // The literal is split because "b" is a hex digit and would otherwise be read as part of the
  // \xfe escape.
  Value bad = Value::String("a\xff\xfe" "b");
  EXPECT_EQ(Render("\xc3{{.}}\xc3", bad).out, "\xc3" "a\xff\xfe" "b\xc3");
  // Each bad byte counts as one rune: the value has four, so %5s pads with one space and %.2s
  // keeps "a" and \xff.
  EXPECT_EQ(Render(R"({{printf "%q|%x|%5s|%.2s" . . . .}})", bad).out, "\"a\\xff\\xfeb\"|61fffe62| a\xff\xfe" "b|a\xff");
  EXPECT_EQ(Render("{{js .}}", bad).out, "a\xff\xfe" "b");
  // Inside an action a bad byte is an error, and the message shows the replacement character's
  // three bytes, not the byte found.
  EXPECT_EQ(Render("{{. \xff}}", bad).error, "template: t:1: unrecognized character in action: U+FFFD '\xef\xbf\xbd'");
}

TEST(GoTemplateRobustness, LimitsStopRunawayExecution) {
  Options options;
  // Four nested ranges over ten elements would reach the "x" 10000 times, far past 1000 steps.
  options.max_steps = 1000;
  const Type* ints = SliceOf(BasicType(Kind::Int));
  Value ten = Value::Slice(ints, std::vector<Value>(10, Value::Int(1)));
  Result r = Render("{{range $}}{{range $}}{{range $}}{{range $}}x{{end}}{{end}}{{end}}{{end}}", ten, options);
  EXPECT_EQ(r.error.substr(r.error.find(">: ") + 3), "execution limit exceeded");

  // Zero switches the step limit off, so that just the output limit can stop the next run.
  options.max_steps = 0;
  options.max_output_bytes = 100;
  r = Render(R"({{range .}}{{printf "%50d" 1}}{{end}})", ten, options);
  EXPECT_EQ(r.error.substr(r.error.find(">: ") + 3), "execution limit exceeded");
  // The full output would be 10 times 50 = 500 bytes. The bound leaves room above the limit of 100
  // for the write that crosses it.
  EXPECT_LE(r.out.size(), 200u);
}

struct Row {
  std::string id;
  std::int64_t expiry;
  bool read_only;
  std::string description;
};

// The index is the position in the field list given to StructType, so the cases must follow that
// order; the default serves index 3, Description. Strings are borrowed from the Row, which
// therefore has to outlive the values handed out.
Value RowField(const void* object, std::size_t index) {
  const auto& r = *static_cast<const Row*>(object);
  switch (index) {
    case 0: return Value::StringView(r.id);
    case 1: return Value::Int(r.expiry, BasicType(Kind::Int64));
    case 2: return Value::Bool(r.read_only);
    default: return Value::StringView(r.description);
  }
}

TEST(GoTemplateValues, BorrowedStructReadsTheRecord) {
  const Type* type = StructType("types.TokenListType", {"ID", "Expiry", "ReadOnly", "Description"});
  Row row{"a1", 0, true, "ci <bot> & \"friends\" +1"};
  Value v = Value::StructView(type, &row, RowField);
  EXPECT_EQ(Render("{{.ID}} {{.Expiry}} {{.ReadOnly}} {{.Description}}", v).out,
            "a1 0 true ci <bot> & \"friends\" +1");
  // The field names and the type name come from the Type, not from Row, whose members are named
  // differently.
  EXPECT_EQ(Render(R"({{printf "%+v %T" . .}})", v).out,
            "{ID:a1 Expiry:0 ReadOnly:true Description:ci <bot> & \"friends\" +1} types.TokenListType");
  Options html;
  html.escaping = Escaping::HTMLText;
  EXPECT_EQ(Render("{{.ID}} {{.Description}}", v, html).out, "a1 ci &lt;bot&gt; &amp; &#34;friends&#34; &#43;1");
  EXPECT_EQ(Render("{{.Nope}}", v).error,
            "template: t:1:2: executing \"t\" at <.Nope>: can't evaluate field Nope in type types.TokenListType");
}

TEST(GoTemplateValues, InterfaceKeyedMapsMixKinds) {
  const Type* any = InterfaceType();
  // Entries are given out of order on purpose. Value::Map sorts them by kind and then by value, so
  // the range yields true, 1, 2, "b". Looking up 3.5 matches no kind present and prints nothing,
  // hence the space right before "|".
  Value m = Value::Map(MapOf(any, BasicType(Kind::String)), {{Value::String("b"), Value::String("string b")},
                                                             {Value::Int(2), Value::String("int 2")},
                                                             {Value::Bool(true), Value::String("bool")},
                                                             {Value::Int(1), Value::String("int 1")}});
  EXPECT_EQ(Render(R"({{index . 2}} {{index . "b"}} {{index . 3.5}}|{{range $k, $v := .}}{{$k}},{{end}})", m).out,
            "int 2 string b |true,1,2,b,");
}

// Each unit below a second starts at exactly one of it, as time.Duration
// prints it.
TEST(GoTemplateValues, DurationsChangeUnitAtExactlyOne) {
  // The pairs sit on both sides of each switch: 999999 is still written in microseconds and
  // 1000000 is "1ms", with no trailing zeros. The negative case checks that the unit follows the
  // size without the sign. The micro sign is U+00B5, not the Greek letter.
  const struct {
    std::int64_t nanoseconds;
    const char* want;
  } cases[] = {
      {1, "1ns"},           {999, "999ns"},         {1000, "1\u00b5s"},          {-1000, "-1\u00b5s"},
      {1001, "1.001\u00b5s"}, {999999, "999.999\u00b5s"}, {1000000, "1ms"},   {999999999, "999.999999ms"},
      {1000000000, "1s"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.nanoseconds);
    EXPECT_EQ(FormatDuration(c.nanoseconds), c.want);
  }
}

TEST(GoTemplateValues, TypesAreInterned) {
  // These compare pointers, not contents: asking twice for the same type must give the same
  // object, so that types can be compared by address.
  EXPECT_EQ(SliceOf(BasicType(Kind::String)), SliceOf(BasicType(Kind::String)));
  EXPECT_EQ(StructType("x.T", {"A"}), StructType("x.T", {"A"}));
  EXPECT_EQ(MapOf(BasicType(Kind::String), InterfaceType())->name, "map[string]interface {}");
  // The last parameter of a variadic function is passed as a slice type, but the name shows its
  // element after "...".
  EXPECT_EQ(FuncType({BasicType(Kind::String), SliceOf(BasicType(Kind::Int))}, {BasicType(Kind::Int), ErrorType()}, true)
                ->name,
            "func(string, ...int) (int, error)");
}

TEST(GoTemplateExecution, OneTemplateServesManyExecutionsAndKeepsPartialOutput) {
  auto tmpl = Template::Parse("ImageListTemplate", "{{.A}}-{{.B}}");
  ASSERT_TRUE(tmpl);
  const Type* t = StructType("x.AB", {"A", "B"});
  std::string out;
  ASSERT_TRUE(tmpl->Execute(Value::Struct(t, {Value::Int(1), Value::String("x")}), out));
  // Output is appended, so the second result follows the first in the same string.
  ASSERT_TRUE(tmpl->Execute(Value::Struct(t, {Value::Int(2), Value::String("y")}), out));
  EXPECT_EQ(out, "1-x2-y");
  // An int has no field A, and this first action fails before the "-" is written, so out keeps
  // exactly what the two earlier runs left.
  auto e = tmpl->Execute(Value::Int(3), out);
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error().message,
            "template: ImageListTemplate:1:2: executing \"ImageListTemplate\" at <.A>: can't evaluate field A in "
            "type int");
  EXPECT_EQ(out, "1-x2-y");
}

// AppendSprint puts a space between two neighbours just when neither is a string: between 1 and 2
// and between 3 and nil, but not around "a". AppendSprintln separates all of them and ends the
// line.
TEST(GoTemplateFormat, SprintSpacing) {
  Value args[] = {Value::Int(1), Value::Int(2), Value::String("a"), Value::Int(3), Value()};
  std::string out;
  AppendSprint(out, args);
  EXPECT_EQ(out, "1 2a3 <nil>");
  out.clear();
  AppendSprintln(out, args);
  EXPECT_EQ(out, "1 2 a 3 <nil>\n");
}

}  // namespace
}  // namespace stowbay::gotemplate
