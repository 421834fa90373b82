#include "buildfront/dockerignore.h"

#include <gtest/gtest.h>

namespace stowbay::buildfront {
namespace {

TEST(ReadIgnorePatterns, CleansPathsAndSkipsComments) {
  const std::string text =
      "\xEF\xBB\xBF# comment\n"
      "  \n"
      "./build//out/\n"
      " /leading\n"
      "  # not a comment once indented\n"
      "! keep.txt \n"
      "a/../b\n"
      "*.tmp\r\n"
      "\xC2\xA0spaced\xE3\x80\x80\n"
      "!\n";
  // Unicode white space goes too (here U+00A0 and U+3000).
  const std::vector<std::string> want = {"build/out", "leading", "# not a comment once indented", "!keep.txt", "b",
                                         "*.tmp",     "spaced",  "!"};
  EXPECT_EQ(ReadIgnorePatterns(text), want);
}

TEST(PatternMatcher, DecidesLikeTheEngine) {
  struct Case {
    std::vector<std::string> patterns;
    std::string path;
    bool excluded;
  };
  const Case cases[] = {
      // The documented examples.
      {{"*/temp*"}, "somedir/temporary.txt", true},
      {{"*/temp*"}, "somedir/temp", true},
      {{"*/temp*"}, "temp", false},
      {{"*/*/temp*"}, "somedir/subdir/temporary.txt", true},
      {{"*/*/temp*"}, "somedir/temporary.txt", false},
      {{"temp?"}, "tempa", true},
      {{"temp?"}, "tempab", false},
      {{"temp?"}, "temp/", false},
      {{"**/*.go"}, "main.go", true},
      {{"**/*.go"}, "a/b/c/main.go", true},
      {{"*.md", "!README*.md"}, "README-secret.md", false},
      {{"*.md", "!README*.md", "README-secret.md"}, "README-secret.md", true},
      {{"*.md", "README-secret.md", "!README*.md"}, "README-secret.md", false},
      {{"*.md", "!README*.md"}, "CHANGES.md", true},
      // A directory's pattern covers everything below it.
      {{"build"}, "build/out/app.o", true},
      {{"build/"}, "build/app.o", true},
      {{"./build"}, "build", true},
      {{"build"}, "src/build", false},
      // Exceptions below an excluded folder.
      {{"docs", "!docs/keep.md"}, "docs/keep.md", false},
      {{"docs", "!docs/keep.md"}, "docs/other.md", true},
      {{"docs/*", "!docs/sub"}, "docs/sub/file", false},
      // "**" at either end and in the middle.
      {{"**"}, "anything/at/all", true},
      {{"logs/**"}, "logs/a/b.log", true},
      {{"logs/**"}, "logs", false},
      {{"**/node_modules"}, "node_modules", true},
      {{"**/node_modules"}, "web/app/node_modules/x/y.js", true},
      {{"a/**/z"}, "a/z", true},
      {{"a/**/z"}, "a/b/c/z", true},
      {{"a/**/z"}, "a/bz", false},
      {{"a/**/*.txt"}, "a/b/c.txt", true},
      // Single-character wildcards and classes never cross "/".
      {{"a?b"}, "a/b", false},
      {{"a*b"}, "a/b", false},
      {{"[a-c]at"}, "bat", true},
      {{"[a-c]at"}, "rat", false},
      {{"[^a-c]at"}, "rat", true},
      {{"[^a-c]at"}, "cat", false},
      // Escaped characters stand for themselves.
      {{"\\*.txt"}, "*.txt", true},
      {{"\\*.txt"}, "a.txt", false},
      {{"file\\?"}, "file?", true},
      {{"file\\?"}, "filex", false},
      {{"br\\[ack\\]"}, "br[ack]", true},
      // Dots and regular-expression characters are plain.
      {{"a.b"}, "axb", false},
      {{"a.b*"}, "axbc", false},
      {{"a.b*"}, "a.bc", true},
      {{"a+(b)"}, "a+(b)", true},
      // "." names the context itself and excludes nothing.
      {{"."}, "file", false},
      // A class may match "/", as the engine's regular expression reads it.
      {{"a[^x]b"}, "a/b", true},
      {{"a[/]b"}, "a/b", true},
      {{"[a-c][^a-c]"}, "bx", true},
      {{"\xC3\xA9[\xC3\xA0-\xC3\xBF]"}, "\xC3\xA9\xC3\xA8", true},
      // A leading "**" before plain text compares the end of the path.
      {{"**.txt"}, "a/b.txt", true},
      {{"**foo"}, "barfoo", true},
      {{"**/foo"}, "barfoo", false},
      {{"**/a/b"}, "x/a/b/c", true},
      // A trailing "**" after plain text compares the beginning.
      {{"a**"}, "abc/d", true},
      {{"a/b**"}, "a/bc", true},
      {{"a/b**"}, "a/c", false},
      // "**" inside a pattern spans folders.
      {{"a**b"}, "ab", true},
      {{"a**b"}, "a/x/b", true},
      {{"a**b"}, "axb", false},
      {{"*/**/x"}, "a/x", true},
      {{"*/**"}, "a/b", true},
      {{"*/**"}, "a", false},
      // The engine hands escapes to its regular expression: escaped
      // punctuation stands for itself, an escaped letter is the
      // expression's own class or character, "^" outside a class anchors.
      {{"a\\.b"}, "a.b", true},
      {{"a\\.b"}, "axb", false},
      {{"log\\d*"}, "log7.txt", true},
      {{"log\\d*"}, "logd.txt", false},
      {{"x\\sy?"}, "x y1", true},
      {{"a^b*"}, "a^b", false},
      {{"^ab*"}, "abc", true},
      // A wildcard inside a class becomes a class of its own in the
      // expression: "[*]" reads "[[^/]*]", a run of "[", "^" or "/" and a "]".
      {{"[*]"}, "*", false},
      {{"[*]"}, "]", true},
      {{"[*]"}, "[^]", true},
      // ".*" stops at a line feed; a wildcard's "[^/]" does not.
      {{"a/**"}, "a/x\ny", true},
      {{"a*/**"}, "ab/x\ny", false},
      {{"a*/**"}, "ab/xy", true},
      {{"a*"}, "a\nb", true},
      // A byte that is not UTF-8 is one character to a wildcard and U+FFFD
      // to a regular expression, but only itself to a plain comparison.
      {{"a?"}, "a\xFF", true},
      {{"a\xEF\xBF\xBD*"}, "a\xFE", true},
      {{"a\xFF*"}, "a\xFE", true},
      {{"a\xFF"}, "a\xFF", true},
      {{"a\xFF"}, "a\xFE", false},
      {{"a\xFF"}, "a\xEF\xBF\xBD", false},
      {{"a\xFF/**"}, "a\xFF/b", true},
      {{"**/\xFF" "b"}, "a/\xFF" "b", true},
      {{"**/\xFF" "b"}, "a/\xFE" "b", false},
      // A leading byte order mark is no part of an expression.
      {{"\xEF\xBB\xBF" "a*"}, "ab", true},
      {{"\xEF\xBB\xBF" "a"}, "a", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.patterns) + " " + c.path);
    auto matcher = PatternMatcher::New(c.patterns);
    ASSERT_TRUE(matcher) << matcher.error().message;
    EXPECT_EQ(matcher->MatchesOrParentMatches(c.path), c.excluded);
  }
}

TEST(PatternMatcher, MatchesRegularExpressionPatternsTogetherOrAlone) {
  // Patterns that use more of the expression syntax than wildcards go to
  // RE2, together when the expression can also say "or a parent folder",
  // alone when not ("\\z", an open "\\Q" quote), and alone for a path with
  // a line feed, which ".*" does not cross.
  struct Case {
    std::vector<std::string> patterns;
    std::string path;
    bool excluded;
  };
  const Case cases[] = {
      {{"**/log\\d"}, "a/log7/x", true},
      {{"**/log\\d"}, "log7", true},
      {{"**/log\\d"}, "alog7", false},
      {{"**/log\\d"}, "a\nb/log7", false},
      {{"**/log\\d"}, "a\nb/c/log7", false},
      {{"log\\d/**"}, "log7/x", true},
      {{"a\\z"}, "a/b", true},
      {{"a\\z"}, "ab", false},
      {{"\\Qa*"}, "a[^/]*$", true},
      {{"\\Qa*"}, "a[^/]*$x", true},
      {{"\\Qa*"}, "ab", false},
      // A dot is only a dot here too.
      {{"a.b\\d"}, "axb7", false},
      {{"a.b\\d"}, "a.b7", true},
      {{"a.b\\z"}, "axb", false},
      // The last pattern that matches decides, wherever it is matched.
      {{"*.log", "!keep\\d.log", "keep1.log"}, "keep1.log", true},
      {{"*.log", "!keep\\d.log", "keep1.log"}, "keep2.log", false},
      {{"!keep\\d.log", "*.log"}, "keep1.log", true},
      {{"*.log", "!keep\\d.log", "keep2\\z"}, "keep2.log", false},
      {{"*.log", "!keep\\d.log", "keep\\d.log\\z"}, "keep2.log", true},
      {{"*.log", "!keep\\d.log", "keep\\d.log\\z", "!\\Qkeep"}, "keep2.log", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.patterns) + " " + c.path);
    auto matcher = PatternMatcher::New(c.patterns);
    ASSERT_TRUE(matcher) << matcher.error().message;
    EXPECT_EQ(matcher->MatchesOrParentMatches(c.path), c.excluded);
  }
}

