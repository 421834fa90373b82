/*
 * Switches terminal echo off for a guard's lifetime and puts the saved settings back in the
 * destructor, or in a signal handler that ends the process. Both read the same globals, so one
 * guard can be active at a time. A g_echo_fd of -1 marks that place as free.
 */
#include "platform/terminal.h"

#include <signal.h>
#include <termios.h>
#include <unistd.h>

namespace stowbay::platform {
namespace {

// State the signal handler needs; written before the handler is installed.
int g_echo_fd = -1;
struct termios g_saved_state;
struct sigaction g_previous_int;
struct sigaction g_previous_term;

extern "C" void RestoreTerminalAndExit(int) {
  // Only async-signal-safe calls here.
  tcsetattr(g_echo_fd, TCSANOW, &g_saved_state);
  // _exit skips atexit handlers and stdio flushing, which must not run inside a signal handler.
  _exit(2);
}

}  // namespace

void PrepareStandardStreams() {}

bool IsTerminal(int fd) { return isatty(fd) == 1; }

void EnableColorSequences(int) {}

EchoOffGuard::EchoOffGuard(int fd) : fd_(fd) {
  if (g_echo_fd != -1 || isatty(fd) != 1) return;
  struct termios state;
  if (tcgetattr(fd, &state) != 0) return;
  g_saved_state = state;
  g_echo_fd = fd;

  struct sigaction action = {};
  action.sa_handler = RestoreTerminalAndExit;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, &g_previous_int);
  sigaction(SIGTERM, &action, &g_previous_term);

  // Keep line editing and signals; only stop the terminal from echoing.
  state.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHOE | ECHOK | ECHONL);
  state.c_lflag |= ICANON | ISIG;
  // TCSAFLUSH also discards input that was typed but not yet read, so nothing entered before echo
  // went off is read afterwards.
  if (tcsetattr(fd, TCSAFLUSH, &state) != 0) {
    sigaction(SIGINT, &g_previous_int, nullptr);
    sigaction(SIGTERM, &g_previous_term, nullptr);
    g_echo_fd = -1;
    return;
  }
  active_ = true;
}

EchoOffGuard::~EchoOffGuard() {
  if (!active_) return;
  tcsetattr(fd_, TCSANOW, &g_saved_state);
  sigaction(SIGINT, &g_previous_int, nullptr);
  sigaction(SIGTERM, &g_previous_term, nullptr);
  g_echo_fd = -1;
}

}  // namespace stowbay::platform
