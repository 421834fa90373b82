#include "buildfront/dockerignore.h"

#include <re2/re2.h>
#include <re2/set.h>

#include <algorithm>
#include <vector>

#include "base/utf8.h"
#include "buildfront/ignore_pattern.h"
#include "buildfront/pattern_automaton.h"

namespace stowbay::buildfront {
namespace {

// White space as Go's unicode.IsSpace knows it.
bool IsSpace(char32_t c) {
  switch (c) {
    case '\t':
    case '\n':
    case '\v':
    case '\f':
    case '\r':
    case ' ':
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

// `text` without the white space around it, as Go's strings.TrimSpace.
std::string_view TrimSpace(std::string_view text) {
  size_t begin = 0;
  while (begin < text.size()) {
    const base::DecodedRune d = base::DecodeRune(text.substr(begin));
    if (!IsSpace(d.rune)) break;
    begin += d.size;
  }
  size_t end = begin;
  for (size_t i = begin; i < text.size();) {
    const base::DecodedRune d = base::DecodeRune(text.substr(i));
    i += d.size;
    if (!IsSpace(d.rune)) end = i;
  }
  return text.substr(begin, end - begin);
}

// A pattern compared on its own, outside the automaton.
struct SinglePattern {
  int index = 0;
  CompiledPattern compiled;

  // Whether `text` itself matches; `text` is UTF-8 cleaned for a regular
  // expression.
  bool Matches(std::string_view text) const {
    switch (compiled.form) {
      case PatternForm::kExact:
        return text == compiled.literal;
      case PatternForm::kPrefix:
        return text.starts_with(compiled.literal);
      case PatternForm::kSuffix:
        return text.ends_with(compiled.literal) ||
               (!compiled.literal.empty() && compiled.literal.front() == '/' &&
                text == std::string_view(compiled.literal).substr(1));
      case PatternForm::kExpression:
        return RE2::PartialMatch(text, *compiled.regexp);
    }
    return false;
  }
};

// The index of the first pattern of `singles` (highest index first) above
// `last` that matches `path` or one of its parent folders, or else `last`;
// `text` is `path` as a regular expression reads it.
int LastSingleMatch(const std::vector<SinglePattern>& singles, int last, const std::string& path,
                    const std::string& text) {
  for (const SinglePattern& single : singles) {
    if (single.index <= last) break;
    const std::string_view compared = single.compiled.form == PatternForm::kExpression ? text : path;
    bool match = single.Matches(compared);
    for (size_t slash = compared.find('/'); !match && slash != std::string_view::npos;
         slash = compared.find('/', slash + 1)) {
      match = single.Matches(compared.substr(0, slash));
    }
    if (match) return single.index;
  }
  return last;
}

// Memory for the set of regular expressions.
constexpr int64_t kExpressionSetMemory = int64_t{64} << 20;

}  // namespace

class PatternMatcher::Impl {
 public:
  PatternAutomaton automaton;
  // Regular expressions matched at once, when there are any and they
  // compiled together; `set_index` maps an entry to its pattern.
  std::unique_ptr<RE2::Set> set;
  std::vector<int> set_index;
  // The same patterns one by one, highest index first, for the paths the
  // set cannot take.
  std::vector<SinglePattern> set_members;
  // Patterns outside the automaton and the set, highest index first.
  std::vector<SinglePattern> singles;
  std::vector<bool> exception;
  // The exceptions followed by "/", sorted.
  std::vector<std::string> exception_dirs;
};

std::string CleanPath(std::string_view path) {
  const bool rooted = !path.empty() && path.front() == '/';
  std::vector<std::string_view> parts;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    std::string_view part = path.substr(start, end - start);
    start = end + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back(part);
      }
      continue;
    }
    parts.push_back(part);
  }
  std::string out;
  if (rooted) out.push_back('/');
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += '/';
    out += parts[i];
  }
  if (out.empty()) out.push_back('.');
  return out;
}

std::vector<std::string> ReadIgnorePatterns(std::string_view text) {
  // A byte order mark is not part of the first pattern.
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  std::vector<std::string> patterns;
  while (!text.empty()) {
    size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (!line.empty() && line.front() == '#') continue;
    line = TrimSpace(line);
    if (line.empty()) continue;
    const bool exception = line.front() == '!';
    if (exception) line = TrimSpace(line.substr(1));
    std::string pattern(line);
    if (!pattern.empty()) {
      pattern = CleanPath(pattern);
      if (pattern.size() > 1 && pattern.front() == '/') pattern.erase(0, 1);
    }
    if (exception) pattern.insert(pattern.begin(), '!');
    patterns.push_back(std::move(pattern));
  }
  return patterns;
}

