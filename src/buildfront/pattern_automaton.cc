/*
 * Matches a path against many patterns in one pass. Adding a pattern threads its steps into a tree
 * in which equal beginnings share nodes. Matching follows the set of all nodes reachable so far,
 * and each distinct set becomes a numbered state whose transitions are computed on first use and
 * then remembered. The remembered states are bounded by a budget and are thrown away together when
 * it is exceeded or a pattern is added; the tree stays. Matching therefore writes to the object
 * too, and a state number holds only until the next drop.
 */
#include "buildfront/pattern_automaton.h"

#include <algorithm>
#include <limits>
#include <string>
#include <utility>

#include "base/utf8.h"

namespace stowbay::buildfront {
namespace {

// Ends a child list; node 0 is the root, so 0 cannot serve for that.
constexpr uint32_t kNone = std::numeric_limits<uint32_t>::max();
// A path is read as symbols: its runes, and for a byte that is not UTF-8,
// kInvalidByte plus the byte.
constexpr uint32_t kInvalidByte = 0x110000;
// Marks a transition not computed yet. State numbers start at 0, so the two cannot be confused.
constexpr int32_t kUnknown = -1;
// A node with more children than this finds them through a hash table.
constexpr uint16_t kWide = 8;

using Kind = PatternStep::Kind;
// Node kinds besides the step kinds.
constexpr uint8_t kRoot = 100;
// Scans the ".*" of a "(.*/)?" up to a "/".
constexpr uint8_t kScan = 101;

constexpr uint8_t KindCode(Kind kind) { return static_cast<uint8_t>(kind); }

// Whether a node of this kind is entered without reading a symbol, which decides which of its
// parent's two child lists holds it.
constexpr bool Empty(uint8_t kind) {
  return kind == KindCode(Kind::kNoSlashRun) || kind == KindCode(Kind::kLineRun) ||
         kind == KindCode(Kind::kAnyRun) || kind == KindCode(Kind::kDirs);
}

// The value has the low 24 bits to itself and must stay below 2^24, or it would run into the kind.
// Runes end at 0x10FFFF and fit.
uint64_t ChildKey(uint32_t parent, uint8_t kind, uint32_t value) {
  return (uint64_t{parent} << 32) | (uint64_t{kind} << 24) | value;
}

}  // namespace

struct PatternAutomaton::Node {
  // Children reached by reading one rune.
  uint32_t first_child = kNone;
  // Children entered without reading anything: the runs and "(.*/)?".
  uint32_t first_empty_child = kNone;
  // Links the node within whichever of its parent's two lists it belongs to.
  uint32_t next_sibling = kNone;
  // The rune, the class, for kDirs its scanning node, for a scanning node the
  // node after the "/".
  uint32_t value = 0;
  // The highest index of the patterns ending here.
  int32_t accept = -1;
  uint8_t kind = kRoot;
  // Once set, each child is in the hash table as well as in its list; matching still walks the
  // lists.
  bool wide = false;
  // Counted only until the node turns wide, so it stops at 9.
  uint16_t children = 0;
};

// Node 0, the root, exists from the start, and every pattern begins there.
PatternAutomaton::PatternAutomaton(size_t state_budget) : state_budget_(state_budget) { nodes_.emplace_back(); }
PatternAutomaton::~PatternAutomaton() = default;
PatternAutomaton::PatternAutomaton(PatternAutomaton&&) noexcept = default;
PatternAutomaton& PatternAutomaton::operator=(PatternAutomaton&&) noexcept = default;

// Remembered states describe the old tree, and the width of their rows depends on the character
// classes, so both are reset before the tree changes. Two patterns with the same steps end in one
// node, which keeps the higher index.
void PatternAutomaton::Add(const StepSequence& steps, int index) {
  DropStates();
  ascii_classes_ = 0;
  uint32_t node = 0;
  for (const PatternStep& step : steps) node = Child(node, step);
  nodes_[node].accept = std::max(nodes_[node].accept, static_cast<int32_t>(index));
}

// Returns an index, which stays good while `nodes_` grows, where a reference might not.
uint32_t PatternAutomaton::NewNode(uint8_t kind, uint32_t value) {
  nodes_.emplace_back();
  nodes_.back().kind = kind;
  nodes_.back().value = value;
  return static_cast<uint32_t>(nodes_.size() - 1);
}

// Classes with the same ranges in the same order and the same negation get one number, so that
// patterns using them can share tree nodes. The key is the raw bytes of the bounds after a mark
// for negation.
uint32_t PatternAutomaton::ClassId(const PatternStep& step) {
  std::string key(1, step.negated ? '^' : '[');
  for (const auto& [low, high] : step.ranges) {
    key.append(reinterpret_cast<const char*>(&low), sizeof low);
    key.append(reinterpret_cast<const char*>(&high), sizeof high);
  }
  auto [it, added] = class_ids_.emplace(std::move(key), static_cast<uint32_t>(classes_.size()));
  if (added) {
    classes_.push_back(step.ranges);
    class_negated_.push_back(step.negated);
  }
  return it->second;
}

// Finds the child of `parent` for this step or adds it, so patterns with a common beginning share
// its nodes.
uint32_t PatternAutomaton::Child(uint32_t parent, const PatternStep& step) {
  const uint8_t kind = KindCode(step.kind);
  uint32_t value = 0;
  if (step.kind == Kind::kRune || step.kind == Kind::kExactRune) value = static_cast<uint32_t>(step.rune);
  if (step.kind == Kind::kClass) value = ClassId(step);
  const bool empty = Empty(kind);
  if (nodes_[parent].wide) {
    auto it = wide_children_.find(ChildKey(parent, kind, value));
    if (it != wide_children_.end()) return it->second;
  } else {
    uint32_t c = empty ? nodes_[parent].first_empty_child : nodes_[parent].first_child;
    for (; c != kNone; c = nodes_[c].next_sibling) {
      // A kDirs node's value is its scanning node, not part of the step.
      if (nodes_[c].kind == kind && (kind == KindCode(Kind::kDirs) || nodes_[c].value == value)) return c;
    }
  }
  const uint32_t child = NewNode(kind, value);
  if (step.kind == Kind::kDirs) {
    const uint32_t scan = NewNode(kScan, child);
    nodes_[child].value = scan;
    // The lookup above uses 0 for this kind, so the table key must too.
    value = 0;
  }
  // Taken only after the new nodes exist, because adding them may move the others.
  uint32_t& head = empty ? nodes_[parent].first_empty_child : nodes_[parent].first_child;
  nodes_[child].next_sibling = head;
  head = child;
  Node& node = nodes_[parent];
  if (node.wide) {
    wide_children_.emplace(ChildKey(parent, kind, value), child);
  } else if (++node.children > kWide) {
    // The ninth child switches the node over, and all children so far, the new one included, enter
    // the table.
    node.wide = true;
    for (uint32_t list : {node.first_child, node.first_empty_child}) {
      for (uint32_t c = list; c != kNone; c = nodes_[c].next_sibling) {
        const uint8_t k = nodes_[c].kind;
        wide_children_.emplace(ChildKey(parent, k, k == KindCode(Kind::kDirs) ? 0 : nodes_[c].value), c);
      }
    }
  }
  return child;
}

bool PatternAutomaton::Takes(const Node& node, uint32_t symbol) const {
  switch (static_cast<Kind>(node.kind)) {
    case Kind::kRune:
      // A pattern rune equal to the replacement rune also takes any byte that is not UTF-8,
      // whereas an exact rune takes nothing but itself.
      return symbol == node.value || (node.value == base::kRuneError && symbol >= kInvalidByte);
    case Kind::kExactRune:
      return symbol == node.value;
    case Kind::kAnyButSlash:
      return symbol != '/';
    case Kind::kClass: {
      // Classes see a byte that is not UTF-8 as the replacement rune, so a negated class usually
      // takes it.
      const char32_t rune = symbol >= kInvalidByte ? base::kRuneError : static_cast<char32_t>(symbol);
      bool in = false;
      for (const auto& [low, high] : classes_[node.value]) in = in || (rune >= low && rune <= high);
      return in != class_negated_[node.value];
    }
    // The runs and the scanning node read symbols while staying in place, which Next handles
    // itself.
    default:
      return false;
  }
}

// Adds `node` and everything reachable from it without reading. Nodes already marked in this
// generation are skipped, so several calls build one set without duplicates, provided
// NewGeneration was called before the first.
void PatternAutomaton::AddClosure(uint32_t node, std::vector<uint32_t>& out) {
  stack_.push_back(node);
  while (!stack_.empty()) {
    const uint32_t n = stack_.back();
    stack_.pop_back();
    if (seen_[n] == generation_) continue;
    seen_[n] = generation_;
    out.push_back(n);
    if (nodes_[n].kind == KindCode(Kind::kDirs)) stack_.push_back(nodes_[n].value);
    for (uint32_t c = nodes_[n].first_empty_child; c != kNone; c = nodes_[c].next_sibling) stack_.push_back(c);
  }
}

// States refer to each other by number, so they can only go all at once. The count of drops lets
// Next notice that it happened during its own call.
void PatternAutomaton::DropStates() {
  states_.clear();
  state_nodes_.clear();
  ascii_next_.clear();
  wide_next_.clear();
  std::fill(slots_.begin(), slots_.end(), -1);
  state_bytes_ = 0;
  start_ = -1;
  ++drops_;
}

// Raising the number clears all marks without touching them. When it wraps to 0, old marks could
// look current, so they are wiped and counting resumes at 1, since 0 means never marked.
void PatternAutomaton::NewGeneration() {
  seen_.resize(nodes_.size());
  if (++generation_ == 0) {
    std::fill(seen_.begin(), seen_.end(), 0);
    generation_ = 1;
  }
}

// Groups the ASCII characters that every node treats alike, so a state's row needs one entry per
// group instead of 128. With no runes or classes in the tree, "/" and the line feed alone give
// five groups: 0-9, 10, 11-46, 47 and 48-127.
void PatternAutomaton::ComputeAsciiClasses() {
  // A class begins at every character where some node's answer may change.
  std::array<bool, 129> begins{};
  // A range opens a group at its first character and another just past its last. The extra entry
  // 128 receives the mark for a range ending at 127.
  auto split = [&begins](uint32_t low, uint32_t high) {
    if (low < 128) begins[low] = true;
    if (high < 128) begins[high + 1] = true;
  };
  // The runs and the scanning node treat these two specially, so they need groups of their own
  // even if no pattern names them.
  split('/', '/');
  split('\n', '\n');
  for (const Node& node : nodes_) {
    if (node.kind == KindCode(Kind::kRune) || node.kind == KindCode(Kind::kExactRune)) split(node.value, node.value);
  }
  for (const auto& ranges : classes_) {
    for (const auto& [low, high] : ranges) split(low, high);
  }
  uint8_t id = 0;
  for (size_t c = 0; c < 128; ++c) {
    if (c > 0 && begins[c]) ++id;
    ascii_class_[c] = id;
  }
  ascii_classes_ = uint32_t{id} + 1;
}

namespace {

// The result depends on order, so a set must be sorted before it is hashed or compared.
uint64_t HashNodes(const uint32_t* nodes, size_t size) {
  uint64_t hash = 0x9E3779B97F4A7C15u ^ size;
  for (size_t i = 0; i < size; ++i) hash = (hash ^ nodes[i]) * 0xFF51AFD7ED558CCDu;
  return hash ^ (hash >> 29);
}

}  // namespace

// Returns the number of the state for this sorted set, adding it if new. Adding may drop all other
// states, after which numbers obtained earlier are void.
int32_t PatternAutomaton::Intern(const std::vector<uint32_t>& nodes) {
  if (slots_.empty()) slots_.assign(1024, -1);
  const uint64_t hash = HashNodes(nodes.data(), nodes.size());
  auto find = [&]() -> size_t {
    const size_t mask = slots_.size() - 1;
    // Probing ends because the table is kept at most half full, so a free slot exists.
    for (size_t i = hash & mask;; i = (i + 1) & mask) {
      const int32_t id = slots_[i];
      if (id == -1) return i;
      const State& state = states_[static_cast<size_t>(id)];
      if (state.size == nodes.size() &&
          std::equal(nodes.begin(), nodes.end(), state_nodes_.begin() + state.begin)) {
        return i;
      }
    }
  };
  size_t slot = find();
  if (slots_[slot] != -1) return slots_[slot];

  const size_t cost = sizeof(State) + (nodes.size() + ascii_classes_ + 2) * sizeof(int32_t);
  // Dropping also empties the slots, hence the second search. A state larger than the whole budget
  // is still added, so matching can go on.
  if (state_bytes_ + cost > state_budget_) {
    DropStates();
    slot = find();
  }
  state_bytes_ += cost;
  State state{static_cast<uint32_t>(state_nodes_.size()), static_cast<uint32_t>(nodes.size()), -1};
  for (uint32_t n : nodes) state.accept = std::max(state.accept, nodes_[n].accept);
  state_nodes_.insert(state_nodes_.end(), nodes.begin(), nodes.end());
  // Each state owns one row, found by its number times the row width, so rows and states must grow
  // in step.
  ascii_next_.resize(ascii_next_.size() + ascii_classes_, kUnknown);
  const auto id = static_cast<int32_t>(states_.size());
  states_.push_back(state);
  slots_[slot] = id;
  // With 1024 slots, the 513th state doubles the table. Each state is placed anew, because its
  // slot depends on the table size.
  if (states_.size() * 2 > slots_.size()) {
    std::vector<int32_t> old = std::exchange(slots_, std::vector<int32_t>(slots_.size() * 2, -1));
    const size_t mask = slots_.size() - 1;
    for (int32_t moved : old) {
      if (moved == -1) continue;
      const State& s = states_[static_cast<size_t>(moved)];
      size_t i = HashNodes(state_nodes_.data() + s.begin, s.size) & mask;
      while (slots_[i] != -1) i = (i + 1) & mask;
      slots_[i] = moved;
    }
  }
  return id;
}

int32_t PatternAutomaton::Start() {
  if (start_ != -1) return start_;
  // Has to come before Intern, which sizes the new row by the number of groups.
  if (ascii_classes_ == 0) ComputeAsciiClasses();
  NewGeneration();
  scratch_.clear();
  AddClosure(0, scratch_);
  std::sort(scratch_.begin(), scratch_.end());
  const int32_t start = Intern(scratch_);
  // Set after interning, since a drop in there resets `start_`.
  start_ = start;
  return start;
}

// Returns the state after reading `symbol`, from the remembered transitions if possible. ASCII
// symbols use the state's row, others a hash table keyed by state and symbol.
int32_t PatternAutomaton::Next(int32_t state, uint32_t symbol) {
  const size_t row = static_cast<size_t>(state) * ascii_classes_;
  if (symbol < 128) {
    const int32_t known = ascii_next_[row + ascii_class_[symbol]];
    if (known != kUnknown) return known;
  } else if (auto it = wide_next_.find((uint64_t{static_cast<uint32_t>(state)} << 32) | symbol);
             it != wide_next_.end()) {
    return it->second;
  }
  NewGeneration();
  scratch_.clear();
  const State from = states_[static_cast<size_t>(state)];
  for (uint32_t i = 0; i < from.size; ++i) {
    const uint32_t n = state_nodes_[from.begin + i];
    const Node& node = nodes_[n];
    switch (node.kind) {
      case KindCode(Kind::kNoSlashRun):
        if (symbol != '/') AddClosure(n, scratch_);
        break;
      case KindCode(Kind::kLineRun):
      case kScan:
        if (symbol != '\n') AddClosure(n, scratch_);
        break;
      case KindCode(Kind::kAnyRun):
        AddClosure(n, scratch_);
        break;
      default:
        break;
    }
    if (node.kind == kScan && symbol == '/') AddClosure(node.value, scratch_);
    for (uint32_t c = node.first_child; c != kNone; c = nodes_[c].next_sibling) {
      if (Takes(nodes_[c], symbol)) AddClosure(c, scratch_);
    }
  }
  std::sort(scratch_.begin(), scratch_.end());
  const uint64_t drops = drops_;
  const int32_t next = Intern(scratch_);
  // Interning may have dropped every state, `state` among them.
  if (drops_ == drops) {
    if (symbol < 128) {
      ascii_next_[row + ascii_class_[symbol]] = next;
    } else {
      wide_next_.emplace((uint64_t{static_cast<uint32_t>(state)} << 32) | symbol, next);
    }
  }
  return next;
}

// Returns the highest index among the patterns that match the path or one of its parent folders,
// or -1. With pattern "a" at index 0, "a/b" gives 0: the state before the "/" accepts, and the
// empty state after it ends the loop.
int PatternAutomaton::Match(std::string_view path) {
  if (nodes_.size() == 1) return -1;
  int best = -1;
  int32_t state = Start();
  for (size_t i = 0; i < path.size();) {
    const auto byte = static_cast<unsigned char>(path[i]);
    uint32_t symbol = byte;
    if (byte < 0x80) {
      ++i;
    } else {
      const base::DecodedRune d = base::DecodeRune(path.substr(i));
      // A replacement rune really present in the path decodes with more than one byte, so size 1
      // marks a byte that is not UTF-8; 0xFF becomes 0x1100FF.
      symbol = d.rune == base::kRuneError && d.size == 1 ? kInvalidByte + byte : static_cast<uint32_t>(d.rune);
      i += d.size;
    }
    // Before the "/", what was read names a parent folder.
    if (symbol == '/') best = std::max(best, static_cast<int>(states_[static_cast<size_t>(state)].accept));
    state = Next(state, symbol);
    // From an empty set nothing more can be reached, so the rest of the path cannot change the
    // answer.
    if (states_[static_cast<size_t>(state)].size == 0) return best;
  }
  return std::max(best, static_cast<int>(states_[static_cast<size_t>(state)].accept));
}

}  // namespace stowbay::buildfront
