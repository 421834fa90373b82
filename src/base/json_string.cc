#include "base/json_string.h"

#include "base/utf8.h"

namespace stowbay::base {
namespace {

constexpr char kHex[] = "0123456789abcdef";

// A byte copied unchanged without a look at its neighbours.
bool IsPlainASCII(unsigned char c, bool escape_html) {
  if (c < 0x20 || c >= 0x80 || c == '"' || c == '\\') return false;
  return !escape_html || (c != '<' && c != '>' && c != '&');
}

}  // namespace

void AppendJsonString(std::string& out, std::string_view text, bool escape_html) {
  out += '"';
  size_t i = 0;
  while (i < text.size()) {
    // Copy a run of bytes that need no escape in one go: most text is plain,
    // and long listings write a great many strings.
    size_t plain = i;
    while (plain < text.size() && IsPlainASCII(static_cast<unsigned char>(text[plain]), escape_html)) ++plain;
    if (plain > i) {
      out.append(text.substr(i, plain - i));
      i = plain;
      continue;
    }
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
          // The other control bytes, and '<', '>' and '&'.
          out += "\\u00";
          out += kHex[c >> 4];
          out += kHex[c & 0xf];
      }
      ++i;
      continue;
    }
    const DecodedRune decoded = DecodeRune(text.substr(i));
    if (decoded.rune == kRuneError && decoded.size == 1) {
      out += "\\ufffd";
    } else if (decoded.rune == 0x2028) {
      out += "\\u2028";
    } else if (decoded.rune == 0x2029) {
      out += "\\u2029";
    } else {
      out.append(text.substr(i, decoded.size));
    }
    i += decoded.size;
  }
  out += '"';
}

}  // namespace stowbay::base
