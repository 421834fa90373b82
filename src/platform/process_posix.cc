#include "platform/process.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <iterator>
#include <utility>

#include "platform/line_splitter.h"
#include "platform/signal_chain_posix.h"

extern char** environ;

namespace stowbay::platform {
namespace {

// A file descriptor closed when the owner goes.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) {
      Close();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  ~Fd() { Close(); }
  int get() const { return fd_; }
  void Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

struct Pipe {
  Fd read;
  Fd write;
};

base::Expected<Pipe> NewPipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return base::MakeError(std::string("pipe: ") + std::strerror(errno));
  return Pipe{Fd(fds[0]), Fd(fds[1])};
}

bool IsExecutableFile(const std::string& path) {
  struct stat info;
  if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
  return ::access(path.c_str(), X_OK) == 0;
}

// Name a signal as Go's os/exec does in its exit descriptions.
std::string SignalName(int signal_number) {
  switch (signal_number) {
    case SIGINT: return "interrupt";
    case SIGKILL: return "killed";
    case SIGTERM: return "terminated";
    case SIGPIPE: return "broken pipe";
    case SIGSEGV: return "segmentation fault";
    case SIGABRT: return "aborted";
    case SIGHUP: return "hangup";
    case SIGQUIT: return "quit";
    default: return "signal " + std::to_string(signal_number);
  }
}

// Describe how a child with the wait status `status` ended; none for exit
// status 0.
std::optional<base::Error> DescribeEnd(int status) {
  if (WIFEXITED(status)) {
    if (WEXITSTATUS(status) == 0) return std::nullopt;
    return base::MakeError("exit status " + std::to_string(WEXITSTATUS(status)));
  }
  if (WIFSIGNALED(status)) return base::MakeError("signal: " + SignalName(WTERMSIG(status)));
  return base::MakeError("exit status unknown");
}

// The standard streams of a child: a descriptor of ours to hand over, or
// /dev/null when negative.
struct ChildStreams {
  int in = -1;
  int out = -1;
  int err = -1;
};

base::Expected<pid_t> Spawn(const std::string& program, const std::vector<std::string>& args,
                            const ChildStreams& streams) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  auto bind = [&](int fd, int target, int null_flags) {
    if (fd >= 0) {
      posix_spawn_file_actions_adddup2(&actions, fd, target);
    } else {
      posix_spawn_file_actions_addopen(&actions, target, "/dev/null", null_flags, 0);
    }
  };
  bind(streams.in, STDIN_FILENO, O_RDONLY);
  bind(streams.out, STDOUT_FILENO, O_WRONLY);
  bind(streams.err, STDERR_FILENO, O_WRONLY);

  // The child starts with no signal blocked and the default action for
  // SIGPIPE, whatever this process uses for itself.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attributes, &none);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);

  pid_t pid = -1;
  const int result = ::posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (result != 0) return base::MakeError("fork/exec " + program + ": " + std::strerror(result));
  return pid;
}

