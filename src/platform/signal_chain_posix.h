#pragma once

// For the cleanup handlers of SIGINT and SIGTERM: after cleaning up, give the
// signal the effect it had before the handler was installed. Safe to call
// from a signal handler.

#include <signal.h>

namespace stowbay::platform {

inline void ChainToPreviousHandler(int signal_number, const struct sigaction& previous) {
  if (previous.sa_handler == SIG_IGN) return;
  if (previous.sa_handler == SIG_DFL) {
    // Usually the end of the process, with the signal as its status.
    ::signal(signal_number, SIG_DFL);
    ::raise(signal_number);
    return;
  }
  if (previous.sa_flags & SA_SIGINFO) return;  // needs its own context; not chained
  previous.sa_handler(signal_number);
}

}  // namespace stowbay::platform
