#pragma once

namespace stowbay::platform {

// The C runtime file descriptors of the standard streams.
inline constexpr int kStdinFd = 0;
inline constexpr int kStdoutFd = 1;
inline constexpr int kStderrFd = 2;

// Set up the standard streams once at start-up. Windows: standard output
// and error in binary mode (text mode would write "\r\n" into JSON and
// template output) and a console shows UTF-8 (the code page before is put
// back at exit). Does nothing on POSIX systems.
void PrepareStandardStreams();

// Report whether the C runtime file descriptor `fd` is an interactive
// terminal (a console on Windows).
bool IsTerminal(int fd);

// Make the console behind `fd` interpret ANSI colour sequences itself. Does
// nothing where terminals already do, or when `fd` is not a console.
void EnableColorSequences(int fd);

// Switch echo off on the terminal `fd` for the guard's lifetime. While it is
// off, an interrupt or termination signal restores the terminal and ends the
// process with exit code 2. Does nothing when `fd` is not a terminal.
class EchoOffGuard {
 public:
  explicit EchoOffGuard(int fd);
  ~EchoOffGuard();
  EchoOffGuard(const EchoOffGuard&) = delete;
  EchoOffGuard& operator=(const EchoOffGuard&) = delete;

  // Report whether echo was switched off (and will be restored).
  bool active() const { return active_; }

 private:
  int fd_;
  bool active_ = false;
};

}  // namespace stowbay::platform
