#pragma once

// The ignore file of a build context (".dockerignore") and the pattern rules
// that decide which paths of the context stay out of the uploaded archive.
//
// Patterns are paths relative to the context root, "/" separated, with
// "*" (any run of characters but "/"), "?" (one character but "/"), "[...]"
// character classes ("[^...]" negated), "\" escaping the next character and
// "**" (any number of path components, none included). A pattern beginning
// with "!" is an exception. Later patterns override earlier ones; a pattern
// that matches a directory matches everything below it. The rules are the
// container engine's to the letter, down to its regular-expression reading
// of escapes (see ignore_pattern.h).

#include <memory>
#include <string>
#include <string_view>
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

class PatternMatcher {
 public:
  // Return a matcher of `patterns` (as `ReadIgnorePatterns` answers them).
  // A lone "!" fails with "illegal exclusion pattern: \"!\"", a malformed
  // pattern (an unclosed "[", a trailing "\") with "syntax error in pattern".
  static base::Expected<PatternMatcher> New(const std::vector<std::string>& patterns);

  PatternMatcher(PatternMatcher&&) noexcept;
  PatternMatcher& operator=(PatternMatcher&&) noexcept;
  ~PatternMatcher();

  // Whether `path` (relative to the context root) is excluded: the last
  // pattern matching it or one of its parent directories decides. The cost
  // grows with the length of `path`, hardly with the number of patterns.
  // Not for use from two threads at once.
  bool MatchesOrParentMatches(std::string_view path) const;
  // Whether any pattern is an exception.
  bool Exclusions() const;
  // Whether an exception may name something below the excluded directory
  // `dir`, so that its contents must still be looked at one by one.
  bool ExceptionReachesInto(std::string_view dir) const;

 private:
  class Impl;
  explicit PatternMatcher(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace stowbay::buildfront
