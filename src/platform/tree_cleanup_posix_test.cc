#include "platform/tree_cleanup.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

namespace stowbay::platform {
namespace {

namespace fs = std::filesystem;

fs::path MakeTree(const std::string& name) {
  const fs::path root = fs::temp_directory_path() / (name + std::to_string(getpid()));
  fs::remove_all(root);
  fs::create_directories(root / "a" / "b" / "c");
  for (int i = 0; i < 300; ++i) std::ofstream(root / "a" / ("file-" + std::to_string(i))) << i;
  std::ofstream(root / "a" / "b" / "c" / "deep") << "x";
  fs::create_symlink("/etc", root / "a" / "link-out");
  return root;
}

TEST(TreeRemovalGuard, RemovesTheTreeWhenDestroyed) {
  const fs::path root = MakeTree("sb-tree-");
  { TreeRemovalGuard guard(root.string()); }
  EXPECT_FALSE(fs::exists(root));
  EXPECT_TRUE(fs::exists("/etc/hostname") || fs::exists("/etc"));
}

TEST(TreeRemovalGuard, RemovesTheTreeWhenInterrupted) {
  for (int signal_number : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(signal_number);
    const fs::path root = MakeTree("sb-tree-signal-");
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      TreeRemovalGuard guard(root.string());
      ::raise(signal_number);
      _exit(0);  // not reached: the signal keeps its default effect
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WIFSIGNALED(status) ? WTERMSIG(status) : 0, signal_number);
    EXPECT_FALSE(fs::exists(root));
    fs::remove_all(root);
  }
}

}  // namespace
}  // namespace stowbay::platform
