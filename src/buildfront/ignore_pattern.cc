#include "buildfront/ignore_pattern.h"

#include <re2/re2.h>

#include "base/utf8.h"

namespace stowbay::buildfront {
namespace {

using Kind = PatternStep::Kind;

constexpr char kBadPattern[] = "syntax error in pattern";
constexpr char kTooLarge[] = "ignore pattern too large to compile";
constexpr char32_t kByteOrderMark = 0xFEFF;
// Memory for one pattern's regular expression.
constexpr int64_t kExpressionMemory = int64_t{64} << 20;
// The weight of a Unicode class in an expression's cost.
constexpr int64_t kUnicodeClassCost = 4096;

// One bound of a class as filepath.Match reads it: not "-" or "]"
// unescaped, valid UTF-8, and something must follow.
bool SkipClassBound(std::string_view& chunk) {
  if (chunk.empty() || chunk.front() == '-' || chunk.front() == ']') return false;
  if (chunk.front() == '\\') {
    chunk.remove_prefix(1);
    if (chunk.empty()) return false;
  }
  const base::DecodedRune d = base::DecodeRune(chunk);
  if (d.rune == base::kRuneError && d.size == 1) return false;
  chunk.remove_prefix(d.size);
  return !chunk.empty();
}

bool ValidChunk(std::string_view chunk) {
  while (!chunk.empty()) {
    const char c = chunk.front();
    chunk.remove_prefix(1);
    if (c == '[') {
      if (!chunk.empty() && chunk.front() == '^') chunk.remove_prefix(1);
      for (int ranges = 0;; ++ranges) {
        if (!chunk.empty() && chunk.front() == ']' && ranges > 0) {
          chunk.remove_prefix(1);
          break;
        }
        if (!SkipClassBound(chunk)) return false;
        if (chunk.front() == '-') {
          chunk.remove_prefix(1);
          if (!SkipClassBound(chunk)) return false;
        }
      }
    } else if (c == '\\') {
      if (chunk.empty()) return false;
      chunk.remove_prefix(1);
    }
  }
  return true;
}

// The characters the engine escapes: special in a regular expression,
// plain in a pattern.
bool ShouldEscape(char32_t c) {
  return c == '.' || c == '+' || c == '(' || c == ')' || c == '|' || c == '{' || c == '}' || c == '$';
}

// An escape of `c` that a regular expression reads as `c` itself.
bool PlainEscape(char32_t c) {
  const bool alnum = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  return c < 0x80 && !alnum;
}

// The runes of `pattern` as the engine's scanner reads them: a leading byte
// order mark skipped, a byte that is not UTF-8 read as U+FFFD.
std::vector<char32_t> Runes(std::string_view pattern) {
  std::vector<char32_t> runes;
  for (size_t i = 0; i < pattern.size();) {
    const base::DecodedRune d = base::DecodeRune(pattern.substr(i));
    if (!(i == 0 && d.rune == kByteOrderMark)) runes.push_back(d.rune);
    i += d.size;
  }
  return runes;
}

// The regular expression the engine builds from `runes`, and the form it
// compares with.
PatternForm Translate(const std::vector<char32_t>& runes, std::string& expression) {
  PatternForm form = PatternForm::kExact;
  expression.assign(1, '^');
  const size_t n = runes.size();
  for (size_t i = 0, k = 0; k < n; ++i) {
    const char32_t c = runes[k++];
    if (c == '*') {
      if (k < n && runes[k] == '*') {
        ++k;
        if (k < n && runes[k] == '/') ++k;
        if (k == n) {
          if (form == PatternForm::kExact) {
            form = PatternForm::kPrefix;
          } else {
            expression += ".*";
            form = PatternForm::kExpression;
          }
        } else {
          expression += "(.*/)?";
          form = PatternForm::kExpression;
        }
        if (i == 0) form = PatternForm::kSuffix;
      } else {
        expression += "[^/]*";
        form = PatternForm::kExpression;
      }
    } else if (c == '?') {
      expression += "[^/]";
      form = PatternForm::kExpression;
    } else if (ShouldEscape(c)) {
      expression += '\\';
      base::AppendRune(expression, c);
    } else if (c == '\\') {
      expression += '\\';
      if (k < n) {
        base::AppendRune(expression, runes[k++]);
        form = PatternForm::kExpression;
      }
    } else if (c == '[' || c == ']') {
      base::AppendRune(expression, c);
      form = PatternForm::kExpression;
    } else {
      base::AppendRune(expression, c);
    }
  }
  expression += '$';
  return form;
}

// The class at `runes[k]` (after its "["), as the regular expression reads
// it, into `step`; false when it holds more than runes, ranges and escaped
// punctuation (a wildcard, which the translation turns into a class of its
// own, a named class or a class escape).
bool ReadClass(const std::vector<char32_t>& runes, size_t& k, PatternStep& step) {
  step.kind = Kind::kClass;
  if (runes[k] == '^') {
    step.negated = true;
    ++k;
  }
  auto bound = [&](char32_t& out) {
    char32_t c = runes[k++];
    if (c == '*' || c == '?') return false;
    if (c == '[' && runes[k] == ':') return false;
    if (c == '\\') {
      c = runes[k++];
      if (!PlainEscape(c)) return false;
    }
    out = c;
    return true;
  };
  // ValidGlob has made sure that the class is closed and its bounds are there.
  while (!(runes[k] == ']' && !step.ranges.empty())) {
    char32_t low = 0;
    if (!bound(low)) return false;
    char32_t high = low;
    if (runes[k] == '-') {
      ++k;
      if (!bound(high)) return false;
    }
    step.ranges.emplace_back(low, high);
  }
  ++k;
  return true;
}

void Push(StepSequence& steps, PatternStep step) {
  // "[^/]*[^/]*" and "(.*/)?(.*/)?" match what one of them matches.
  if ((step.kind == Kind::kNoSlashRun || step.kind == Kind::kDirs) && !steps.empty() &&
      steps.back().kind == step.kind) {
    return;
  }
  steps.push_back(std::move(step));
}

// The steps of the expression translated from `runes`, or false when they
// would not mean what the expression means.
bool ExpressionSteps(const std::vector<char32_t>& runes, StepSequence& steps) {
  const size_t n = runes.size();
  for (size_t k = 0; k < n;) {
    const char32_t c = runes[k++];
    PatternStep step;
    if (c == '*') {
      if (k < n && runes[k] == '*') {
        ++k;
        if (k < n && runes[k] == '/') ++k;
        step.kind = k == n ? Kind::kLineRun : Kind::kDirs;
      } else {
        step.kind = Kind::kNoSlashRun;
      }
    } else if (c == '?') {
      step.kind = Kind::kAnyButSlash;
    } else if (c == '\\') {
      // ValidGlob has made sure that something follows.
      step.rune = runes[k++];
      if (!PlainEscape(step.rune)) return false;
    } else if (c == '[') {
      if (!ReadClass(runes, k, step)) return false;
    } else if (c == '^') {
      // Outside a class: the beginning of the text.
      return false;
    } else {
      step.rune = c;
    }
    Push(steps, std::move(step));
  }
  return true;
}

// What a scan of an expression's escapes finds.
struct ExpressionTraits {
  // What compiling it with RE2 costs, in bytes of expression. A Unicode
  // class ("\pL") costs more than its text: RE2 takes tens of kilobytes and
  // a fraction of a millisecond to read each.
  int64_t cost = 0;
  // "\C" outside a "\Q...\E" quote: any byte for RE2, refused by Go.
  bool any_byte = false;
  // "\z", the end of the text.
  bool end_of_text = false;
  // A "\Q" quote left open, which takes in the final "$".
  bool open_quote = false;
};

ExpressionTraits ScanExpression(std::string_view expression) {
  ExpressionTraits traits;
  traits.cost = static_cast<int64_t>(expression.size());
  for (size_t i = 0; i + 1 < expression.size();) {
    if (expression[i] != '\\') {
      ++i;
      continue;
    }
    const char c = expression[i + 1];
    if (c == 'Q') {
      const size_t end = expression.find("\\E", i + 2);
      if (end == std::string_view::npos) {
        traits.open_quote = true;
        break;
      }
      i = end + 2;
      continue;
    }
    traits.any_byte = traits.any_byte || c == 'C';
    traits.end_of_text = traits.end_of_text || c == 'z';
    if (c == 'p' || c == 'P') traits.cost += kUnicodeClassCost;
    i += 2;
  }
  return traits;
}

StepSequence ExactRunes(std::string_view text) {
  StepSequence steps;
  for (size_t i = 0; i < text.size();) {
    const base::DecodedRune d = base::DecodeRune(text.substr(i));
    PatternStep step;
    step.kind = Kind::kExactRune;
    step.rune = d.rune;
    steps.push_back(step);
    i += d.size;
  }
  return steps;
}

// The routes of a pattern compared as text. Text that is not UTF-8 is left
// to a byte-wise comparison, as a rune sequence cannot stand for a prefix or
// suffix that splits a character.
std::vector<StepSequence> LiteralRoutes(PatternForm form, std::string_view literal) {
  std::vector<StepSequence> routes;
  if (!base::ValidUtf8(literal)) return routes;
  PatternStep any;
  any.kind = Kind::kAnyRun;
  routes.push_back(ExactRunes(literal));
  if (form == PatternForm::kPrefix) routes.back().push_back(any);
  if (form == PatternForm::kSuffix) {
    routes.back().insert(routes.back().begin(), any);
    if (!literal.empty() && literal.front() == '/') routes.push_back(ExactRunes(literal.substr(1)));
  }
  return routes;
}

}  // namespace

bool ValidGlob(std::string_view pattern) {
  while (!pattern.empty()) {
    while (!pattern.empty() && pattern.front() == '*') pattern.remove_prefix(1);
    // A chunk ends at a "*" outside a class.
    bool in_class = false;
    size_t end = 0;
    for (; end < pattern.size(); ++end) {
      const char c = pattern[end];
      if (c == '\\') {
        if (end + 1 < pattern.size()) ++end;
      } else if (c == '[') {
        in_class = true;
      } else if (c == ']') {
        in_class = false;
      } else if (c == '*' && !in_class) {
        break;
      }
    }
    if (!ValidChunk(pattern.substr(0, end))) return false;
    pattern.remove_prefix(end);
  }
  return true;
}

base::Expected<CompiledPattern> CompilePattern(std::string_view pattern, int64_t& expression_budget) {
  if (!ValidGlob(pattern)) return base::MakeError(kBadPattern);
  CompiledPattern compiled;
  const std::vector<char32_t> runes = Runes(pattern);
  compiled.form = Translate(runes, compiled.expression);
  switch (compiled.form) {
    case PatternForm::kExact:
      compiled.literal = std::string(pattern);
      break;
    case PatternForm::kPrefix:
      compiled.literal = std::string(pattern.substr(0, pattern.size() - 2));
      break;
    case PatternForm::kSuffix:
      compiled.literal = std::string(pattern.substr(2));
      break;
    case PatternForm::kExpression: {
      StepSequence steps;
      if (ExpressionSteps(runes, steps)) {
        for (const PatternStep& step : steps) {
          for (const auto& [low, high] : step.ranges) {
            if (low > high) return base::MakeError(kBadPattern);
          }
        }
        compiled.routes.push_back(std::move(steps));
        return compiled;
      }
      const ExpressionTraits traits = ScanExpression(compiled.expression);
      if (traits.any_byte) return base::MakeError(kBadPattern);
      if (traits.cost > expression_budget) return base::MakeError(kTooLarge);
      expression_budget -= traits.cost;
      RE2::Options options;
      options.set_log_errors(false);
      options.set_max_mem(kExpressionMemory);
      auto regexp = std::make_shared<const RE2>(compiled.expression, options);
      if (regexp->error_code() == RE2::ErrorPatternTooLarge) {
        return base::MakeError(kTooLarge);
      }
      if (!regexp->ok()) return base::MakeError(kBadPattern);
      compiled.regexp = std::move(regexp);
      // Anchored as the expression is, followed by what lies below a
      // folder it matches: a parent folder ends before a "/", which "\\b"
      // and "\\B" take as they take the end of the text; "\\z" does not.
      if (!traits.end_of_text && !traits.open_quote) {
        constexpr std::string_view kDirs = "(.*/)?";
        constexpr std::string_view kBelow = "(?:/(?s:.*))?$";
        std::string_view body(compiled.expression);
        body = body.substr(1, body.size() - 2);
        if (body.starts_with(kDirs)) {
          // A leading "(.*/)?" as a beginning or a "/" anywhere: RE2 shares a
          // literal beginning between the entries of a set, but not a ".*".
          body.remove_prefix(kDirs.size());
          compiled.set_expressions = {"^" + std::string(body) + std::string(kBelow),
                                      "/" + std::string(body) + std::string(kBelow)};
        } else {
          compiled.set_expressions = {"^" + std::string(body) + std::string(kBelow)};
        }
      }
      return compiled;
    }
  }
  compiled.routes = LiteralRoutes(compiled.form, compiled.literal);
  return compiled;
}

}  // namespace stowbay::buildfront