// One matcher answers path after path, a line feed in one of them (matched
// by each expression alone) changing nothing for the next.
TEST(PatternMatcher, AnswersManyPathsInTurn) {
  auto matcher = PatternMatcher::New({"*.log", "!keep\\d.log", "a.b\\d", "**/tmp\\w", "docs", "!docs/keep.md"});
  ASSERT_TRUE(matcher) << matcher.error().message;
  const struct {
    std::string path;
    bool excluded;
  } paths[] = {
      {"x.log", true},        {"keep1.log", false},     {"a.b7", true},      {"axb7", false},
      {"a\nb/tmp1", false},   {"q/tmp1", true},         {"keep1\n.log", true}, {"a.b7", true},
      {"axb7", false},        {"docs/keep.md", false},  {"docs/x", true},    {"keep2.log", false},
      {"a\n.b7", false},      {"q/tmpx/y", true},       {"tmpx", true},      {"readme", false},
  };
  for (const auto& p : paths) {
    SCOPED_TRACE(p.path);
    EXPECT_EQ(matcher->MatchesOrParentMatches(p.path), p.excluded);
  }
}

TEST(PatternMatcher, AnExceptionReachesIntoAFolderOnlyByItsLiteralPrefix) {
  auto matcher = PatternMatcher::New({"docs", "!docs/keep.md", "!*/other", "!docsy/a", "!web2"});
  ASSERT_TRUE(matcher);
  EXPECT_TRUE(matcher->Exclusions());
  EXPECT_TRUE(matcher->ExceptionReachesInto("docs"));
  EXPECT_TRUE(matcher->ExceptionReachesInto("docsy"));
  // A wildcard exception does not open an excluded folder.
  EXPECT_FALSE(matcher->ExceptionReachesInto("web"));
  EXPECT_FALSE(matcher->ExceptionReachesInto("doc"));
  // As the engine compares: an exception naming the folder itself opens it.
  EXPECT_TRUE(matcher->ExceptionReachesInto("docs/keep.md"));
  EXPECT_FALSE(matcher->ExceptionReachesInto("docs/other"));

  auto plain = PatternMatcher::New({"docs", "web"});
  ASSERT_TRUE(plain);
  EXPECT_FALSE(plain->Exclusions());
}

