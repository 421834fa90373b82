#include "platform/tree_cleanup.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include <gtest/gtest.h>

namespace stowbay::platform {
namespace {

namespace fs = std::filesystem;

// A tree with many files in one folder, a link out of it, names that start
// with dots as mounted configuration folders have them, and a chain of
// `depth` nested folders with a file in each.
fs::path MakeTree(const std::string& name, int depth) {
  const fs::path root = fs::temp_directory_path() / (name + std::to_string(getpid()));
  fs::remove_all(root);
  fs::create_directories(root / "a" / "b" / "c");
  for (int i = 0; i < 300; ++i) std::ofstream(root / "a" / ("file-" + std::to_string(i))) << i;
  std::ofstream(root / "a" / "b" / "c" / "deep") << "x";
  fs::create_symlink("/etc", root / "a" / "link-out");
  // A config map's volume: "..data" links to the current version's folder.
  const fs::path config = root / "config";
  fs::create_directories(config / "..2024_06_01_12_00_00.000000001");
  std::ofstream(config / "..2024_06_01_12_00_00.000000001" / "app.yaml") << "a: 1\n";
  fs::create_directory_symlink("..2024_06_01_12_00_00.000000001", config / "..data");
  fs::create_symlink("..data/app.yaml", config / "app.yaml");
  // Folders named like the dot entries, and a link into one.
  for (const char* dots : {"..data", "...", "..x", ".a"}) {
    fs::create_directories(root / "dots" / dots);
    std::ofstream(root / "dots" / dots / "f") << dots;
  }
  fs::create_symlink("..data/f", root / "dots" / "data");
  fs::path nested = root / "n";
  for (int level = 0; level < depth; ++level, nested /= "n") {
    fs::create_directory(nested);
    std::ofstream(nested / "f") << level;
  }
  return root;
}

// The most levels of one-letter folders below `root` that a path can hold.
int DeepestNesting(const fs::path& root) { return static_cast<int>((4095 - root.string().size()) / 2) - 1; }

// Wait for `child` to end; kill it and fail when it has not ended within a
// minute, which only a removal that never ends takes.
int WaitForChild(pid_t child) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  for (;;) {
    int status = 0;
    if (waitpid(child, &status, WNOHANG) == child) return status;
    if (std::chrono::steady_clock::now() > deadline) {
      kill(child, SIGKILL);
      waitpid(child, &status, 0);
      ADD_FAILURE() << "the removal did not end";
      return status;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

struct Depth {
  std::string label;
  int levels;  // -1: as deep as a path allows
};
const Depth kDepths[] = {{"60 levels", 60}, {"as deep as a path allows", -1}};

TEST(TreeRemovalGuard, RemovesTheTreeWhenDestroyed) {
  for (const Depth& depth : kDepths) {
    SCOPED_TRACE(depth.label);
    const fs::path probe = fs::temp_directory_path() / ("sb-tree-" + std::to_string(getpid()));
    const fs::path root = MakeTree("sb-tree-", depth.levels < 0 ? DeepestNesting(probe) : depth.levels);
    // In a child, so that a removal that never ends fails the test.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      { TreeRemovalGuard guard(root.string()); }
      _exit(0);
    }
    const int status = WaitForChild(child);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_FALSE(fs::exists(root));
    fs::remove_all(root);
    EXPECT_TRUE(fs::exists("/etc"));
  }
}

TEST(TreeRemovalGuard, RemovesTheTreeWhenInterrupted) {
  const struct {
    Depth depth;
    int signal_number;
  } cases[] = {{kDepths[0], SIGINT}, {kDepths[0], SIGTERM}, {kDepths[0], SIGHUP}, {kDepths[1], SIGINT}};
  for (const auto& [depth, signal_number] : cases) {
    {
      SCOPED_TRACE(depth.label + ", signal " + std::to_string(signal_number));
      const fs::path probe = fs::temp_directory_path() / ("sb-tree-signal-" + std::to_string(getpid()));
      const fs::path root = MakeTree("sb-tree-signal-", depth.levels < 0 ? DeepestNesting(probe) : depth.levels);
      const pid_t child = fork();
      ASSERT_GE(child, 0);
      if (child == 0) {
        TreeRemovalGuard guard(root.string());
        ::raise(signal_number);
        _exit(0);  // not reached: the signal keeps its default effect
      }
      const int status = WaitForChild(child);
      EXPECT_TRUE(WIFSIGNALED(status));
      EXPECT_EQ(WIFSIGNALED(status) ? WTERMSIG(status) : 0, signal_number);
      EXPECT_FALSE(fs::exists(root));
      fs::remove_all(root);
    }
  }
}

TEST(TreeRemovalGuard, FinishesTheRemovalWhenASignalComesMeanwhile) {
  for (int signal_number : {SIGINT, SIGHUP}) {
    SCOPED_TRACE(signal_number);
    const fs::path root = MakeTree("sb-tree-late-", 60);
    for (int i = 0; i < 5000; ++i) std::ofstream(root / ("file-" + std::to_string(i))) << i;
    // The child is stopped at the first file the removal takes, gets the
    // signal and goes on.
    const int events = inotify_init1(IN_CLOEXEC);
    ASSERT_GE(events, 0);
    ASSERT_GE(inotify_add_watch(events, root.c_str(), IN_DELETE), 0);
    for (const char* folder : {"a", "config", "dots", "n"}) inotify_add_watch(events, (root / folder).c_str(), IN_DELETE);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      { TreeRemovalGuard guard(root.string()); }
      _exit(0);  // not reached: the signal ends the process once the tree is gone
    }
    struct pollfd ready = {events, POLLIN, 0};
    const bool removing = poll(&ready, 1, 60 * 1000) == 1;
    kill(child, SIGSTOP);
    close(events);
    std::error_code ignored;
    const auto left = std::distance(fs::directory_iterator(root, ignored), fs::directory_iterator());
    kill(child, signal_number);
    kill(child, SIGCONT);
    const int status = WaitForChild(child);
    ASSERT_TRUE(removing);
    if (left < 1000) GTEST_SKIP() << "the removal was nearly done before the signal came";
    EXPECT_EQ(WIFSIGNALED(status) ? WTERMSIG(status) : 0, signal_number);
    EXPECT_FALSE(fs::exists(root));
    fs::remove_all(root);
  }
}

// Make `folder` keep what is in it: read-only for a user, immutable for root
// (where the file system allows it). Returns false when neither works.
bool MakeUnremovable(const fs::path& folder) {
  if (geteuid() != 0) {
    fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec);
    return true;
  }
  const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY);
  int flags = 0;
  const bool done = fd >= 0 && ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 &&
                    (flags |= FS_IMMUTABLE_FL, ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0);
  if (fd >= 0) close(fd);
  return done;
}

