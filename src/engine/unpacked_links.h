#pragma once

// The symbolic links an unpacking has made below its folder, and where a
// path below the folder really leads once those links are followed. A link
// is judged by where it leads, not by its text alone: "r -> ../.." can be
// the folder itself, and then "x -> r/../etc" leads out of it.

#include <map>
#include <string>
#include <string_view>

namespace stowbay::engine {

// How a path below the folder ends up.
enum class LinkJudgement {
  kInside,     // below the folder (or the folder itself) at every step
  kOutside,    // absolute, or a step leads out of the folder
  kTooDeep,    // more links in a row than a system follows
};

// Most links in a row a path may pass through, as the Linux kernel allows.
inline constexpr int kMaxLinksInARow = 40;

class UnpackedLinks {
 public:
  // Record the link `name` (relative to the folder, names joined by "/",
  // none of them "." or "..") to `target`, replacing an earlier record.
  void Add(const std::string& name, std::string target);

  // Forget the link `name`; return whether there was one.
  bool Remove(const std::string& name);

  bool Contains(const std::string& name) const { return links_.count(name) != 0; }

  // Judge where a link at `name` with `target` leads: relative to the
  // folder that holds `name`, following the links recorded so far (names
  // that are no recorded link count as folders). Names are separated by "/"
  // and by the platform's separator. `resolved`, when given and the path
  // stays inside, receives the names it leads to.
  LinkJudgement Judge(std::string_view name, std::string_view target, std::string* resolved = nullptr) const;

  // Return the first recorded link, in name order, that no longer stays
  // inside, and its judgement; an empty name when every link stays inside.
  std::pair<std::string, LinkJudgement> FirstLeadingAstray() const;

  // Return the target recorded for `name`; empty when there is none.
  const std::string& Target(const std::string& name) const;

 private:
  std::map<std::string, std::string, std::less<>> links_;
};

}  // namespace stowbay::engine