base::Expected<PatternMatcher> PatternMatcher::New(const std::vector<std::string>& patterns) {
  auto impl = std::make_unique<Impl>();
  int64_t expression_budget = kExpressionBudget;
  for (const std::string& raw : patterns) {
    std::string_view trimmed = TrimSpace(raw);
    if (trimmed.empty()) continue;
    std::string text = CleanPath(trimmed);
    const bool exception = text.front() == '!';
    if (exception) {
      if (text.size() == 1) return base::MakeError("illegal exclusion pattern: \"!\"");
      text.erase(0, 1);
    }
    CompiledPattern compiled = SB_TRY(CompilePattern(text, expression_budget));
    const int index = static_cast<int>(impl->exception.size());
    impl->exception.push_back(exception);
    if (exception) impl->exception_dirs.push_back(text + "/");
    if (!compiled.routes.empty()) {
      for (const StepSequence& route : compiled.routes) impl->automaton.Add(route, index);
    } else if (!compiled.set_expressions.empty()) {
      if (!impl->set) {
        RE2::Options options;
        options.set_log_errors(false);
        options.set_max_mem(kExpressionSetMemory);
        impl->set = std::make_unique<RE2::Set>(options, RE2::UNANCHORED);
      }
      for (const std::string& expression : compiled.set_expressions) {
        // Entries are numbered in the order added, from 0.
        if (impl->set->Add(expression, nullptr) < 0) return base::MakeError("syntax error in pattern");
        impl->set_index.push_back(index);
      }
      impl->set_members.push_back({index, std::move(compiled)});
    } else {
      impl->singles.push_back({index, std::move(compiled)});
    }
  }
  // A set too large to compile leaves its patterns to be matched one by one.
  if (impl->set && (impl->set_index.empty() || !impl->set->Compile())) {
    impl->singles.insert(impl->singles.end(), std::make_move_iterator(impl->set_members.begin()),
                         std::make_move_iterator(impl->set_members.end()));
    std::sort(impl->singles.begin(), impl->singles.end(),
              [](const SinglePattern& a, const SinglePattern& b) { return a.index < b.index; });
    impl->set.reset();
    impl->set_index.clear();
    impl->set_members.clear();
  }
  std::reverse(impl->singles.begin(), impl->singles.end());
  std::reverse(impl->set_members.begin(), impl->set_members.end());
  std::sort(impl->exception_dirs.begin(), impl->exception_dirs.end());
  return PatternMatcher(std::move(impl));
}

PatternMatcher::PatternMatcher(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
PatternMatcher::PatternMatcher(PatternMatcher&&) noexcept = default;
PatternMatcher& PatternMatcher::operator=(PatternMatcher&&) noexcept = default;
PatternMatcher::~PatternMatcher() = default;

bool PatternMatcher::MatchesOrParentMatches(std::string_view raw_path) const {
  if (impl_->exception.empty()) return false;
  const std::string path = CleanPath(raw_path);
  // The last pattern that matches decides.
  int last = impl_->automaton.Match(path);
  const bool in_set = impl_->set && impl_->set_members.front().index > last;
  const bool in_singles = !impl_->singles.empty() && impl_->singles.front().index > last;
  if (in_set || in_singles) {
    // Regular expressions read text that is not UTF-8 as U+FFFD.
    const std::string text = base::ValidUtf8(path) ? path : base::ReplaceInvalidUtf8(path);
    if (in_set) {
      std::vector<int> hits;
      RE2::Set::ErrorInfo error{};
      // The set's entries take a line feed for any character.
      if (path.find('\n') != std::string::npos) {
        last = LastSingleMatch(impl_->set_members, last, path, text);
      } else if (impl_->set->Match(text, &hits, &error)) {
        for (int hit : hits) last = std::max(last, impl_->set_index[static_cast<size_t>(hit)]);
      } else if (error.kind != RE2::Set::kNoError) {
        // Out of memory for its states: one by one, then.
        last = LastSingleMatch(impl_->set_members, last, path, text);
      }
    }
    last = LastSingleMatch(impl_->singles, last, path, text);
  }
  return last >= 0 && !impl_->exception[static_cast<size_t>(last)];
}

bool PatternMatcher::Exclusions() const { return !impl_->exception_dirs.empty(); }

bool PatternMatcher::ExceptionReachesInto(std::string_view dir) const {
  const std::string prefix = std::string(dir) + "/";
  const auto& dirs = impl_->exception_dirs;
  auto it = std::lower_bound(dirs.begin(), dirs.end(), prefix);
  return it != dirs.end() && it->starts_with(prefix);
}

}  // namespace stowbay::buildfront
