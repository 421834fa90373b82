#pragma once

// A matcher of many path patterns at once: the patterns become one tree of
// matching steps (patterns that begin alike share their first steps), and a
// path is read rune by rune through states built from that tree when first
// needed and kept for later paths. The work per path grows with its length,
// not with the number or the size of the patterns, and nothing recurses.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace stowbay::buildfront {

// One step of a pattern, read as the engine's regular expression reads it.
struct PatternStep {
  enum class Kind : uint8_t {
    kRune,         // the rune `rune`; U+FFFD also takes a byte that is not UTF-8
    kExactRune,    // the rune `rune` and nothing else (byte-wise comparison)
    kAnyButSlash,  // "[^/]": one rune but "/"
    kClass,        // "[...]": one rune in `ranges`, or not in them when `negated`
    kNoSlashRun,   // "[^/]*": any run of runes but "/"
    kLineRun,      // ".*": any run of runes but a line feed
    kAnyRun,       // any run of anything
    kDirs,         // "(.*/)?": nothing, or a run of runes but a line feed that ends in "/"
  };
  Kind kind = Kind::kRune;
  char32_t rune = 0;
  bool negated = false;
  std::vector<std::pair<char32_t, char32_t>> ranges;

  bool operator==(const PatternStep&) const = default;
};
using StepSequence = std::vector<PatternStep>;

class PatternAutomaton {
 public:
  // States kept for later paths take at most about `state_budget` bytes;
  // past it they are dropped and built again as paths need them.
  explicit PatternAutomaton(size_t state_budget = size_t{32} << 20);
  ~PatternAutomaton();
  PatternAutomaton(PatternAutomaton&&) noexcept;
  PatternAutomaton& operator=(PatternAutomaton&&) noexcept;

  // Let pattern `index` (0 or more) match the texts that `steps` spell.
  void Add(const StepSequence& steps, int index);
  // Return the highest index of the patterns that match `path` itself or
  // one of its parents (the parts of `path` before each "/"), or -1.
  // Not for use from two threads at once: the states read are kept.
  int Match(std::string_view path);

 private:
  struct Node;
  struct State {
    // Where its nodes (sorted) lie in `state_nodes_`, and how many.
    uint32_t begin;
    uint32_t size;
    // The highest index of the patterns ending at one of them.
    int32_t accept;
  };

  uint32_t NewNode(uint8_t kind, uint32_t value);
  uint32_t Child(uint32_t parent, const PatternStep& step);
  uint32_t ClassId(const PatternStep& step);
  bool Takes(const Node& node, uint32_t symbol) const;
  void AddClosure(uint32_t node, std::vector<uint32_t>& out);
  void NewGeneration();
  void ComputeAsciiClasses();
  int32_t Intern(const std::vector<uint32_t>& nodes);
  int32_t Start();
  int32_t Next(int32_t state, uint32_t symbol);
  void DropStates();

  std::vector<Node> nodes_;
  // Children of the nodes with many, by (parent, kind, value).
  std::unordered_map<uint64_t, uint32_t> wide_children_;
  std::vector<std::vector<std::pair<char32_t, char32_t>>> classes_;
  std::vector<bool> class_negated_;
  std::unordered_map<std::string, uint32_t> class_ids_;
  // ASCII characters that no node tells apart share a class and the states'
  // transitions on it.
  std::array<uint8_t, 128> ascii_class_{};
  uint32_t ascii_classes_ = 0;

  size_t state_budget_;
  size_t state_bytes_ = 0;
  std::vector<State> states_;
  std::vector<uint32_t> state_nodes_;
  // The states' transitions on each ASCII class, a row of `ascii_classes_`
  // per state; -1 where not known yet.
  std::vector<int32_t> ascii_next_;
  // On other runes and bytes that are not UTF-8, by (state, symbol).
  std::unordered_map<uint64_t, int32_t> wide_next_;
  // A hash table of the states by their nodes: state numbers, -1 for none.
  std::vector<int32_t> slots_;
  int32_t start_ = -1;
  // How often the states were dropped.
  uint64_t drops_ = 0;
  std::vector<uint32_t> seen_;
  uint32_t generation_ = 0;
  std::vector<uint32_t> stack_;
  std::vector<uint32_t> scratch_;
};

}  // namespace stowbay::buildfront
