#pragma once

// One ignore pattern compiled as the container engine compiles it. The
// engine checks a pattern with Go's filepath.Match rules, compares a pattern
// without wildcards as plain text (whole, as a prefix before a final "**" or
// as a suffix after a leading "**"), and turns any other pattern into a
// regular expression: "*" becomes "[^/]*", "?" becomes "[^/]", "**" becomes
// "(.*/)?" (".*" at the end), ".+()|{}$" are escaped, and "\" escapes the next
// character in the expression's own sense.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/expected.h"
#include "buildfront/pattern_automaton.h"

namespace re2 {
class RE2;
}

namespace stowbay::buildfront {

// How a path is compared with a pattern.
enum class PatternForm {
  kExact,       // the path is `literal`
  kPrefix,      // the path begins with `literal`, the pattern before its final "**"
  kSuffix,      // the path ends with `literal`, the pattern after its leading "**", or is
                // `literal` without its leading "/"
  kExpression,  // the path matches `expression`
};

struct CompiledPattern {
  PatternForm form = PatternForm::kExact;
  std::string literal;
  // The regular expression in the syntax of Go's regexp package, "^...$".
  std::string expression;
  // The step sequences that together match what the pattern matches, for
  // `PatternAutomaton`; empty when the pattern must be matched on its own
  // (an expression using more than wildcards, classes and escaped
  // punctuation, or text that is not UTF-8 compared byte by byte).
  std::vector<StepSequence> routes;
  // The compiled `expression` when `routes` is empty.
  std::shared_ptr<const re2::RE2> regexp;
  // For an unanchored RE2::Set, when `routes` is empty and the pattern
  // compares as an expression: expressions that together match a path that
  // holds no line feed exactly when `expression` matches the path or one of
  // its parent folders. Empty when that cannot be said so (an end-of-text
  // "\z", or a "\Q" quote left open).
  std::vector<std::string> set_expressions;
};

// Whether `pattern` is well-formed by the rules of Go's filepath.Match:
// classes closed and not empty, no "-" or "]" unescaped as a class bound,
// no "\" at the end.
bool ValidGlob(std::string_view pattern);

// What the regular expressions of all patterns matched on their own may
// cost to compile, roughly in bytes of expression: RE2 needs far more memory
// and time than Go's for some (a Unicode class takes tens of kilobytes), so
// that an ignore file could otherwise exhaust the machine.
inline constexpr int64_t kExpressionBudget = int64_t{256} << 10;

// Compile `pattern`, cleaned and without the "!" of an exception, taking
// the cost of its regular expression, if it needs one compiled, from
// `expression_budget`. A pattern the engine refuses fails with "syntax
// error in pattern"; one past the budget with "ignore pattern too large to
// compile".
base::Expected<CompiledPattern> CompilePattern(std::string_view pattern, int64_t& expression_budget);

}  // namespace stowbay::buildfront
