#pragma once

// For the cleanup handlers of the signals that end a run: which they are,
// and, after cleaning up, giving the signal the effect it had before the
// handler was installed. Safe to call from a signal handler.

#include <signal.h>

namespace stowbay::platform {

// The signals that end a run and are cleaned up after or passed on to a
// child: interrupt, termination, and hangup (a closed terminal), which ends
// a run as termination does.
inline constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP};

inline sigset_t EndingSignalSet() {
  sigset_t set;
  sigemptyset(&set);
  for (int signal_number : kEndingSignals) sigaddset(&set, signal_number);
  return set;
}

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
