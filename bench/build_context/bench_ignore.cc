// The cost of the ignore rules, for ignore.sh:
//   bench_ignore match KIND PATTERNS FILES   match FILES generated paths against
//                                             PATTERNS generated patterns of KIND
//   bench_ignore prepare DIR                 prepare the context DIR as the build
//                                             does (walk, ignore rules), no packing
// Each prints one line: seconds, then what it found.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "buildfront/context.h"
#include "buildfront/dockerignore.h"

namespace {

using Clock = std::chrono::steady_clock;

double Since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// The path of generated file `i`: a few levels of folders, names that share
// their beginnings as real trees do.
std::string PathOf(int i) {
  static const char* const kExtensions[] = {"c", "h", "log", "txt", "o", "json"};
  return "src/mod" + std::to_string(i % 97) + "/pkg" + std::to_string(i % 31) + "/file" + std::to_string(i) + "." +
         kExtensions[i % 6];
}

// Pattern `i` of `kind`; every kind matches some of the generated paths.
std::string PatternOf(const std::string& kind, int i) {
  const std::string n = std::to_string(i);
  if (kind == "exact") return "src/mod" + std::to_string(i % 97) + "/pkg" + std::to_string(i % 31) + "/file" + n + ".c";
  if (kind == "suffix") return "**/file" + n + ".log";
  if (kind == "prefix") return "src/mod" + n + "/**";
  if (kind == "glob") return i % 2 == 0 ? "src/mod" + n + "/*/*.o" : "*.ext" + n;
  if (kind == "mixed") {
    switch (i % 5) {
      case 0: return PatternOf("exact", i);
      case 1: return PatternOf("suffix", i);
      case 2: return PatternOf("prefix", i);
      case 3: return PatternOf("glob", i);
      default: return "!src/mod" + std::to_string(i % 97) + "/pkg" + n + "/*.log";
    }
  }
  // Escapes the engine reads as regular-expression classes: these go to RE2.
  if (kind == "regexp") return "src/mod\\d" + n + "/**";
  if (kind == "regexp-any") return "**/file" + n + ".\\w";
  return "";
}

// Patterns of one kind; "deep" and "huge" are one pattern, whatever the count.
std::vector<std::string> Patterns(const std::string& kind, int count) {
  if (kind == "deep") {
    std::string line;
    for (int i = 0; i < 100000; ++i) line += "**/";
    return {line + "file6.c"};
  }
  if (kind == "huge") return {"src/" + std::string(size_t{1} << 20, 'm') + "*.log"};
  std::vector<std::string> patterns;
  for (int i = 0; i < count; ++i) patterns.push_back(PatternOf(kind, i));
  return patterns;
}

int Match(const std::string& kind, int pattern_count, int files) {
  std::vector<std::string> paths;
  for (int i = 0; i < files; ++i) paths.push_back(PathOf(i));
  const auto start = Clock::now();
  auto matcher = stowbay::buildfront::PatternMatcher::New(Patterns(kind, pattern_count));
  if (!matcher) {
    std::cerr << matcher.error().message << "\n";
    return 1;
  }
  const double compiled = Since(start);
  int excluded = 0;
  for (const std::string& path : paths) excluded += matcher->MatchesOrParentMatches(path) ? 1 : 0;
  std::printf("%.3f s (compile %.3f s), %d of %d paths excluded\n", Since(start), compiled, excluded, files);
  return 0;
}

int Prepare(const char* dir) {
  const auto start = Clock::now();
  auto prepared = stowbay::buildfront::PrepareContext(dir, "");
  if (!prepared) {
    std::cerr << prepared.error().message << "\n";
    return 1;
  }
  std::printf("%.3f s, %zu entries sent\n", Since(start), prepared->entries.size());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 4 && args[0] == "match") return Match(args[1], std::atoi(args[2].c_str()), std::atoi(args[3].c_str()));
  if (args.size() == 2 && args[0] == "prepare") return Prepare(argv[2]);
  std::cerr << "usage: bench_ignore match KIND PATTERNS FILES | bench_ignore prepare DIR\n";
  return 2;
}
