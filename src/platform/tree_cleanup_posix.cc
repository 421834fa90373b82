#include "platform/tree_cleanup.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <memory>
#include <system_error>
#include <utility>

#include "platform/signal_chain_posix.h"

namespace stowbay::platform {
namespace {

constexpr size_t kWatchedPathMax = 4096;
char g_watched_path[kWatchedPathMax];
std::atomic<bool> g_watch_used{false};
std::atomic<bool> g_watch_armed{false};

// The signals that remove the tree.
constexpr const auto& kWatchedSignals = kEndingSignals;
struct sigaction g_previous[std::size(kWatchedSignals)];

// How deep a tree can be: a path of at most kWatchedPathMax bytes holds at
// most half as many names. A folder nested deeper (made through relative
// paths) is left in place.
constexpr int kMaxLevels = static_cast<int>(kWatchedPathMax / 2) + 1;

// What the walk remembers of one folder on the way down.
struct Level {
  long long resume;  // where to read on once back from a subfolder
  dev_t device;      // which folder it is, to check the way back up
  ino_t inode;
  bool removed;      // whether this pass through the folder removed anything
  bool stuck;        // whether something in it could not be removed
};

// The walk's state: kept out of the stack, which in a signal handler may be
// small, and static for the handler, which must not allocate.
struct Walk {
  Level levels[kMaxLevels];
  Level above;  // the folder the tree hangs in (device and inode only)
  alignas(8) char entries[8192];
  int error;  // the first failure, for the message
};

Walk g_handler_walk;

// Read the next entries of the folder `fd` into `buffer`; 0 at the end,
// negative on failure or where the system offers no such call.
long ReadEntries(int fd, char* buffer, size_t size) {
#ifdef SYS_getdents64
  return ::syscall(SYS_getdents64, fd, buffer, size);
#else
  (void)fd;
  (void)buffer;
  (void)size;
  errno = ENOSYS;
  return -1;
#endif
}

bool IsDotOrDotDot(const char* name) {
  return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

// Remove `name` in `fd` when it is a file, a link or an empty folder: 1 when
// it is gone, 0 when it is a folder with something in it, -1 when it cannot
// be removed.
int RemoveEntry(int fd, const char* name, Walk& walk) {
  if (::unlinkat(fd, name, 0) == 0 || errno == ENOENT) return 1;
  // Linux refuses folders with EISDIR, other systems with EPERM.
  if (errno == EISDIR || errno == EPERM) {
    if (::unlinkat(fd, name, AT_REMOVEDIR) == 0 || errno == ENOENT) return 1;
    if (errno == ENOTEMPTY || errno == EEXIST) return 0;
  }
  if (walk.error == 0) walk.error = errno;
  return -1;
}

void Fail(Walk& walk, int error) {
  if (walk.error == 0) walk.error = error;
}

// Whether the folder `info` is one the walk at `depth` is in already, or the
// one the tree hangs in: a "." or ".." taken for a name, or a mount of a
// folder above inside the tree. Going down into it would never end, or
// remove what lies outside the tree.
bool OnTheWay(const Walk& walk, int depth, const struct stat& info) {
  if (info.st_dev == walk.above.device && info.st_ino == walk.above.inode) return true;
  for (int i = 0; i <= depth; ++i) {
    if (info.st_dev == walk.levels[i].device && info.st_ino == walk.levels[i].inode) return true;
  }
  return false;
}

// Remove `name` in the folder `parent_fd` with everything below it, without
// following symbolic links, and return whether it is gone. Only
// async-signal-safe calls, no memory allocation and no recursion: the walk
// goes down into one folder at a time and back up through "..", checking
// that it arrives where it came from, and holds two descriptors at most.
// A folder is read until a whole pass through it removes nothing, so that
// entries a removal made the reading skip are found too. What cannot be
// removed stays, and the walk goes on with the rest; every pass but the last
// removes something, so the walk ends.
bool RemoveTreeAt(int parent_fd, const char* name, Walk& walk) {
  walk.error = 0;
  if (const int removed = RemoveEntry(parent_fd, name, walk); removed != 0) return removed > 0;
  int fd = ::openat(parent_fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  struct stat info;
  if (fd < 0 || ::fstat(fd, &info) != 0) {
    Fail(walk, errno);
    if (fd >= 0) ::close(fd);
    return false;
  }
  int depth = 0;
  walk.levels[0] = {0, info.st_dev, info.st_ino, false, false};
  struct stat above;
  if (::fstatat(fd, "..", &above, 0) == 0) walk.above = {0, above.st_dev, above.st_ino, false, false};
  else walk.above = walk.levels[0];
  for (;;) {
    Level& level = walk.levels[depth];
    int child = -1;
    if (::lseek(fd, static_cast<off_t>(level.resume), SEEK_SET) < 0) {
      Fail(walk, errno);
      level.stuck = true;
    } else {
      while (child < 0) {
        const long got = ReadEntries(fd, walk.entries, sizeof walk.entries);
        if (got < 0) {
          Fail(walk, errno);
          level.stuck = true;
        }
        if (got <= 0) break;
        for (long offset = 0; offset < got && child < 0;) {
          // struct linux_dirent64: inode (8), offset of the next entry (8),
          // record length (2), type (1), then the name.
          long long next;
          unsigned short length;
          std::memcpy(&next, walk.entries + offset + 8, sizeof next);
          std::memcpy(&length, walk.entries + offset + 16, sizeof length);
          const char* entry = walk.entries + offset + 19;
          offset += length;
          if (IsDotOrDotDot(entry)) continue;
          const int removed = RemoveEntry(fd, entry, walk);
          if (removed > 0) level.removed = true;
          if (removed < 0) level.stuck = true;
          if (removed != 0) continue;
          // A folder with something in it: go down into it.
          if (depth + 1 >= kMaxLevels) {
            Fail(walk, ENAMETOOLONG);
            level.stuck = true;
            continue;
          }
          child = ::openat(fd, entry, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
          if (child >= 0 && ::fstat(child, &info) != 0) {
            ::close(child);
            child = -1;
          } else if (child >= 0 && OnTheWay(walk, depth, info)) {
            ::close(child);
            child = -1;
            errno = ELOOP;
          }
          if (child < 0) {
            Fail(walk, errno);
            level.stuck = true;
          } else {
            level.resume = next;
          }
        }
      }
    }
    if (child >= 0) {
      ::close(fd);
      fd = child;
      walk.levels[++depth] = {0, info.st_dev, info.st_ino, false, false};
      continue;
    }
    if (level.removed) {
      // Read the folder again from its start, through a descriptor of its
      // own: ext4 reads nothing at the first try when a descriptor that was
      // read to its end is moved back to the start.
      const int again = ::openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      if (again >= 0) {
        ::close(fd);
        fd = again;
      }
      level = {0, level.device, level.inode, false, false};
      continue;
    }
    // A pass that removed nothing: the folder is as empty as it gets.
    const bool emptied = !level.stuck;
    if (depth == 0) {
      ::close(fd);
      if (emptied && ::unlinkat(parent_fd, name, AT_REMOVEDIR) == 0) return true;
      Fail(walk, errno);
      return false;
    }
    const int up = ::openat(fd, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ::close(fd);
    fd = up;
    --depth;
    Level& parent = walk.levels[depth];
    if (fd < 0 || ::fstat(fd, &info) != 0 || info.st_dev != parent.device || info.st_ino != parent.inode) {
      // The tree was moved meanwhile: stop rather than remove elsewhere.
      if (fd >= 0) ::close(fd);
      Fail(walk, ESTALE);
      return false;
    }
    // An emptied subfolder goes on the next pass; one that kept something
    // keeps this folder too.
    if (emptied) parent.removed = true;
    else parent.stuck = true;
  }
}

void OnInterrupt(int signal_number) {
  const int saved_errno = errno;
  if (g_watch_armed.load(std::memory_order_acquire)) RemoveTreeAt(AT_FDCWD, g_watched_path, g_handler_walk);
  errno = saved_errno;
  for (size_t i = 0; i < std::size(kWatchedSignals); ++i) {
    if (kWatchedSignals[i] == signal_number) ChainToPreviousHandler(signal_number, g_previous[i]);
  }
}

}  // namespace

base::Expected<void> RemoveTree(const std::string& path) {
  auto walk = std::make_unique<Walk>();
  if (RemoveTreeAt(AT_FDCWD, path.c_str(), *walk)) return {};
  if (walk->error == ENOSYS) {
    // No way to read a folder without allocating: the library's removal.
    std::error_code error;
    std::filesystem::remove_all(path, error);
    if (error) return base::MakeError("remove " + path + ": " + error.message());
    return {};
  }
  std::string reason = std::strerror(walk->error);
  if (!reason.empty() && reason[0] >= 'A' && reason[0] <= 'Z') reason[0] = char(reason[0] - 'A' + 'a');
  return base::MakeError("remove " + path + ": " + reason);
}

TreeRemovalGuard::TreeRemovalGuard(std::string path) : path_(std::move(path)) {
  if (path_.empty() || path_.size() >= kWatchedPathMax) return;
  bool expected = false;
  if (!g_watch_used.compare_exchange_strong(expected, true)) return;
  std::memcpy(g_watched_path, path_.c_str(), path_.size() + 1);
  struct sigaction action {};
  action.sa_handler = OnInterrupt;
  sigemptyset(&action.sa_mask);
  // The handler runs once per process; a second signal during it waits.
  action.sa_mask = EndingSignalSet();
  g_watch_armed.store(true, std::memory_order_release);
  for (size_t i = 0; i < std::size(kWatchedSignals); ++i) ::sigaction(kWatchedSignals[i], &action, &g_previous[i]);
  watched_ = true;
}

TreeRemovalGuard::~TreeRemovalGuard() {
  if (!watched_) {
    if (!path_.empty()) (void)RemoveTree(path_);
    return;
  }
  // A signal during the removal waits for its end, then has the effect it
  // would have had without the guard: ending the process in the middle
  // would leave most of a large tree behind.
  const sigset_t watched = EndingSignalSet();
  sigset_t previous_mask;
  ::pthread_sigmask(SIG_BLOCK, &watched, &previous_mask);
  (void)RemoveTree(path_);
  for (size_t i = 0; i < std::size(kWatchedSignals); ++i) ::sigaction(kWatchedSignals[i], &g_previous[i], nullptr);
  g_watch_armed.store(false, std::memory_order_release);
  g_watch_used.store(false, std::memory_order_release);
  ::pthread_sigmask(SIG_SETMASK, &previous_mask, nullptr);
}

InterruptsHeldBack::InterruptsHeldBack() {
  const sigset_t interrupts = EndingSignalSet();
  sigset_t previous;
  ::pthread_sigmask(SIG_BLOCK, &interrupts, &previous);
  for (size_t i = 0; i < std::size(kWatchedSignals); ++i) {
    held_before_[i] = sigismember(&previous, kWatchedSignals[i]) == 1;
  }
}

InterruptsHeldBack::~InterruptsHeldBack() {
  sigset_t release;
  sigemptyset(&release);
  for (size_t i = 0; i < std::size(kWatchedSignals); ++i) {
    if (!held_before_[i]) sigaddset(&release, kWatchedSignals[i]);
  }
  ::pthread_sigmask(SIG_UNBLOCK, &release, nullptr);
}

}  // namespace stowbay::platform

