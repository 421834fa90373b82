/*
 * Converts between bytes and base64 text. The decoder maps each character to six bits, collects
 * them in an accumulator and emits a byte once eight are waiting; the first rule broken ends it
 * with an error carrying an input offset. The encoder takes three bytes at a time and pads what
 * remains, so its output reads back with the standard alphabet and padding on.
 */
#include "base/base64.h"

#include <cstdint>
#include <string>

namespace stowbay::base {
namespace {

Error IllegalAt(size_t offset) { return Error{"illegal base64 data at input byte " + std::to_string(offset)}; }

int Value(char c, Base64Alphabet alphabet) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  const bool standard = alphabet != Base64Alphabet::URL;
  const bool url = alphabet != Base64Alphabet::Standard;
  if ((c == '+' && standard) || (c == '-' && url)) return 62;
  if ((c == '/' && standard) || (c == '_' && url)) return 63;
  return -1;
}

bool IsLineBreak(char c) { return c == '\n' || c == '\r'; }

}  // namespace

Expected<std::string> DecodeBase64(std::string_view text, Base64Alphabet alphabet, bool padded) {
  std::string out;
  // Enough for unpadded text too: a last group of three digits adds two bytes to those of the full
  // groups.
  out.reserve(text.size() / 4 * 3 + 2);
  uint32_t bits = 0;
  int bit_count = 0;
  size_t digits = 0;
  size_t last_digit = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (IsLineBreak(c)) continue;
    if (c == '=') {
      // Padding fills the third and fourth place of the last group, and
      // nothing but line breaks may follow it.
      if (!padded || digits % 4 < 2) return IllegalAt(i);
      // Here `digits % 4` is 2 or 3, so two or one "=" are due: "YQ==" has two digits and needs
      // two.
      size_t missing = 4 - digits % 4;
      size_t j = i;
      for (; j < text.size() && missing > 0; ++j) {
        if (IsLineBreak(text[j])) continue;
        if (text[j] != '=') return IllegalAt(j);
        --missing;
      }
      if (missing > 0) return IllegalAt(text.size());
      for (; j < text.size(); ++j) {
        if (!IsLineBreak(text[j])) return IllegalAt(j);
      }
      return out;
    }
    const int value = Value(c, alphabet);
    if (value < 0) return IllegalAt(i);
    // Bits already emitted stay above the pending ones and fall off the top of the unsigned value.
    // Over one group `bit_count` ends each round at 6, 4, 2 and 0.
    bits = (bits << 6) | static_cast<uint32_t>(value);
    bit_count += 6;
    if (bit_count >= 8) {
      bit_count -= 8;
      out += static_cast<char>((bits >> bit_count) & 0xff);
    }
    ++digits;
    last_digit = i;
  }
  // Tested before the lone digit, so padded "YWJjZ" reports its end, byte 5, and the unpadded form
  // reports byte 4.
  if (padded && digits % 4 != 0) return IllegalAt(text.size());
  // A lone character in the last group carries less than one byte.
  if (digits % 4 == 1) return IllegalAt(last_digit);
  return out;
}

}  // namespace stowbay::base

namespace stowbay::base {

std::string EncodeBase64(std::string_view data) {
  static constexpr char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string encoded;
  encoded.reserve((data.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= data.size(); i += 3) {
    // Without the unsigned casts a byte from 0x80 up could sign-extend over its neighbours.
    const unsigned group = (static_cast<unsigned char>(data[i]) << 16) |
                           (static_cast<unsigned char>(data[i + 1]) << 8) | static_cast<unsigned char>(data[i + 2]);
    for (int shift = 18; shift >= 0; shift -= 6) encoded += kDigits[(group >> shift) & 63];
  }
  const size_t rest = data.size() - i;
  if (rest > 0) {
    // Absent bytes count as zero bits: "f" is 0x66, which gives the values 25 and 32, hence
    // "Zg==".
    unsigned group = static_cast<unsigned char>(data[i]) << 16;
    if (rest == 2) group |= static_cast<unsigned char>(data[i + 1]) << 8;
    encoded += kDigits[(group >> 18) & 63];
    encoded += kDigits[(group >> 12) & 63];
    encoded += rest == 2 ? kDigits[(group >> 6) & 63] : '=';
    encoded += '=';
  }
  return encoded;
}

}  // namespace stowbay::base
