#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <utility>

#if defined(_MSC_VER) && !defined(__clang__)
#include <intrin.h>
#endif

// Deep recursion for the parser and the executor: templates may nest
// thousands of blocks and call themselves a hundred thousand times deep, as
// in Go, whose stacks grow on demand. Recursion here runs on the caller's
// stack while a modest budget lasts, then goes on on a thread of its own with
// a large stack, then on another, each one waiting for the next; only when
// the whole budget of such stacks is used does it stop, with an error.
namespace stowbay::gotemplate::deep_stack {

// The stack of all deep-stack threads of one parse or execution together
// (address space, touched on demand): Go's 100,000 nested {{template}} calls
// take well under a quarter of it, a sanitizer build included.
inline constexpr std::size_t kStackBytes = sizeof(void*) >= 8 ? std::size_t{512} << 20 : std::size_t{64} << 20;
// One thread's share. Small enough that AddressSanitizer still cleans up
// the stack an exception leaves (it skips stacks deeper than 64 MiB).
inline constexpr std::size_t kSegmentBytes = std::size_t{32} << 20;
// The end of each thread's stack kept free for unwinding and error reports.
inline constexpr std::size_t kReserveBytes = std::size_t{1} << 20;
// kStackBytes, for parses and executions started from now on; tests lower
// it to reach its end quickly.
inline std::atomic<std::size_t> g_stack_bytes{kStackBytes};
// What a parse or execution may use of the caller's own stack.
inline constexpr std::size_t kCallerBytes = std::size_t{256} << 10;

// The lowest address recursion may reach on this thread (0: no limit set);
// whether this thread is a deep-stack one, and if so, how much of the budget
// is left for the threads after it.
inline thread_local std::uintptr_t t_low = 0;
inline thread_local bool t_deep = false;
inline thread_local std::size_t t_left = 0;

#if defined(_MSC_VER) && !defined(__clang__)
#define SB_GOTEMPLATE_FRAME_ADDRESS() reinterpret_cast<std::uintptr_t>(_AddressOfReturnAddress())
#else
// The real frame, also under AddressSanitizer, whose locals may live elsewhere.
#define SB_GOTEMPLATE_FRAME_ADDRESS() reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0))
#endif

// Whether recursion may go a level deeper on the current stack. Stacks grow
// downwards on every platform built for.
inline bool Room() { return SB_GOTEMPLATE_FRAME_ADDRESS() > t_low; }

// Marks the start of a parse or an execution: on a thread that is not a
// deep-stack one, recursion may use kCallerBytes from here.
class Scope {
 public:
  Scope() : saved_(t_low) {
    if (!t_deep) {
      std::uintptr_t here = SB_GOTEMPLATE_FRAME_ADDRESS();
      t_low = here > kCallerBytes ? here - kCallerBytes : 0;
    }
  }
  ~Scope() { t_low = saved_; }
  Scope(const Scope&) = delete;
  Scope& operator=(const Scope&) = delete;

 private:
  std::uintptr_t saved_;
};

// Starts a thread running fn(arg) on a stack of `bytes` and waits for it;
// false if no such thread could be started. One per platform.
bool RunOnThread(std::size_t bytes, void (*fn)(void*), void* arg);

// Runs `f` on a new deep-stack thread and waits for it, passing on what it
// throws. Returns false, without running `f`, when the budget of deep stacks
// is used up or no thread can start.
template <class F>
bool RunDeep(F&& f) {
  std::size_t left = t_deep ? t_left : g_stack_bytes.load(std::memory_order_relaxed);
  std::size_t bytes = left < kSegmentBytes ? left : kSegmentBytes;
  if (bytes < 2 * kReserveBytes) return false;
  struct Job {
    F& f;
    std::size_t bytes;
    std::size_t left;
    std::exception_ptr error;
    static void Run(void* p) {
      auto* job = static_cast<Job*>(p);
      t_deep = true;
      t_left = job->left;
      std::uintptr_t here = SB_GOTEMPLATE_FRAME_ADDRESS();
      t_low = here - (job->bytes - kReserveBytes);
      try {
        job->f();
      } catch (...) {
        job->error = std::current_exception();
      }
    }
  } job{f, bytes, left - bytes, nullptr};
  if (!RunOnThread(bytes, &Job::Run, &job)) return false;
  if (job.error) std::rethrow_exception(job.error);
  return true;
}

}  // namespace stowbay::gotemplate::deep_stack
