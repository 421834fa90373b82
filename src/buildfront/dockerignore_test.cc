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
      "!\n";
  const std::vector<std::string> want = {"build/out", "leading", "# not a comment once indented", "!keep.txt",
                                         "b",         "*.tmp",   "!"};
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
      {{"a+(b)"}, "a+(b)", true},
      // "." names the context itself and excludes nothing.
      {{"."}, "file", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.patterns) + " " + c.path);
    auto matcher = PatternMatcher::New(c.patterns);
    ASSERT_TRUE(matcher) << matcher.error().message;
    EXPECT_EQ(matcher->MatchesOrParentMatches(c.path), c.excluded);
  }
}

TEST(PatternMatcher, AnExceptionReachesIntoAFolderOnlyByItsLiteralPrefix) {
  auto matcher = PatternMatcher::New({"docs", "!docs/keep.md", "!*/other"});
  ASSERT_TRUE(matcher);
  EXPECT_TRUE(matcher->Exclusions());
  EXPECT_TRUE(matcher->ExceptionReachesInto("docs"));
  // A wildcard exception does not open an excluded folder.
  EXPECT_FALSE(matcher->ExceptionReachesInto("web"));
  EXPECT_FALSE(matcher->ExceptionReachesInto("doc"));
}

TEST(PatternMatcher, RejectsMalformedPatterns) {
  for (const char* bad : {"!", "[abc", "a[", "[z-a]"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(PatternMatcher::New({bad}));
  }
}

TEST(CleanPath, ShortensLikeTheEngine) {
  const std::pair<const char*, const char*> cases[] = {
      {"", "."}, {"./", "."}, {"a//b/", "a/b"}, {"a/./b/../c", "a/c"}, {"../a", "../a"}, {"/../a", "/a"}, {"/", "/"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(CleanPath(in), want) << in;
}

}  // namespace
}  // namespace stowbay::buildfront
