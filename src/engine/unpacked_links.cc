/*
 * Walks a link's target name by name over the recorded links, on text alone and without looking at
 * the disk. Add, Remove and Target work on the map links_; Judge reads it and puts the target of
 * each link it follows in front of the names still to visit. FirstLeadingAstray runs Judge again
 * over the records, because a new record can change where an older one leads.
 */
#include "engine/unpacked_links.h"

#include <deque>
#include <vector>

#include "platform/files.h"

namespace stowbay::engine {
namespace {

bool IsSeparator(char c) { return c == '/' || c == platform::kPathSeparator; }

// Put the names of `path` in front of `pending`, in order.
void PushFront(std::deque<std::string_view>& pending, std::string_view path) {
  std::vector<std::string_view> names;
  size_t start = 0;
  for (size_t at = 0; at <= path.size(); ++at) {
    if (at == path.size() || IsSeparator(path[at])) {
      if (at > start) names.push_back(path.substr(start, at - start));
      start = at + 1;
    }
  }
  pending.insert(pending.begin(), names.begin(), names.end());
}

}  // namespace

void UnpackedLinks::Add(const std::string& name, std::string target) { links_[name] = std::move(target); }

bool UnpackedLinks::Remove(const std::string& name) { return links_.erase(name) != 0; }

const std::string& UnpackedLinks::Target(const std::string& name) const {
  // Static, so that the reference returned for a missing name stays valid.
  static const std::string kNone;
  auto found = links_.find(name);
  return found == links_.end() ? kNone : found->second;
}

LinkJudgement UnpackedLinks::Judge(std::string_view name, std::string_view target, std::string* resolved) const {
  // Where the walk is, as names joined by "/", with the length before each
  // name so that ".." can take it off again.
  std::string at;
  std::vector<size_t> lengths;
  std::deque<std::string_view> pending;
  PushFront(pending, name);
  // Start in the folder holding the link.
  if (!pending.empty()) pending.pop_back();
  for (std::string_view folder : pending) {
    lengths.push_back(at.size());
    if (!at.empty()) at += '/';
    at.append(folder);
  }
  pending.clear();
  if (target.empty() || IsSeparator(target.front())) return LinkJudgement::kOutside;
  PushFront(pending, target);
  int links = 0;
  while (!pending.empty()) {
    const std::string_view next = pending.front();
    pending.pop_front();
    if (next == ".") continue;
    if (next == "..") {
      // The walk is at the folder itself, so this step leaves it, even if later names would come
      // back in.
      if (lengths.empty()) return LinkJudgement::kOutside;
      at.resize(lengths.back());
      lengths.pop_back();
      continue;
    }
    lengths.push_back(at.size());
    if (!at.empty()) at += '/';
    at.append(next);
    auto link = links_.find(at);
    if (link == links_.end()) continue;
    // Counts the links of the whole walk and is never reset, which ends a loop such as a -> b -> a
    // at the 41st link.
    if (++links > kMaxLinksInARow) return LinkJudgement::kTooDeep;
    const std::string& link_target = link->second;
    if (link_target.empty() || IsSeparator(link_target.front())) return LinkJudgement::kOutside;
    // The link's target is read from the folder that holds it.
    at.resize(lengths.back());
    lengths.pop_back();
    PushFront(pending, link_target);
  }
  if (resolved) *resolved = at;
  return LinkJudgement::kInside;
}

std::pair<std::string, LinkJudgement> UnpackedLinks::FirstLeadingAstray() const {
  for (const auto& [name, target] : links_) {
    const LinkJudgement judgement = Judge(name, target);
    if (judgement != LinkJudgement::kInside) return {name, judgement};
  }
  // The value-initialized judgement is kInside, the enum's first value.
  return {};
}

}  // namespace stowbay::engine
