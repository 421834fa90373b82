#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// UTF-8 and Unicode class helpers with Go's rules (utf8 and unicode packages).
namespace stowbay::gotemplate::unicode {

inline constexpr char32_t kRuneError = 0xFFFD;
inline constexpr char32_t kMaxRune = 0x10FFFF;

struct Decoded {
  char32_t rune;
  std::size_t size;  // bytes consumed; 1 with kRuneError for invalid input
};

// Decode the first rune of non-empty `s` as Go's utf8.DecodeRuneInString.
Decoded DecodeRune(std::string_view s);
// Append the UTF-8 form of `r` (invalid runes as U+FFFD).
void AppendRune(std::string& out, char32_t r);
// Number of runes in `s`, invalid bytes counting one each.
std::size_t RuneCount(std::string_view s);
// Whether `r` is a valid Unicode scalar value.
bool ValidRune(char32_t r);
bool IsPrint(char32_t r);
bool IsLetter(char32_t r);
bool IsDigit(char32_t r);

}  // namespace stowbay::gotemplate::unicode
