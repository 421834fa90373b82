/*
 * Checks which index Match answers once CompilePattern's routes are added to an automaton. The
 * helper adds patterns under their list positions, so when several match, the later one wins. The
 * cases run with a large and a tiny state budget.
 */
#include "buildfront/pattern_automaton.h"

#include <gtest/gtest.h>

#include "buildfront/ignore_pattern.h"

namespace stowbay::buildfront {
namespace {

// An automaton of `patterns`, each under its position as index.
PatternAutomaton Build(const std::vector<std::string>& patterns, size_t state_budget) {
  PatternAutomaton automaton(state_budget);
  int64_t budget = kExpressionBudget;
  for (size_t i = 0; i < patterns.size(); ++i) {
    auto compiled = CompilePattern(patterns[i], budget);
    EXPECT_TRUE(compiled && !compiled->routes.empty()) << patterns[i];
    if (!compiled) continue;
    // A pattern can compile to several routes; they share one index, so a path that fits one of
    // them counts for the pattern.
    for (const StepSequence& route : compiled->routes) automaton.Add(route, static_cast<int>(i));
  }
  return automaton;
}

TEST(PatternAutomaton, AnswersTheHighestMatchingIndexWhateverItKeeps) {
  const std::vector<std::string> patterns = {"*.log", "**/cache", "src/**", "src/keep.log", "a?c", "[x-z]*/b"};
  const std::pair<const char*, int> cases[] = {
      {"a.log", 0},      {"d/a.log", -1},     {"cache", 1},    {"x/cache/y.log", 1}, {"src/a", 2},
      {"src/keep.log", 3}, {"src/keep.log/z", 3}, {"abc", 4},      {"a/c", -1},          {"y1/b", 5},
      {"a1/b", -1},      {"", -1},            {"x\xFFy/b", 5}, {"\xC3\xA9.log", 0},
  };
  // With a budget of one byte every state is dropped as soon as the next
  // one is built, in the middle of a path.
  for (size_t budget : {size_t{32} << 20, size_t{1}}) {
    PatternAutomaton automaton = Build(patterns, budget);
    for (int round = 0; round < 2; ++round) {
      for (const auto& [path, want] : cases) {
        SCOPED_TRACE(::testing::Message() << "budget " << budget << ", round " << round << ", path " << path);
        EXPECT_EQ(automaton.Match(path), want);
      }
    }
  }
}

TEST(PatternAutomaton, PatternsAddedLaterAreSeenByTheNextMatch) {
  PatternAutomaton automaton = Build({"a*"}, size_t{32} << 20);
  EXPECT_EQ(automaton.Match("ab"), 0);
  int64_t budget = kExpressionBudget;
  auto compiled = CompilePattern("ab", budget);
  ASSERT_TRUE(compiled);
  // The earlier Match already kept states for "ab", so Add has to invalidate them, or 0 would be
  // answered again.
  automaton.Add(compiled->routes.at(0), 1);
  EXPECT_EQ(automaton.Match("ab"), 1);
  EXPECT_EQ(automaton.Match("ac"), 0);
}

}  // namespace
}  // namespace stowbay::buildfront
