#pragma once

#include <optional>
#include <string_view>

namespace stowbay::base {

// A boolean in Go's spellings: "1", "t", "T", "TRUE", "true", "True" and
// "0", "f", "F", "FALSE", "false", "False"; nothing for any other text.
inline std::optional<bool> ParseBool(std::string_view text) {
  for (std::string_view yes : {"1", "t", "T", "TRUE", "true", "True"}) {
    if (text == yes) return true;
  }
  for (std::string_view no : {"0", "f", "F", "FALSE", "false", "False"}) {
    if (text == no) return false;
  }
  return std::nullopt;
}

}  // namespace stowbay::base
