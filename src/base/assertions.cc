/*
 * Writes the failed condition and its source position to stderr, then aborts without returning.
 */
#include "base/expected.h"

#include <cstdio>
#include <cstdlib>

namespace stowbay::base {

void AssertionFailed(const char* file, int line, const char* condition) {
  std::fprintf(stderr, "stowbay: internal error: %s:%d: assertion failed: %s\n", file, line, condition);
  std::abort();
}

}  // namespace stowbay::base