TEST(PatternMatcher, RejectsMalformedPatternsWithTheEnginesWords) {
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"!"}, "illegal exclusion pattern: \"!\""},
      // Cleaning "!/" leaves a lone "!".
      {{"a", "!/"}, "illegal exclusion pattern: \"!\""},
      {{"[abc"}, "syntax error in pattern"},
      {{"a["}, "syntax error in pattern"},
      {{"ok", "a\\"}, "syntax error in pattern"},
      // A class bound may not be an unescaped "]" or "-".
      {{"[]a]"}, "syntax error in pattern"},
      {{"[-a]"}, "syntax error in pattern"},
      {{"[a-]"}, "syntax error in pattern"},
      {{"[^]"}, "syntax error in pattern"},
      // A class bound must be UTF-8.
      {{"[\xFF]"}, "syntax error in pattern"},
      // The regular expression the engine builds must compile.
      {{"[z-a]"}, "syntax error in pattern"},
      {{"a\\y"}, "syntax error in pattern"},
      {{"a\\C"}, "syntax error in pattern"},
      {{"a\\1"}, "syntax error in pattern"},
      {{"[[:nope:]]"}, "syntax error in pattern"},
      {{"\\p\\{"}, "syntax error in pattern"},
      {{"a\\\xC3\xA9"}, "syntax error in pattern"},
  };
  for (const auto& [patterns, message] : cases) {
    SCOPED_TRACE(::testing::PrintToString(patterns));
    auto matcher = PatternMatcher::New(patterns);
    ASSERT_FALSE(matcher);
    EXPECT_EQ(matcher.error().message, message);
  }
  // Well-formed after all: an escaped bracket, a quoted "\\C", a plain "]",
  // a plain pattern that only looks like an expression.
  for (const char* good : {"[\\]]", "\\Q\\C", "a]", "a\\.b", "a+(b)|{c}$"}) {
    SCOPED_TRACE(good);
    EXPECT_TRUE(PatternMatcher::New({good}));
  }
}

