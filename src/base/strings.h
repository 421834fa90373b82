#pragma once

// Small byte-string helpers that several layers need: trimming and quoting
// for messages. Letter case is in base/ascii.h.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace stowbay::base {

// The ASCII white space bytes: space, tab, line feed, vertical tab, form
// feed and carriage return.
inline constexpr std::string_view kAsciiSpace = " \t\n\v\f\r";

// `text` without the bytes of `chars` at its start.
std::string_view TrimLeft(std::string_view text, std::string_view chars);
// `text` without the bytes of `chars` at its end.
std::string_view TrimRight(std::string_view text, std::string_view chars);
// `text` without the bytes of `chars` at either end.
std::string_view Trim(std::string_view text, std::string_view chars = kAsciiSpace);

// What `Quote` escapes besides quotes and backslashes.
enum class QuoteControls {
  kEscape,  // line feed, carriage return and tab as \n, \r, \t; other control bytes and DEL as \xNN
  kKeep,    // nothing: control bytes stay as they are
};

// Return `text` in double quotes, the way error messages show a value, with
// '"' and '\' escaped by a backslash and control bytes as `controls` says.
std::string Quote(std::string_view text, QuoteControls controls = QuoteControls::kEscape);

// The value of `text` when it is a decimal number written in digits only
// (no sign, space or point) within 64 bits; none otherwise.
std::optional<std::uint64_t> ParseDecimal(std::string_view text);

// Whether the object key `json_key` names the field keyed `field_key` (ASCII)
// when letter case is ignored: ASCII letters match either case, and the Kelvin
// sign and the long s match "k" and "s", as Go's encoding/json matches keys.
bool KeyMatchesFold(std::string_view field_key, std::string_view json_key);

}  // namespace stowbay::base
