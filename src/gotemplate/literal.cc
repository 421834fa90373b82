/*
 * Turns the text of quoted and numeric literals into values by Go's rules, turning away spellings
 * that strtod or a plain digit loop would let through. Integers pass an underscore check, then a
 * digit loop that picks the base from the prefix; floats share the underscore check and end in
 * strtod. Strings are decoded one character at a time by UnquoteChar, which works on its own for
 * character constants too. No state is kept between calls, and failure is a false return that may
 * leave outputs unset or half written.
 */
#include "gotemplate/literal.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>

#include "gotemplate/unicode.h"

namespace stowbay::gotemplate::internal {
namespace {

// Go's strconv underscoreOK: underscores only between digits or after a base prefix.
bool UnderscoreOK(std::string_view s) {
  // The class of the previous character: '^' at the start, '0' for a digit or a base prefix, '_'
  // for an underscore, '!' for anything else. So "0x_1F" passes, while "_1", "1__2", "1_.5" and
  // "1_" fail.
  char saw = '^';
  std::size_t i = 0;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) s.remove_prefix(1);
  bool hex = false;
  if (s.size() >= 2 && s[0] == '0') {
    char b = static_cast<char>(s[1] | 0x20);
    if (b == 'b' || b == 'o' || b == 'x') {
      hex = b == 'x';
      i = 2;
      saw = '0';
    }
  }
  for (; i < s.size(); ++i) {
    char c = s[i];
    if ((c >= '0' && c <= '9') || (hex && ((c | 0x20) >= 'a' && (c | 0x20) <= 'f'))) {
      saw = '0';
      continue;
    }
    if (c == '_') {
      if (saw != '0') return false;
      saw = '_';
      continue;
    }
    if (saw == '_') return false;
    saw = '!';
  }
  return saw != '_';
}

// strconv.ParseUint(s, 0, 64); false on syntax error or overflow.
bool ParseUint0(std::string_view s, std::uint64_t& out) {
  if (s.empty()) return false;
  int base = 10;
  bool prefixed = false;
  if (s[0] == '0') {
    // Three characters are needed so that something follows the prefix. A bare "0x" falls to the
    // octal branch, where 'x' is too large a digit and is rejected.
    if (s.size() >= 3 && (s[1] | 0x20) == 'x') {
      base = 16;
      s.remove_prefix(2);
      prefixed = true;
    } else if (s.size() >= 3 && (s[1] | 0x20) == 'o') {
      base = 8;
      s.remove_prefix(2);
      prefixed = true;
    } else if (s.size() >= 3 && (s[1] | 0x20) == 'b') {
      base = 2;
      s.remove_prefix(2);
      prefixed = true;
    } else {
      base = 8;
      s.remove_prefix(1);
      prefixed = true;
      if (s.empty()) {
        out = 0;
        return true;
      }
    }
  }
  (void)prefixed;
  std::uint64_t n = 0;
  bool any = false;
  for (char c : s) {
    if (c == '_') continue;
    int d;
    if (c >= '0' && c <= '9') {
      d = c - '0';
    } else if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') {
      d = (c | 0x20) - 'a' + 10;
    } else {
      return false;
    }
    if (d >= base) return false;
    // Tests n * base + d against the limit without computing it, since the product could wrap. In
    // base 10 with n = 1844674407370955161, d = 5 passes and gives UINT64_MAX, while d = 6 lowers
    // the quotient to 1844674407370955160 and fails.
    if (n > (UINT64_MAX - static_cast<std::uint64_t>(d)) / static_cast<std::uint64_t>(base)) return false;
    n = n * static_cast<std::uint64_t>(base) + static_cast<std::uint64_t>(d);
    any = true;
  }
  if (!any && base != 8) return false;
  out = n;
  return true;
}

}  // namespace

bool UnquoteChar(std::string_view& s, char quote, char32_t& value, bool& multibyte) {
  multibyte = false;
  if (s.empty()) return false;
  unsigned char c = static_cast<unsigned char>(s[0]);
  // An unescaped closing quote is not a character of the literal. This is what makes Unquote fail
  // on a quote in the middle of its text.
  if (c == static_cast<unsigned char>(quote) && (quote == '\'' || quote == '"')) return false;
  if (c >= 0x80) {
    auto d = unicode::DecodeRune(s);
    s.remove_prefix(d.size);
    value = d.rune;
    multibyte = true;
    return true;
  }
  if (c != '\\') {
    value = c;
    s.remove_prefix(1);
    return true;
  }
  if (s.size() <= 1) return false;
  char e = s[1];
  // The backslash and the letter after it are consumed before the escape is checked, so `s` has
  // already moved when a bad escape returns false.
  s.remove_prefix(2);
  auto hexval = [](char h) -> int {
    if (h >= '0' && h <= '9') return h - '0';
    if (h >= 'a' && h <= 'f') return h - 'a' + 10;
    if (h >= 'A' && h <= 'F') return h - 'A' + 10;
    return -1;
  };
  switch (e) {
    case 'a': value = '\a'; return true;
    case 'b': value = '\b'; return true;
    case 'f': value = '\f'; return true;
    case 'n': value = '\n'; return true;
    case 'r': value = '\r'; return true;
    case 't': value = '\t'; return true;
    case 'v': value = '\v'; return true;
    case 'x':
    case 'u':
    case 'U': {
      int n = e == 'x' ? 2 : (e == 'u' ? 4 : 8);
      if (static_cast<int>(s.size()) < n) return false;
      char32_t v = 0;
      for (int j = 0; j < n; ++j) {
        int x = hexval(s[j]);
        if (x < 0) return false;
        v = (v << 4) | static_cast<char32_t>(x);
      }
      s.remove_prefix(n);
      if (e == 'x') {
        value = v;  // a single byte
        return true;
      }
      if (!unicode::ValidRune(v)) return false;
      value = v;
      multibyte = true;
      return true;
    }
    case '0':
    case '1':
    case '2':
    case '3':
    case '4':
    case '5':
    case '6':
    case '7': {
      char32_t v = static_cast<char32_t>(e - '0');
      // The first digit is in `e`, so exactly two more must follow: \101 builds up as 1, 8, 65.
      // Three digits can reach 511, hence the limit below, which rejects \400 (256).
      if (s.size() < 2) return false;
      for (int j = 0; j < 2; ++j) {
        int x = s[j] - '0';
        if (x < 0 || x > 7) return false;
        v = (v << 3) | static_cast<char32_t>(x);
      }
      s.remove_prefix(2);
      if (v > 255) return false;
      value = v;
      return true;
    }
    case '\\': value = '\\'; return true;
    case '\'':
    case '"':
      // Only the surrounding quote may be escaped: \' is an error inside "..." and \" is one
      // inside '...'.
      if (e != quote) return false;
      value = static_cast<char32_t>(e);
      return true;
    default: return false;
  }
}