// Write `data` to `fd` without letting a reader that went away end this
// process through SIGPIPE: the signal is held back for the write and a
// pending one is taken back. Returns false when the pipe is gone.
bool WriteWithoutSigpipe(int fd, std::string_view& data) {
  sigset_t pipe_signal, previous;
  sigemptyset(&pipe_signal);
  sigaddset(&pipe_signal, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_signal, &previous);
  ssize_t written;
  do {
    written = ::write(fd, data.data(), data.size());
  } while (written < 0 && errno == EINTR);
  const int saved_errno = errno;
  if (written < 0 && saved_errno == EPIPE) {
    struct timespec no_wait = {0, 0};
    while (sigtimedwait(&pipe_signal, nullptr, &no_wait) == SIGPIPE) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  if (written < 0) return saved_errno == EAGAIN;
  data.remove_prefix(static_cast<size_t>(written));
  return true;
}

using Clock = std::chrono::steady_clock;

// The signals passed on to a child.
constexpr const auto& kForwardedSignals = kEndingSignals;

// The child that the signals are passed on to, and the first of them that
// arrived while it ran.
std::atomic<pid_t> g_forward_to{0};
volatile sig_atomic_t g_forwarded = 0;
std::atomic<bool> g_forwarding{false};
struct sigaction g_forward_previous[std::size(kForwardedSignals)];

void ForwardSignal(int signal_number) {
  const int saved_errno = errno;
  const pid_t child = g_forward_to.load(std::memory_order_acquire);
  // A second signal means the child did not stop on the first: stop it.
  if (child > 0) ::kill(child, g_forwarded != 0 ? SIGKILL : signal_number);
  if (g_forwarded == 0) g_forwarded = signal_number;
  errno = saved_errno;
}

// While a child runs, an interrupt, termination or hangup signal sent to
// this process alone would end it and leave the child running without it.
// This passes such a signal on to the child instead and holds it back here;
// once the child has been waited for, the signal takes the effect it would
// have had (ending the process, through the cleanup handlers installed
// before). A signal this process ignores stays ignored and is not passed on.
//
// The signals are blocked while the child runs except inside `Poll` and
// `LetThrough`, so that one arriving between a check of `Overdue` and the
// wait is never missed: it ends the wait instead.
class ForwardInterrupts {
 public:
  // Install the forwarding, the signals held back until `Poll`.
  explicit ForwardInterrupts(std::chrono::milliseconds grace) : grace_(grace) {
    const sigset_t forwarded = EndingSignalSet();
    ::pthread_sigmask(SIG_BLOCK, &forwarded, &previous_mask_);
    bool expected = false;
    active_ = g_forwarding.compare_exchange_strong(expected, true);
    if (!active_) return;
    g_forwarded = 0;
    struct sigaction action {};
    action.sa_handler = ForwardSignal;
    sigemptyset(&action.sa_mask);
    for (size_t i = 0; i < std::size(kForwardedSignals); ++i) {
      ::sigaction(kForwardedSignals[i], &action, &g_forward_previous[i]);
      if (g_forward_previous[i].sa_handler == SIG_IGN) ::sigaction(kForwardedSignals[i], &g_forward_previous[i], nullptr);
    }
  }

  // Pass signals on to `child` from now on.
  void Watch(pid_t child) {
    child_ = child;
    if (active_) g_forward_to.store(child, std::memory_order_release);
  }

  // Whether the child has had its grace since a signal was passed on to it
  // and has been killed for it.
  bool Overdue() {
    if (killed_) return true;
    if (!active_ || g_forwarded == 0 || child_ <= 0) return false;
    const Clock::time_point now = Clock::now();
    if (!deadline_) deadline_ = now + grace_;
    if (now < *deadline_) return false;
    ::kill(child_, SIGKILL);
    killed_ = true;
    return true;
  }

  // Wait as poll() does for `fds`, at most for `limit` when given and never
  // past the grace, with the held-back signals let through: one that
  // arrives ends the wait with EINTR.
  int Poll(struct pollfd* fds, nfds_t count, std::optional<Clock::duration> limit) {
    if (deadline_) {
      const Clock::duration remaining = std::max(Clock::duration::zero(), *deadline_ - Clock::now());
      limit = limit ? std::min(*limit, remaining) : remaining;
    }
    struct timespec timeout;
    if (limit) {
      const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(*limit);
      timeout.tv_sec = static_cast<time_t>(seconds.count());
      timeout.tv_nsec = static_cast<long>(std::chrono::duration_cast<std::chrono::nanoseconds>(*limit - seconds).count());
    }
    return ::ppoll(fds, count, limit ? &timeout : nullptr, &previous_mask_);
  }

  // Run `work` with the held-back signals let through, as for the consumer
  // of the output, which may take long (writing to a full terminal, say):
  // signals that come meanwhile are handled one by one, so that a second
  // one still stops the child.
  template <typename Work>
  void LetThrough(Work&& work) {
    ::pthread_sigmask(SIG_SETMASK, &previous_mask_, nullptr);
    work();
    const sigset_t forwarded = EndingSignalSet();
    ::pthread_sigmask(SIG_BLOCK, &forwarded, nullptr);
  }

  // Call once the child has been waited for: put the handlers back and let
  // a signal that arrived meanwhile take effect.
  ~ForwardInterrupts() {
    if (!active_) {
      ::pthread_sigmask(SIG_SETMASK, &previous_mask_, nullptr);
      return;
    }
    g_forward_to.store(0, std::memory_order_release);
    for (size_t i = 0; i < std::size(kForwardedSignals); ++i) {
      ::sigaction(kForwardedSignals[i], &g_forward_previous[i], nullptr);
    }
    const int pending = g_forwarded;
    g_forwarded = 0;
    g_forwarding.store(false, std::memory_order_release);
    ::pthread_sigmask(SIG_SETMASK, &previous_mask_, nullptr);
    if (pending != 0) ::raise(pending);
  }

  ForwardInterrupts(const ForwardInterrupts&) = delete;
  ForwardInterrupts& operator=(const ForwardInterrupts&) = delete;

 private:
  std::chrono::milliseconds grace_;
  sigset_t previous_mask_;
  bool active_ = false;
  pid_t child_ = 0;
  std::optional<Clock::time_point> deadline_;
  bool killed_ = false;
};

// Read everything from `output` until its end, handing each piece to
// `consume`, while writing `input` to `input_fd` (closed once all is
// written or the reader is gone). Both sides are served as they become
// ready, so the child never waits on us while we wait on it. Stops early,
// without an error, once the child has been killed for outliving its grace.
base::Expected<void> Pump(ForwardInterrupts& forward, Fd& output, Fd& input_fd, std::string_view input,
                          const std::function<void(std::string_view)>& consume) {
  if (input_fd.get() >= 0) {
    ::fcntl(input_fd.get(), F_SETFL, ::fcntl(input_fd.get(), F_GETFL) | O_NONBLOCK);
    if (input.empty()) input_fd.Close();
  }
  static constexpr size_t kBufferSize = 64 * 1024;
  std::string buffer(kBufferSize, '\0');
  while (!forward.Overdue()) {
    struct pollfd fds[2];
    nfds_t count = 0;
    fds[count++] = {output.get(), POLLIN, 0};
    if (input_fd.get() >= 0) fds[count++] = {input_fd.get(), POLLOUT, 0};
    const int ready = forward.Poll(fds, count, std::nullopt);
    if (ready < 0) {
      if (errno == EINTR) continue;
      return base::MakeError(std::string("poll: ") + std::strerror(errno));
    }
    if (ready == 0) continue;
    if (count == 2 && (fds[1].revents & (POLLOUT | POLLERR | POLLHUP))) {
      if (!WriteWithoutSigpipe(input_fd.get(), input) || input.empty()) input_fd.Close();
    }
    if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
      const ssize_t got = ::read(output.get(), buffer.data(), buffer.size());
      if (got < 0) {
        if (errno == EINTR || errno == EAGAIN) continue;
        return base::MakeError(std::string("read: ") + std::strerror(errno));
      }
      if (got == 0) return {};
      forward.LetThrough([&] { consume(std::string_view(buffer.data(), static_cast<size_t>(got))); });
    }
  }
  return {};
}

