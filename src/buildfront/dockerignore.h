#pragma once

// The ignore file of a build context (".dockerignore") and the pattern rules
// that decide which paths of the context stay out of the uploaded archive.
//
// Patterns are paths relative to the context root, "/" separated, with
// "*" (any run of characters but "/"), "?" (one character but "/"), "[...]"
// character classes, "\" escaping the next character and "**" (any number of
// path components, none included). A pattern beginning with "!" is an
// exception. Later patterns override earlier ones; a pattern that matches a
// directory matches everything below it.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/expected.h"

namespace stowbay::buildfront {

// Return the patterns of the ignore file `text`: one per line, a "#" in the
// first column makes a comment, blank lines are skipped, surrounding white
// space is dropped, and each path is cleaned ("./a//b/" becomes "a/b", one
// leading "/" is dropped); an exception keeps its "!".
std::vector<std::string> ReadIgnorePatterns(std::string_view text);

// Return `path` in its shortest equivalent form, as the pattern rules
// compare paths: repeated and trailing "/" dropped, "." components removed,
// ".." resolved lexically; the empty path becomes ".".
std::string CleanPath(std::string_view path);

// One element of a compiled pattern.
struct PatternToken {
  enum class Kind {
    kLiteral,   // `ch`
    kAnyChar,   // "?": one character but "/"
    kStar,      // "*": any run of characters but "/"
    kDirs,      // "**" inside: nothing, or any text ending in "/"
    kRest,      // "**" at the end: anything
    kClass,     // "[...]": one character (not "/") in or, negated, not in `ranges`
  };
  Kind kind = Kind::kLiteral;
  char ch = 0;
  bool negated = false;
  std::vector<std::pair<unsigned char, unsigned char>> ranges;
};

// One pattern of a `PatternMatcher`.
struct IgnorePattern {
  // The cleaned pattern without its "!".
  std::string text;
  bool exception = false;
  // `text` compiled once for all the paths it is matched against.
  std::vector<PatternToken> tokens;
};

class PatternMatcher {
 public:
  // Return a matcher of `patterns` (as `ReadIgnorePatterns` answers them);
  // a malformed pattern (a lone "!", an unclosed "[") is an error.
  static base::Expected<PatternMatcher> New(const std::vector<std::string>& patterns);

  // Whether `path` (relative to the context root) is excluded: the last
  // pattern matching it or one of its parent directories decides.
  bool MatchesOrParentMatches(std::string_view path) const;
  // Whether any pattern is an exception.
  bool Exclusions() const;
  // Whether an exception may name something below the excluded directory
  // `dir`, so that its contents must still be looked at one by one.
  bool ExceptionReachesInto(std::string_view dir) const;

 private:
  std::vector<IgnorePattern> patterns_;
};

// Whether `path` matches `pattern` by the rules above (the path itself, not
// its parents); a malformed pattern matches nothing.
bool MatchPattern(std::string_view pattern, std::string_view path);

}  // namespace stowbay::buildfront
