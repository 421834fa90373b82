/*
 * Appends escaped copies of a string to `out`, for HTML, JavaScript and URL queries, keeping what
 * `out` already holds. The HTML and URL escapers go byte by byte: the bytes of a multi-byte UTF-8
 * character pass unchanged through the former and become one %XX apiece in the latter. The
 * JavaScript escaper decodes runes beyond ASCII, since it has to know whether they print.
 */
#include "gotemplate/escape.h"

#include <cstdio>

#include "gotemplate/unicode.h"

namespace stowbay::gotemplate::internal {
namespace {

const char kHex[] = "0123456789ABCDEF";

}  // namespace

void HTMLEscape(std::string& out, std::string_view s) {
  for (char c : s) {
    switch (c) {
      case '"': out += "&#34;"; break;
      case '\'': out += "&#39;"; break;
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      // NUL is replaced by U+FFFD, written here as its three UTF-8 bytes.
      case '\0': out += "\xEF\xBF\xBD"; break;
      default: out.push_back(c);
    }
  }
}

void HTMLTextEscape(std::string& out, std::string_view s) {
  for (char c : s) {
    switch (c) {
      case '"': out += "&#34;"; break;
      case '\'': out += "&#39;"; break;
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '+': out += "&#43;"; break;
      case '\0': out += "\xEF\xBF\xBD"; break;
      default: out.push_back(c);
    }
  }
}

void JSEscape(std::string& out, std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      switch (c) {
        case '\\': out += "\\\\"; break;
        case '\'': out += "\\'"; break;
        case '"': out += "\\\""; break;
        case '<': out += "\\u003C"; break;
        case '>': out += "\\u003E"; break;
        case '&': out += "\\u0026"; break;
        case '=': out += "\\u003D"; break;
        default:
          if (c < ' ') {
            out += "\\u00";
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 0xF]);
          } else {
            out.push_back(static_cast<char>(c));
          }
      }
      ++i;
      continue;
    }
    auto d = unicode::DecodeRune(s.substr(i));
    if (unicode::IsPrint(d.rune)) {
      out.append(s.substr(i, d.size));
    } else {
      char buf[16];
      // Four digits are the minimum: a rune above U+FFFF is written with five or six.
      std::snprintf(buf, sizeof buf, "\\u%04X", static_cast<unsigned>(d.rune));
      out += buf;
    }
    i += d.size;
  }
}

void QueryEscape(std::string& out, std::string_view s) {
  for (char ch : s) {
    // Unsigned, because a negative char would make `c >> 4` index before the start of kHex. "a
    // b/c" becomes "a+b%2Fc".
    unsigned char c = static_cast<unsigned char>(ch);
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
        c == '.' || c == '~') {
      out.push_back(static_cast<char>(c));
    } else if (c == ' ') {
      out.push_back('+');
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xF]);
    }
  }
}

}  // namespace stowbay::gotemplate::internal