// Wait for `pid` and describe how it ended; none for exit status 0. A child
// that outlives its grace is killed.
std::optional<base::Error> WaitFor(ForwardInterrupts& forward, pid_t pid) {
  // A child that has closed its output usually ends right after: look
  // again soon, then less and less often.
  Clock::duration pause = std::chrono::milliseconds(1);
  for (;;) {
    const bool killed = forward.Overdue();
    int status = 0;
    const pid_t ended = ::waitpid(pid, &status, killed ? 0 : WNOHANG);
    if (ended == pid) return DescribeEnd(status);
    if (ended < 0 && errno != EINTR) return base::MakeError(std::string("wait: ") + std::strerror(errno));
    if (ended == 0) {
      forward.Poll(nullptr, 0, pause);
      pause = std::min<Clock::duration>(pause * 2, std::chrono::milliseconds(100));
    }
  }
}

}  // namespace

base::Expected<std::string> LookPath(const std::string& name) {
  const std::string not_found = "exec: \"" + name + "\": executable file not found in $PATH";
  if (name.empty()) return base::MakeError(not_found);
  if (name.find('/') != std::string::npos) {
    if (IsExecutableFile(name)) return name;
    return base::MakeError(not_found);
  }
  const char* path = std::getenv("PATH");
  std::string_view rest = path ? path : "";
  for (;;) {
    const size_t colon = rest.find(':');
    const std::string_view dir = rest.substr(0, colon);
    // An empty entry means the current directory.
    std::string candidate(dir.empty() ? std::string_view(".") : dir);
    candidate += '/';
    candidate += name;
    if (IsExecutableFile(candidate)) return candidate;
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return base::MakeError(not_found);
}

CollectedOutput RunCollectingOutput(const std::string& program, const std::vector<std::string>& args,
                                    std::string_view input, std::chrono::milliseconds stop_grace) {
  CollectedOutput result;
  auto in = NewPipe();
  auto out = NewPipe();
  if (!in || !out) {
    result.error = !in ? in.error() : out.error();
    return result;
  }
  ForwardInterrupts forward(stop_grace);
  auto pid = Spawn(program, args, {in->read.get(), out->write.get(), out->write.get()});
  forward.Watch(pid ? *pid : 0);
  in->read.Close();
  out->write.Close();
  if (!pid) {
    result.error = pid.error();
    return result;
  }
  auto pumped =
      Pump(forward, out->read, in->write, input, [&](std::string_view piece) { result.output.append(piece); });
  out->read.Close();
  in->write.Close();
  result.error = WaitFor(forward, *pid);
  if (!pumped && !result.error) result.error = pumped.error();
  return result;
}

base::Expected<void> RunStreamingLines(const std::string& program, const std::vector<std::string>& args,
                                       const std::function<void(std::string_view line)>& on_line,
                                       std::chrono::milliseconds stop_grace) {
  Pipe out = SB_TRY(NewPipe());
  ForwardInterrupts forward(stop_grace);
  auto spawned = Spawn(program, args, {-1, out.write.get(), -1});
  forward.Watch(spawned ? *spawned : 0);
  const pid_t pid = SB_TRY(std::move(spawned));
  out.write.Close();

  LineSplitter lines(on_line);
  Fd no_input;
  auto pumped = Pump(forward, out.read, no_input, {}, [&lines](std::string_view piece) { lines.Feed(piece); });
  out.read.Close();
  lines.Finish();
  std::optional<base::Error> ended = WaitFor(forward, pid);
  if (ended) return *ended;
  if (!pumped) return pumped.error();
  return {};
}

}  // namespace stowbay::platform