void MakeRemovable(const fs::path& folder) {
  if (geteuid() != 0) {
    fs::permissions(folder, fs::perms::owner_all);
    return;
  }
  const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY);
  int flags = 0;
  if (fd >= 0 && ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
    flags &= ~FS_IMMUTABLE_FL;
    ioctl(fd, FS_IOC_SETFLAGS, &flags);
  }
  if (fd >= 0) close(fd);
}

TEST(TreeRemovalGuard, RemovesWhatItCanAndEndsWhenSomethingStays) {
  const fs::path root = MakeTree("sb-tree-stuck-", 60);
  const fs::path stuck = root / "n" / "n" / "n";
  if (!MakeUnremovable(stuck)) GTEST_SKIP() << "no way to make a folder keep its files here";
  // Removed from the signal handler, and when the guard goes.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    TreeRemovalGuard guard(root.string());
    ::raise(SIGTERM);
    _exit(0);
  }
  const int status = WaitForChild(child);
  EXPECT_EQ(WIFSIGNALED(status) ? WTERMSIG(status) : 0, SIGTERM);
  // Everything but the way to what stays is gone.
  EXPECT_FALSE(fs::exists(root / "a"));
  EXPECT_TRUE(fs::exists(stuck / "f"));
  EXPECT_FALSE(fs::exists(root / "n" / "f"));
  auto removed = RemoveTree(root.string());
  ASSERT_FALSE(removed);
  EXPECT_EQ(removed.error().message.rfind("remove " + root.string() + ": ", 0), 0u) << removed.error().message;
  MakeRemovable(stuck);
  EXPECT_TRUE(RemoveTree(root.string()));
  EXPECT_FALSE(fs::exists(root));
}

}  // namespace
}  // namespace stowbay::platform
