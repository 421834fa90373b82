#pragma once

#include <string>

#include "gotemplate/value.h"

// The `json` function of --format templates: a value written as Go's
// encoding/json encoder writes it with HTML escaping turned off.
namespace stowbay::gotemplate::internal {

// Append `v` as compact JSON: struct fields in declared order under their
// JSON keys (empty ones left out where tagged so), map entries sorted by key,
// nil slices, maps and pointers as null, []uint8 as base64 text. Throws
// CallError with Go's text for what encoding/json refuses (funcs, complex
// numbers, NaN and infinities, maps with other than string or integer keys).
void AppendJson(std::string& out, const Value& v);

}  // namespace stowbay::gotemplate::internal
