// Truth as Go's templates see it: any non-zero number is true, negative ones
// included, and "and", "or" and "not" answer by that truth.

#include <gtest/gtest.h>

#include <string>

#include "gotemplate/template.h"
#include "gotemplate/value.h"

namespace stowbay::gotemplate {
namespace {

// Parse and execution errors come back as text with a prefix, so an unexpected failure shows up in
// the comparison with its message instead of as an empty result.
std::string Render(std::string_view text, const Value& data) {
  auto tmpl = Template::Parse("t", text, {});
  if (!tmpl) return "parse error: " + tmpl.error().message;
  std::string out;
  auto executed = tmpl->Execute(data, out);
  if (!executed) return "error: " + executed.error().message;
  return out;
}

// Dot is -7 in all cases. "and" gives its first false argument or else the last one, "or" its
// first true argument or else the last one, and both return the argument itself, not a bool: "and
// . 3" is 3 and "or . 3" is -7. Only "not" yields a bool.
TEST(GoTemplateTruth, NegativeNumbersAreTrue) {
  struct Case {
    std::string text;
    std::string want;
  } cases[] = {
      {"{{if -1}}yes{{else}}no{{end}}", "yes"},
      {"{{if 0}}yes{{else}}no{{end}}", "no"},
      {"{{if -0.5}}yes{{else}}no{{end}}", "yes"},
      {"{{if .}}yes{{else}}no{{end}}", "yes"},
      {"{{with .}}{{.}}{{end}}", "-7"},
      {"{{and 1 -2}}", "-2"},
      {"{{and -1 0}}", "0"},
      {"{{and 0 -1}}", "0"},
      {"{{and . 3}}", "3"},
      {"{{or 0 -3}}", "-3"},
      {"{{or -1 2}}", "-1"},
      {"{{or . 3}}", "-7"},
      {"{{not -1}}", "false"},
      {"{{not .}}", "false"},
      {"{{not 0}}", "true"},
      {"{{if and -1 -2}}yes{{end}}", "yes"},
      {"{{if or 0 -2}}yes{{end}}", "yes"},
      {"{{if not -2}}yes{{else}}no{{end}}", "no"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(Render(c.text, Value::Int(-7)), c.want);
  }
}

}  // namespace
}  // namespace stowbay::gotemplate
