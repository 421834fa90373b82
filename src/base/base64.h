#pragma once

#include <string>
#include <string_view>

#include "base/expected.h"

namespace stowbay::base {

// Which characters stand for the values 62 and 63.
enum class Base64Alphabet {
  Standard,  // "+" and "/"
  URL,       // "-" and "_"
  Either,    // both pairs, even mixed in one text
};

// Decode the base64 `text`. `padded`: the text comes in groups of four with
// "=" filling the last one; otherwise "=" is refused and the last group may
// be short. Line feeds and carriage returns are skipped, as Go's decoder does;
// bits left over after the last byte are ignored. The error reads
// "illegal base64 data at input byte N".
Expected<std::string> DecodeBase64(std::string_view text, Base64Alphabet alphabet, bool padded);

}  // namespace stowbay::base

namespace stowbay::base {

// Encode `data` in the standard alphabet with "=" padding.
std::string EncodeBase64(std::string_view data);

}  // namespace stowbay::base
