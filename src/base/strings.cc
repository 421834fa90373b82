/*
 * Trims, quotes, parses and compares byte strings without using the locale. The trimming functions
 * return views into the caller's text, so that text must outlive the result, while quoting builds
 * a new string. Number parsing and key matching take a text only if all of it fits, not just a
 * prefix.
 */
#include "base/strings.h"

#include <charconv>
#include <cstdio>

#include "base/ascii.h"

namespace stowbay::base {

std::string_view TrimLeft(std::string_view text, std::string_view chars) {
  // No position found means the text is empty or made up of `chars` alone, and the result is then
  // empty. With empty `chars` nothing is cut.
  const size_t begin = text.find_first_not_of(chars);
  return begin == std::string_view::npos ? std::string_view() : text.substr(begin);
}

std::string_view TrimRight(std::string_view text, std::string_view chars) {
  const size_t last = text.find_last_not_of(chars);
  return last == std::string_view::npos ? std::string_view() : text.substr(0, last + 1);
}

std::string_view Trim(std::string_view text, std::string_view chars) {
  return TrimRight(TrimLeft(text, chars), chars);
}

std::string Quote(std::string_view text, QuoteControls controls) {
  std::string out = "\"";
  for (char c : text) {
    // Where char is signed, a byte such as 0xC3 would be negative, count as below 0x20 and be
    // escaped as a control byte.
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (controls == QuoteControls::kKeep || (byte >= 0x20 && byte != 0x7f)) {
      out += c;
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else {
      // The escape takes four characters and the terminating zero, so eight bytes are enough.
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02x", byte);
      out += hex;
    }
  }
  out += '"';
  return out;
}

std::optional<std::uint64_t> ParseDecimal(std::string_view text) {
  if (text.empty()) return std::nullopt;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  std::uint64_t value = 0;
  // With only digits left, the remaining failure is overflow: 18446744073709551616 is one too
  // large and gives none.
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Walks both keys together, one byte of `field_key` per turn, while `j` moves by one to three
// bytes in `json_key`. For "sk" against a long s and "K", `j` goes 0, 2, 3 and ends at the size,
// which is a match.
bool KeyMatchesFold(std::string_view field_key, std::string_view json_key) {
  size_t j = 0;
  for (char f : field_key) {
    if (j >= json_key.size()) return false;
    const char lower_f = AsciiLower(f);
    const char c = json_key[j];
    if (static_cast<unsigned char>(c) < 0x80) {
      if (AsciiLower(c) != lower_f) return false;
      ++j;
      continue;
    }
    // Outside ASCII only two letters fold onto ASCII ones.
    std::string_view rest = json_key.substr(j);
    if (lower_f == 'k' && rest.starts_with("\xE2\x84\xAA")) {  // U+212A KELVIN SIGN
      j += 3;
    } else if (lower_f == 's' && rest.starts_with("\xC5\xBF")) {  // U+017F LATIN SMALL LETTER LONG S
      j += 2;
    } else {
      return false;
    }
  }
  // Bytes left over mean a longer key: "ids" does not match "id".
  return j == json_key.size();
}

}  // namespace stowbay::base