TEST(PatternMatcher, MatchesADeepChainOfDoubleStars) {
  std::string line;
  for (int i = 0; i < 100000; ++i) line += "**/";
  line += "a";
  const std::vector<std::string> patterns = ReadIgnorePatterns(line);
  ASSERT_EQ(patterns.size(), 1u);
  auto matcher = PatternMatcher::New(patterns);
  ASSERT_TRUE(matcher) << matcher.error().message;
  const std::pair<const char*, bool> cases[] = {
      {"a", true}, {"x/y/a", true}, {"a/b", true}, {"x/ab", false}, {"b", false},
  };
  for (const auto& [path, excluded] : cases) EXPECT_EQ(matcher->MatchesOrParentMatches(path), excluded) << path;
}

TEST(PatternMatcher, MatchesOneHugePattern) {
  const std::string body(size_t{1} << 20, 'a');
  const std::pair<std::string, std::vector<std::pair<std::string, bool>>> cases[] = {
      {"src/" + body + "*.log",
       {{"src/" + body + "x.log/inner", true},
        {"src/" + body.substr(1) + ".log", false},
        {"src/a.log", false},
        {"src/" + body.substr(0, 100), false}}},
      {"**/" + body,
       {{"x/y/" + body, true}, {"x/" + body.substr(1), false}, {"x/" + body + "a", false}, {"a", false}}},
  };
  for (const auto& [pattern, paths] : cases) {
    SCOPED_TRACE(pattern.substr(0, 8) + "..." + pattern.substr(pattern.size() - 8));
    auto matcher = PatternMatcher::New({pattern});
    ASSERT_TRUE(matcher) << matcher.error().message;
    for (const auto& [path, excluded] : paths) {
      EXPECT_EQ(matcher->MatchesOrParentMatches(path), excluded) << path.substr(0, 8) << "..." << path.size();
    }
  }
}

TEST(PatternMatcher, RefusesARegularExpressionTooLargeToCompile) {
  std::string pattern;
  while (pattern.size() < (size_t{1} << 20)) pattern += "\\pL";
  auto matcher = PatternMatcher::New({"ok", pattern});
  ASSERT_FALSE(matcher);
  EXPECT_EQ(matcher.error().message, "ignore pattern too large to compile");
}

TEST(PatternMatcher, TheLastOfManyMatchingPatternsDecides) {
  // Five thousand patterns of several kinds; every tenth folder comes back
  // through an exception.
  std::vector<std::string> patterns;
  for (int i = 0; i < 1000; ++i) {
    const std::string n = std::to_string(i);
    patterns.push_back("dir" + n + "/*.log");
    patterns.push_back("**/cache" + n);
    patterns.push_back("*.ext" + n);
    patterns.push_back("exact/file" + n);
    patterns.push_back(i % 10 == 0 ? "!dir" + n + "/keep*" : "gen" + n + "/**");
  }
  auto matcher = PatternMatcher::New(patterns);
  ASSERT_TRUE(matcher) << matcher.error().message;
  const std::pair<const char*, bool> cases[] = {
      {"dir7/a.log", true},
      {"dir7/a.txt", false},
      {"dir10/keep.log", false},
      {"dir10/other.log", true},
      {"dir11/keep.log", true},
      {"x/y/cache999", true},
      {"x/y/cache999/z", true},
      {"x/y/cache1000", false},
      {"b.ext42", true},
      {"a/b.ext42", false},
      {"b.ext42x", false},
      {"exact/file5", true},
      {"exact/file5x", false},
      {"gen3/a", true},
      {"gen10/a", false},
  };
  for (const auto& [path, excluded] : cases) EXPECT_EQ(matcher->MatchesOrParentMatches(path), excluded) << path;
}

TEST(CleanPath, ShortensLikeTheEngine) {
  const std::pair<const char*, const char*> cases[] = {
      {"", "."}, {"./", "."}, {"a//b/", "a/b"}, {"a/./b/../c", "a/c"}, {"../a", "../a"}, {"/../a", "/a"}, {"/", "/"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(CleanPath(in), want) << in;
}

}  // namespace
}  // namespace stowbay::buildfront
