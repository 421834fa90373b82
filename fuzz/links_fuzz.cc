// libFuzzer target for the link checks of the archive import: builds a tree
// of folders, files and symbolic links from the input below a scratch
// folder, then checks, with the kernel's own resolution (openat2 with
// RESOLVE_BENEATH) as the judge where it is offered:
//   - a link that UnpackedLinks judges to stay inside never leads out;
//   - ResolveBeneath (a walk name by name) and ReadFileBeneath (the kernel)
//     agree on every path, and a resolved path holds no link;
//   - RemoveTree removes the tree and nothing it links to.
// Any crash or abort is a bug.
//
// Input: lines "d NAME" (folder), "f NAME" (file), "l NAME TARGET" (link),
// "q PATH" (a path to resolve). Names are made of [A-Za-z0-9._-] parts.

#include <errno.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/unpacked_links.h"
#include "platform/files.h"
#include "platform/tree_cleanup.h"

namespace {

using stowbay::engine::LinkJudgement;
using stowbay::engine::UnpackedLinks;
namespace platform = stowbay::platform;

// A scratch folder holding "outside/secret" beside the trees, so that a
// link that leads out finds something there.
const std::string& Scratch() {
  static const std::string scratch = [] {
    std::string pattern = (access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp") + std::string("/sb-links-XXXXXX");
    if (mkdtemp(pattern.data()) == nullptr) abort();
    mkdir((pattern + "/outside").c_str(), 0700);
    const int fd = open((pattern + "/outside/secret").c_str(), O_WRONLY | O_CREAT, 0600);
    if (fd < 0) abort();
    close(fd);
    return pattern;
  }();
  return scratch;
}

// The parts of `name` when every one is a plain name; none otherwise.
std::vector<std::string> Parts(std::string_view name) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (size_t at = 0; at <= name.size(); ++at) {
    if (at < name.size() && name[at] != '/') {
      const char c = name[at];
      const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                         c == '_' || c == '-';
      if (!plain) return {};
      continue;
    }
    if (at > start) {
      std::string part(name.substr(start, at - start));
      if (part == "." || part == ".." || part.size() > 32) return {};
      parts.push_back(std::move(part));
    }
    start = at + 1;
  }
  if (parts.size() > 8) return {};
  return parts;
}

// Open the folder that holds the last part, making the missing ones; -1
// when a part on the way is no folder (a link, a file).
int OpenParent(int root_fd, const std::vector<std::string>& parts) {
  int fd = dup(root_fd);
  for (size_t i = 0; i + 1 < parts.size() && fd >= 0; ++i) {
    mkdirat(fd, parts[i].c_str(), 0700);
    const int next = openat(fd, parts[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
    close(fd);
    fd = next;
  }
  return fd;
}

std::string Join(const std::vector<std::string>& parts) {
  std::string joined;
  for (const std::string& part : parts) joined += (joined.empty() ? "" : "/") + part;
  return joined;
}

// The kernel's resolution below `root_fd`: 0, or the errno; ENOSYS where
// the kernel has none.
int KernelResolves(int root_fd, const std::string& path) {
  struct open_how how {};
  how.flags = O_PATH | O_CLOEXEC;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
  const long fd = syscall(SYS_openat2, root_fd, path.c_str(), &how, sizeof how);
  if (fd < 0) return errno;
  close(static_cast<int>(fd));
  return 0;
}

void Check(bool condition) {
  if (!condition) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string root = Scratch() + "/root";
  if (mkdir(root.c_str(), 0700) != 0) abort();
  const int root_fd = open(root.c_str(), O_RDONLY | O_DIRECTORY);
  Check(root_fd >= 0);

  UnpackedLinks links;
  std::vector<std::pair<std::string, std::string>> made_links;
  std::vector<std::string> queries;
  std::string_view input(reinterpret_cast<const char*>(data), size);
  while (!input.empty()) {
    const size_t end = input.find('\n');
    std::string_view line = input.substr(0, end);
    input.remove_prefix(end == std::string_view::npos ? input.size() : end + 1);
    if (line.size() < 3 || line[1] != ' ') continue;
    const char kind = line[0];
    line.remove_prefix(2);
    if (kind == 'q') {
      queries.emplace_back(line);
      continue;
    }
    std::string_view target;
    if (kind == 'l') {
      const size_t space = line.find(' ');
      if (space == std::string_view::npos) continue;
      target = line.substr(space + 1);
      line = line.substr(0, space);
    }
    const std::vector<std::string> parts = Parts(line);
    if (parts.empty()) continue;
    const int parent = OpenParent(root_fd, parts);
    if (parent < 0) continue;
    const char* last = parts.back().c_str();
    if (kind == 'd') {
      mkdirat(parent, last, 0700);
    } else if (kind == 'f') {
      const int fd = openat(parent, last, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
      if (fd >= 0) close(fd);
    } else if (kind == 'l' && !target.empty() && target.size() < 256 &&
               target.find('\0') == std::string_view::npos) {
      const std::string link_target(target);
      if (symlinkat(link_target.c_str(), parent, last) == 0) {
        links.Add(Join(parts), link_target);
        made_links.emplace_back(Join(parts), link_target);
      }
    }
    close(parent);
  }

  // A link judged to stay inside never leads out, by the kernel's account.
  const bool kernel = KernelResolves(root_fd, ".") != ENOSYS;
  bool all_inside = true;
  for (const auto& [name, target] : made_links) {
    const LinkJudgement judgement = links.Judge(name, target);
    all_inside = all_inside && judgement == LinkJudgement::kInside;
    if (kernel && judgement == LinkJudgement::kInside) Check(KernelResolves(root_fd, name) != EXDEV);
    queries.push_back(name);
  }
  Check(links.FirstLeadingAstray().first.empty() == all_inside);

  // The walk and the kernel agree, and a resolved path is free of links.
  for (const std::string& query : queries) {
    platform::FileErrorKind walked_kind = platform::FileErrorKind::kNone;
    platform::FileErrorKind opened_kind = platform::FileErrorKind::kNone;
    auto walked = platform::ResolveBeneath(root, query, &walked_kind);
    auto opened = platform::ReadFileBeneath(root, query, &opened_kind, 1 << 16);
    Check(walked.has_value() == opened.has_value());
    if (!walked) {
      Check((walked_kind == platform::FileErrorKind::kOutside) == (opened_kind == platform::FileErrorKind::kOutside));
      continue;
    }
    Check(walked->rfind(root + "/", 0) == 0);
    const std::string relative = walked->substr(root.size() + 1);
    for (size_t slash = 0; slash != std::string::npos;) {
      slash = relative.find('/', slash + 1);
      const std::string prefix = relative.substr(0, slash);
      struct stat info;
      Check(fstatat(root_fd, prefix.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISLNK(info.st_mode));
      Check(prefix != ".." && prefix.find("/../") == std::string::npos);
    }
  }
  close(root_fd);

  // The removal takes the tree and nothing outside it.
  Check(platform::RemoveTree(root).has_value());
  Check(access(root.c_str(), F_OK) != 0);
  Check(access((Scratch() + "/outside/secret").c_str(), F_OK) == 0);
  return 0;
}
