#pragma once

// Durations written as Go writes them on command lines: "90s", "1m30s",
// "1.5h", "250ms".

#include <chrono>
#include <string_view>

#include "base/expected.h"

namespace stowbay::commands {

// Parse `text` as Go's time.ParseDuration does: an optional sign, then one or
// more decimal numbers (with an optional fraction), each followed by a unit
// of "ns", "us" ("µs", "μs"), "ms", "s", "m" or "h"; "0" alone is zero.
// Fails on any other text and on durations beyond the range of int64
// nanoseconds, with Go's message ("time: invalid duration \"5x\"").
base::Expected<std::chrono::nanoseconds> ParseGoDuration(std::string_view text);

// Parse `text` as `ParseGoDuration` does, with "d" (24 hours) as one more
// unit: "30d", "1d12h", "1.5d".
base::Expected<std::chrono::nanoseconds> ParseDurationWithDays(std::string_view text);

}  // namespace stowbay::commands