bool ParseIntText(std::string_view text, std::uint64_t& u, bool& u_ok, std::int64_t& i, bool& i_ok) {
  u_ok = false;
  i_ok = false;
  if (!UnderscoreOK(text)) return false;
  std::string_view s = text;
  bool neg = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  std::uint64_t mag;
  // An empty text fails here, so text[0] below exists. Past this point the result is true even
  // when neither type can hold the value: "-9223372036854775809" leaves both flags false.
  if (!ParseUint0(s, mag)) return false;
  // ParseUint rejects any sign.
  if (text[0] != '+' && text[0] != '-') {
    u = mag;
    u_ok = true;
  }
  if (neg) {
    if (mag <= static_cast<std::uint64_t>(INT64_MAX) + 1) {
      // Negating as unsigned lets the magnitude 9223372036854775808 become INT64_MIN without
      // signed overflow.
      i = static_cast<std::int64_t>(0 - mag);
      i_ok = true;
    }
  } else if (mag <= static_cast<std::uint64_t>(INT64_MAX)) {
    i = static_cast<std::int64_t>(mag);
    i_ok = true;
  }
  return true;
}

bool ParseFloatText(std::string_view text, double& out) {
  if (!UnderscoreOK(text)) return false;
  // strtod stops at an underscore, so it gets a copy without them.
  std::string s;
  for (char c : text) {
    if (c != '_') s.push_back(c);
  }
  if (s.empty()) return false;
  std::string_view body = s;
  if (body[0] == '+' || body[0] == '-') body.remove_prefix(1);
  if (body.empty()) return false;
  bool hex = body.size() >= 2 && body[0] == '0' && (body[1] | 0x20) == 'x';
  if (hex) {
    // Go requires a 'p' exponent in hexadecimal floats.
    if (body.find_first_of("pP") == std::string_view::npos) return false;
  } else {
    if (body.size() >= 2 && body[0] == '0' && ((body[1] | 0x20) == 'o' || (body[1] | 0x20) == 'b')) return false;
    bool digit = false;
    for (char c : body) {
      if (c >= '0' && c <= '9') digit = true;
      if (c == 'e' || c == 'E') break;
    }
    if (!digit) return false;
  }
  // strtod also skips leading blanks and reads forms such as "nan(1)"; limiting the characters
  // keeps both out.
  for (char c : body) {
    if (!((c >= '0' && c <= '9') || c == '.' || c == '+' || c == '-' || ((c | 0x20) >= 'a' && (c | 0x20) <= 'f') ||
          (c | 0x20) == 'x' || (c | 0x20) == 'p')) {
      return false;
    }
  }
  // strtod sets errno on a range error but does not clear it otherwise. An infinite result with
  // ERANGE is overflow and fails; a value too close to zero may set ERANGE as well and is
  // accepted.
  errno = 0;
  char* end = nullptr;
  double v = std::strtod(s.c_str(), &end);
  if (end != s.c_str() + s.size()) return false;
  if (errno == ERANGE && std::isinf(v)) return false;
  out = v;
  return true;
}

bool Unquote(std::string_view quoted, std::string& out) {
  out.clear();
  if (quoted.size() < 2) return false;
  char quote = quoted[0];
  if (quote != quoted.back()) return false;
  std::string_view s = quoted.substr(1, quoted.size() - 2);
  if (quote == '`') {
    if (s.find('`') != std::string_view::npos) return false;
    for (char c : s) {
      // Go drops carriage returns from raw strings.
      if (c != '\r') out.push_back(c);
    }
    return true;
  }
  if (quote != '"') return false;
  if (s.find('\n') != std::string_view::npos) return false;
  while (!s.empty()) {
    char32_t r;
    bool multibyte;
    if (!UnquoteChar(s, '"', r, multibyte)) return false;
    if (r < 0x80 || !multibyte) {
      out.push_back(static_cast<char>(r));
    } else {
      unicode::AppendRune(out, r);
    }
  }
  return true;
}

}  // namespace stowbay::gotemplate::internal
