/*
 * Runs a function to its end on a new Windows thread with a stack of the given size; Trampoline
 * adapts it to the signature _beginthreadex calls.
 */
#include "gotemplate/deep_stack.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#include <process.h>

namespace stowbay::gotemplate::deep_stack {
namespace {

struct Start {
  void (*fn)(void*);
  void* arg;
};

unsigned __stdcall Trampoline(void* p) {
  auto* start = static_cast<Start*>(p);
  start->fn(start->arg);
  return 0;
}

}  // namespace

bool RunOnThread(std::size_t bytes, void (*fn)(void*), void* arg) {
  Start start{fn, arg};
  // Reserve `bytes` of address space for the stack; pages are committed as used.
  std::uintptr_t handle = _beginthreadex(nullptr, static_cast<unsigned>(bytes), Trampoline, &start,
                                         STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
  if (handle == 0) return false;
  // `start` lives in this frame, so the thread must end before the frame does.
  WaitForSingleObject(reinterpret_cast<HANDLE>(handle), INFINITE);
  // _beginthreadex leaves closing the handle to its caller.
  CloseHandle(reinterpret_cast<HANDLE>(handle));
  return true;
}

}  // namespace stowbay::gotemplate::deep_stack
