#pragma once

// Folder trees that must not outlive the run: removed when their guard goes,
// and also when the process is interrupted (Ctrl-C, termination) meanwhile.

#include <string>

#include "base/expected.h"

namespace stowbay::platform {

// Remove `path` and everything below it without following symbolic links; a
// missing path is not an error.
base::Expected<void> RemoveTree(const std::string& path);

// Removes the folder tree `path` when destroyed, and when the process gets an
// interrupt, termination or hangup signal (on Windows a console Ctrl-C,
// Ctrl-Break or close event) while the guard lives; the signal then has the
// effect it would have had without the guard. A signal that arrives while the
// destroyed guard removes its tree takes effect once the tree is gone. One
// guard is watched for signals at a time: a second one made meanwhile only
// removes its tree when destroyed.
class TreeRemovalGuard {
 public:
  explicit TreeRemovalGuard(std::string path);
  ~TreeRemovalGuard();
  TreeRemovalGuard(const TreeRemovalGuard&) = delete;
  TreeRemovalGuard& operator=(const TreeRemovalGuard&) = delete;

  const std::string& path() const { return path_; }

 private:
  std::string path_;
  bool watched_ = false;
};

// Holds interrupt, termination and hangup signals back from the calling thread while
// it lives. A thread started meanwhile inherits that, so the signal is never
// handled on it: start helper threads in such a scope, so that the removal
// of a `TreeRemovalGuard` runs on the thread that writes into the tree, and
// never while that thread goes on writing. Does nothing on Windows, where
// console events have a thread of their own.
class InterruptsHeldBack {
 public:
  InterruptsHeldBack();
  ~InterruptsHeldBack();
  InterruptsHeldBack(const InterruptsHeldBack&) = delete;
  InterruptsHeldBack& operator=(const InterruptsHeldBack&) = delete;

 private:
  // Which of the three were held back already, and stay so.
  bool held_before_[3] = {true, true, true};
};

}  // namespace stowbay::platform
