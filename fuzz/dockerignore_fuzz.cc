// libFuzzer target: an ignore file and paths to match. The input's last
// line holds the paths, separated by NUL bytes; the lines before it are the
// ignore file. The matcher must answer as a reference that follows the
// engine's own procedure: every pattern on its own, compared as text or
// through its regular expression (RE2 over the expression the pattern
// compiles to), with the path and then each parent folder, an exception
// looked at only while the path is excluded and a plain pattern only while it
// is not. Any difference, crash or sanitizer report is a bug.

#include <re2/re2.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/utf8.h"
#include "buildfront/dockerignore.h"
#include "buildfront/ignore_pattern.h"
#include "buildfront/pattern_automaton.h"

namespace {

using namespace stowbay::buildfront;

[[noreturn]] void Fail(const char* what, std::string_view path) {
  std::fprintf(stderr, "%s for path \"%.*s\"\n", what, static_cast<int>(path.size()), path.data());
  std::abort();
}

struct ReferencePattern {
  bool exception = false;
  std::string text;
  CompiledPattern compiled;
  std::unique_ptr<RE2> regexp;

  bool Matches(std::string_view text_to_match) const {
    const std::string_view literal = compiled.literal;
    switch (compiled.form) {
      case PatternForm::kExact:
        return text_to_match == literal;
      case PatternForm::kPrefix:
        return text_to_match.substr(0, literal.size()) == literal;
      case PatternForm::kSuffix:
        if (text_to_match.size() >= literal.size() &&
            text_to_match.substr(text_to_match.size() - literal.size()) == literal) {
          return true;
        }
        return !literal.empty() && literal[0] == '/' && text_to_match == literal.substr(1);
      case PatternForm::kExpression:
        return RE2::PartialMatch(stowbay::base::ReplaceInvalidUtf8(text_to_match), *regexp);
    }
    return false;
  }
};

// `text` without the white space around it, as Go's strings.TrimSpace: the
// engine trims each pattern once more as it takes it.
std::string_view TrimSpace(std::string_view text) {
  auto space = [](char32_t c) {
    return c == ' ' || (c >= '\t' && c <= '\r') || c == 0x85 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) ||
           c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
  };
  std::vector<std::pair<size_t, char32_t>> runes;  // start of each rune, and the rune
  for (size_t i = 0; i < text.size();) {
    const stowbay::base::DecodedRune d = stowbay::base::DecodeRune(text.substr(i));
    runes.emplace_back(i, d.rune);
    i += d.size;
  }
  size_t first = 0, last = runes.size();
  while (first < last && space(runes[first].second)) ++first;
  while (last > first && space(runes[last - 1].second)) --last;
  if (first == last) return {};
  const size_t end = last == runes.size() ? text.size() : runes[last].first;
  return text.substr(runes[first].first, end - runes[first].first);
}

// Build the reference patterns; false where the engine refuses them.
bool BuildReference(const std::vector<std::string>& patterns, std::vector<ReferencePattern>& out) {
  int64_t budget = kExpressionBudget;
  for (const std::string& pattern : patterns) {
    const std::string_view trimmed = TrimSpace(pattern);
    if (trimmed.empty()) continue;
    ReferencePattern ref;
    ref.text = CleanPath(trimmed);
    if (ref.text[0] == '!') {
      if (ref.text.size() == 1) return false;
      ref.exception = true;
      ref.text.erase(0, 1);
    }
    auto compiled = CompilePattern(ref.text, budget);
    if (!compiled) return false;
    ref.compiled = std::move(*compiled);
    if (ref.compiled.form == PatternForm::kExpression) {
      RE2::Options options;
      options.set_log_errors(false);
      ref.regexp = std::make_unique<RE2>(ref.compiled.expression, options);
      // A pattern taken as matching steps must be one the regular
      // expression accepts as well.
      if (!ref.regexp->ok()) Fail("automaton took a pattern RE2 refuses", ref.compiled.expression);
    }
    out.push_back(std::move(ref));
  }
  return true;
}

bool ReferenceExcludes(const std::vector<ReferencePattern>& patterns, const std::string& path) {
  bool matched = false;
  for (const ReferencePattern& pattern : patterns) {
    if (pattern.exception != matched) continue;
    bool match = pattern.Matches(path);
    for (size_t slash = path.find('/'); !match && slash != std::string::npos; slash = path.find('/', slash + 1)) {
      match = pattern.Matches(std::string_view(path).substr(0, slash));
    }
    if (match) matched = !pattern.exception;
  }
  return matched;
}

bool ReferenceReachesInto(const std::vector<ReferencePattern>& patterns, const std::string& dir) {
  for (const ReferencePattern& pattern : patterns) {
    if (pattern.exception && (pattern.text + "/").starts_with(dir + "/")) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const size_t last_line = input.rfind('\n');
  const std::string_view file = last_line == std::string_view::npos ? std::string_view() : input.substr(0, last_line);
  const std::string_view path_line = last_line == std::string_view::npos ? input : input.substr(last_line + 1);
  std::vector<std::string> paths;
  for (size_t start = 0; start <= path_line.size();) {
    size_t end = path_line.find('\0', start);
    if (end == std::string_view::npos) end = path_line.size();
    paths.push_back(CleanPath(path_line.substr(start, end - start)));
    start = end + 1;
  }

  const std::vector<std::string> patterns = ReadIgnorePatterns(file);
  auto matcher = PatternMatcher::New(patterns);
  std::vector<ReferencePattern> reference;
  const bool reference_ok = BuildReference(patterns, reference);
  if (matcher.has_value() != reference_ok) Fail("matcher and reference disagree on the patterns", "");
  if (!matcher) return 0;
  bool exceptions = false;
  for (const ReferencePattern& pattern : reference) exceptions = exceptions || pattern.exception;
  if (matcher->Exclusions() != exceptions) Fail("matcher and reference disagree on having exceptions", "");

  // An automaton that keeps almost no states must answer as one that keeps
  // them all.
  PatternAutomaton thrifty(1);
  PatternAutomaton full;
  for (size_t i = 0; i < reference.size(); ++i) {
    for (const StepSequence& route : reference[i].compiled.routes) {
      thrifty.Add(route, static_cast<int>(i));
      full.Add(route, static_cast<int>(i));
    }
  }

  // Twice: the second round reads states kept from the first.
  for (int round = 0; round < 2; ++round) {
    for (const std::string& path : paths) {
      if (matcher->MatchesOrParentMatches(path) != ReferenceExcludes(reference, path)) {
        Fail("matcher and reference disagree", path);
      }
      if (matcher->ExceptionReachesInto(path) != ReferenceReachesInto(reference, path)) {
        Fail("matcher and reference disagree on exceptions", path);
      }
      if (thrifty.Match(path) != full.Match(path)) Fail("automata with and without kept states disagree", path);
    }
  }
  return 0;
}
