#pragma once

#include <cstdint>
#include <string>

#include "gotemplate/value.h"

// Go's time.Duration for records that hold one: a count of nanoseconds of the
// defined type "time.Duration" (kind int64) with Go's methods, so that
// templates print it as Go does ("1m30s") and may call its methods
// ({{.Interval.Seconds}}).
namespace stowbay::gotemplate {

// The type "time.Duration" with the methods Abs, Hours, Microseconds,
// Milliseconds, Minutes, Nanoseconds, Round, Seconds, String and Truncate.
const Type* DurationType();

// A Duration of `nanoseconds`.
inline Value Duration(std::int64_t nanoseconds) { return Value::Int(nanoseconds, DurationType()); }

// Go's Duration.String: "72h3m0.5s", "1m30s", "1.5µs", "-2ms", "0s".
std::string FormatDuration(std::int64_t nanoseconds);

}  // namespace stowbay::gotemplate
