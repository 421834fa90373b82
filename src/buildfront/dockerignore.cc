#include "buildfront/dockerignore.h"

#include <cstdint>
#include <vector>

namespace stowbay::buildfront {
namespace {

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

std::string_view TrimSpace(std::string_view text) {
  while (!text.empty() && IsSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsSpace(text.back())) text.remove_suffix(1);
  return text;
}

// Compile `pattern`; false when a character class is not closed.
bool Compile(std::string_view pattern, std::vector<PatternToken>& tokens) {
  size_t i = 0;
  while (i < pattern.size()) {
    const char c = pattern[i++];
    PatternToken token;
    if (c == '*') {
      if (i < pattern.size() && pattern[i] == '*') {
        ++i;
        if (i < pattern.size() && pattern[i] == '/') ++i;
        token.kind = i == pattern.size() ? PatternToken::Kind::kRest : PatternToken::Kind::kDirs;
      } else {
        token.kind = PatternToken::Kind::kStar;
      }
    } else if (c == '?') {
      token.kind = PatternToken::Kind::kAnyChar;
    } else if (c == '\\') {
      // A trailing backslash stands for itself.
      token.ch = i < pattern.size() ? pattern[i++] : '\\';
    } else if (c == '[') {
      token.kind = PatternToken::Kind::kClass;
      if (i < pattern.size() && pattern[i] == '^') {
        token.negated = true;
        ++i;
      }
      bool closed = false;
      bool first = true;
      while (i < pattern.size()) {
        if (pattern[i] == ']' && !first) {
          ++i;
          closed = true;
          break;
        }
        first = false;
        unsigned char low = static_cast<unsigned char>(pattern[i++]);
        if (low == '\\') {
          if (i == pattern.size()) return false;
          low = static_cast<unsigned char>(pattern[i++]);
        }
        unsigned char high = low;
        if (i + 1 < pattern.size() && pattern[i] == '-' && pattern[i + 1] != ']') {
          ++i;
          high = static_cast<unsigned char>(pattern[i++]);
          if (high == '\\') {
            if (i == pattern.size()) return false;
            high = static_cast<unsigned char>(pattern[i++]);
          }
          if (high < low) return false;
        }
        token.ranges.emplace_back(low, high);
      }
      if (!closed) return false;
    } else {
      token.ch = c;
    }
    tokens.push_back(std::move(token));
  }
  return true;
}

class Matcher {
 public:
  Matcher(const std::vector<PatternToken>& tokens, std::string_view path)
      : tokens_(tokens), path_(path), memo_((tokens.size() + 1) * (path.size() + 1), kUnknown) {}

  bool Match(size_t t, size_t p) {
    int8_t& known = memo_[t * (path_.size() + 1) + p];
    if (known != kUnknown) return known == kYes;
    const bool result = Compute(t, p);
    known = result ? kYes : kNo;
    return result;
  }

 private:
  static constexpr int8_t kUnknown = -1, kNo = 0, kYes = 1;

  bool Compute(size_t t, size_t p) {
    if (t == tokens_.size()) return p == path_.size();
    const PatternToken& token = tokens_[t];
    switch (token.kind) {
      case PatternToken::Kind::kLiteral:
        return p < path_.size() && path_[p] == token.ch && Match(t + 1, p + 1);
      case PatternToken::Kind::kAnyChar:
        return p < path_.size() && path_[p] != '/' && Match(t + 1, p + 1);
      case PatternToken::Kind::kClass: {
        if (p == path_.size() || path_[p] == '/') return false;
        const auto c = static_cast<unsigned char>(path_[p]);
        bool in = false;
        for (const auto& [low, high] : token.ranges) in = in || (c >= low && c <= high);
        return in != token.negated && Match(t + 1, p + 1);
      }
      case PatternToken::Kind::kStar:
        for (size_t q = p;; ++q) {
          if (Match(t + 1, q)) return true;
          if (q == path_.size() || path_[q] == '/') return false;
        }
      case PatternToken::Kind::kDirs:
        if (Match(t + 1, p)) return true;
        for (size_t q = p; q < path_.size(); ++q) {
          if (path_[q] == '/' && Match(t + 1, q + 1)) return true;
        }
        return false;
      case PatternToken::Kind::kRest:
        return true;
    }
    return false;
  }

  const std::vector<PatternToken>& tokens_;
  std::string_view path_;
  std::vector<int8_t> memo_;
};

}  // namespace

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

bool MatchPattern(std::string_view pattern, std::string_view path) {
  std::vector<PatternToken> tokens;
  if (!Compile(pattern, tokens)) return false;
  return Matcher(tokens, path).Match(0, 0);
}

base::Expected<PatternMatcher> PatternMatcher::New(const std::vector<std::string>& patterns) {
  PatternMatcher matcher;
  for (const std::string& raw : patterns) {
    std::string_view text = TrimSpace(raw);
    if (text.empty()) continue;
    IgnorePattern pattern;
    if (text.front() == '!') {
      if (text.size() == 1) return base::MakeError("illegal exclusion pattern: \"!\"");
      pattern.exception = true;
      text.remove_prefix(1);
    }
    pattern.text = CleanPath(text);
    // "." names the whole context, which is never left out.
    if (pattern.text == ".") continue;
    if (!Compile(pattern.text, pattern.tokens)) return base::MakeError("syntax error in pattern: " + pattern.text);
    matcher.patterns_.push_back(std::move(pattern));
  }
  return matcher;
}

bool PatternMatcher::MatchesOrParentMatches(std::string_view raw_path) const {
  const std::string path = CleanPath(raw_path);
  bool matched = false;
  for (const IgnorePattern& pattern : patterns_) {
    // Only an exception can undo a match, and only a plain pattern make one.
    if (pattern.exception != matched) continue;
    bool match = Matcher(pattern.tokens, path).Match(0, 0);
    for (size_t slash = path.find('/'); !match && slash != std::string::npos; slash = path.find('/', slash + 1)) {
      match = Matcher(pattern.tokens, std::string_view(path).substr(0, slash)).Match(0, 0);
    }
    if (match) matched = !pattern.exception;
  }
  return matched;
}

bool PatternMatcher::Exclusions() const {
  for (const IgnorePattern& pattern : patterns_) {
    if (pattern.exception) return true;
  }
  return false;
}

bool PatternMatcher::ExceptionReachesInto(std::string_view dir) const {
  const std::string prefix = std::string(dir) + "/";
  for (const IgnorePattern& pattern : patterns_) {
    if (pattern.exception && (pattern.text + "/").starts_with(prefix)) return true;
  }
  return false;
}

}  // namespace stowbay::buildfront
