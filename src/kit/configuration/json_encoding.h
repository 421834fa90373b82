#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/expected.h"

namespace stowbay::kit::configuration {

// How `EncodeJSON` writes a value.
struct EncodeOptions {
  // Spaces per level; 0 writes compact JSON on one line.
  int indent = 2;
  // Write every number as a double-precision value would be (3.0 as "3",
  // 1e21 as "1e+21"), as a value read into a generic map is written back.
  bool numbers_as_double = false;
};

// Encode `value` the way the host CLI writes its files: keys in the value's
// own order, ": " after keys when indented, "{}" and "[]" for empty
// containers, no trailing newline. Inside strings "<", ">" and "&" are
// written as \u003c, \u003e and \u0026, U+2028 and U+2029 as \u2028 and
// \u2029, control characters other than \n, \r and \t as \u00XX, and bytes
// that are not UTF-8 as \ufffd.
std::string EncodeJSON(const nlohmann::ordered_json& value, const EncodeOptions& options = {});
std::string EncodeJSON(const nlohmann::json& value, const EncodeOptions& options = {});

// Write `value` the shortest way that reads back as the same double, in
// fixed notation ("3", "2.5", "1000000000000000000000").
std::string FormatFloatFixed(double value);

// Parse `bytes` as one JSON value nested at most `base::kMaxJsonDepth`
// deep. The error text names the line, the column and what is wrong, never
// the content.
base::Expected<nlohmann::ordered_json> ParseJSON(std::string_view bytes);

}  // namespace stowbay::kit::configuration
