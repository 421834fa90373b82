/*
 * Runs a function to its end on a new pthread with a stack of the given size; Trampoline adapts it
 * to the signature pthreads call.
 */
#include "gotemplate/deep_stack.h"

#include <pthread.h>

namespace stowbay::gotemplate::deep_stack {
namespace {

struct Start {
  void (*fn)(void*);
  void* arg;
};

void* Trampoline(void* p) {
  auto* start = static_cast<Start*>(p);
  start->fn(start->arg);
  return nullptr;
}

}  // namespace

bool RunOnThread(std::size_t bytes, void (*fn)(void*), void* arg) {
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return false;
  Start start{fn, arg};
  pthread_t thread;
  bool ok = pthread_attr_setstacksize(&attr, bytes) == 0 && pthread_create(&thread, &attr, Trampoline, &start) == 0;
  pthread_attr_destroy(&attr);
  // `start` lives in this frame, so the thread must end before the frame does.
  if (ok) pthread_join(thread, nullptr);
  return ok;
}

}  // namespace stowbay::gotemplate::deep_stack
