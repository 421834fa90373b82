#include "platform/tree_cleanup.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <utility>

#include "platform/signal_chain_posix.h"

namespace stowbay::platform {
namespace {

constexpr size_t kWatchedPathMax = 4096;
char g_watched_path[kWatchedPathMax];
std::atomic<bool> g_watch_used{false};
std::atomic<bool> g_watch_armed{false};
struct sigaction g_previous_int;
struct sigaction g_previous_term;

// Deepest folder nesting removed from the signal handler; each level takes a
// directory buffer from the stack.
constexpr int kMaxHandlerDepth = 48;

// Remove `name` in the folder `parent_fd` with everything below it, using
// only async-signal-safe system calls: no memory allocation, no stdio.
void RemoveTreeAt(int parent_fd, const char* name, int depth) {
  if (::unlinkat(parent_fd, name, 0) == 0 || errno == ENOENT) return;
  if (depth > kMaxHandlerDepth) return;
  const int fd = ::openat(parent_fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return;
#ifdef SYS_getdents64
  // Entries removed while the folder is read may make the reading skip
  // others, so read it again until a pass finds nothing left.
  alignas(8) char buffer[2048];
  for (bool found = true; found;) {
    found = false;
    ::lseek(fd, 0, SEEK_SET);
    for (;;) {
      const long got = ::syscall(SYS_getdents64, fd, buffer, sizeof buffer);
      if (got <= 0) break;
      for (long offset = 0; offset < got;) {
        // struct linux_dirent64: inode (8), offset (8), record length (2),
        // type (1), then the name.
        unsigned short length;
        std::memcpy(&length, buffer + offset + 16, sizeof length);
        const char* entry = buffer + offset + 19;
        if (!(entry[0] == '.' && (entry[1] == '\0' || (entry[1] == '.' && entry[2] == '\0')))) {
          found = true;
          RemoveTreeAt(fd, entry, depth + 1);
        }
        offset += length;
      }
    }
  }
#endif
  ::close(fd);
  ::unlinkat(parent_fd, name, AT_REMOVEDIR);
}

void OnInterrupt(int signal_number) {
  const int saved_errno = errno;
  if (g_watch_armed.load(std::memory_order_acquire)) RemoveTreeAt(AT_FDCWD, g_watched_path, 0);
  errno = saved_errno;
  ChainToPreviousHandler(signal_number, signal_number == SIGINT ? g_previous_int : g_previous_term);
}

}  // namespace

base::Expected<void> RemoveTree(const std::string& path) {
  std::error_code error;
  std::filesystem::remove_all(path, error);
  if (error) return base::MakeError("remove " + path + ": " + error.message());
  return {};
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
  sigaddset(&action.sa_mask, SIGINT);
  sigaddset(&action.sa_mask, SIGTERM);
  g_watch_armed.store(true, std::memory_order_release);
  ::sigaction(SIGINT, &action, &g_previous_int);
  ::sigaction(SIGTERM, &action, &g_previous_term);
  watched_ = true;
}

TreeRemovalGuard::~TreeRemovalGuard() {
  if (watched_) {
    ::sigaction(SIGINT, &g_previous_int, nullptr);
    ::sigaction(SIGTERM, &g_previous_term, nullptr);
    g_watch_armed.store(false, std::memory_order_release);
    g_watch_used.store(false, std::memory_order_release);
  }
  if (!path_.empty()) (void)RemoveTree(path_);
}

}  // namespace stowbay::platform
