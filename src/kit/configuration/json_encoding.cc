#include "kit/configuration/json_encoding.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <string>

#include "base/json_text.h"

namespace stowbay::kit::configuration {
namespace {

constexpr char kHex[] = "0123456789abcdef";

void AppendUnicodeEscape(std::string& out, uint32_t code) {
  out += "\\u";
  out += kHex[(code >> 12) & 0xf];
  out += kHex[(code >> 8) & 0xf];
  out += kHex[(code >> 4) & 0xf];
  out += kHex[code & 0xf];
}

// Length of the valid UTF-8 sequence starting at `s[i]`, or 0 when the byte
// there does not begin one.
size_t Utf8SequenceLength(std::string_view s, size_t i) {
  auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char b0 = byte(i);
  size_t length;
  uint32_t min;
  uint32_t code;
  if (b0 < 0x80) return 1;
  if ((b0 & 0xe0) == 0xc0) {
    length = 2, min = 0x80, code = b0 & 0x1f;
  } else if ((b0 & 0xf0) == 0xe0) {
    length = 3, min = 0x800, code = b0 & 0x0f;
  } else if ((b0 & 0xf8) == 0xf0) {
    length = 4, min = 0x10000, code = b0 & 0x07;
  } else {
    return 0;
  }
  if (i + length > s.size()) return 0;
  for (size_t k = 1; k < length; ++k) {
    if ((byte(i + k) & 0xc0) != 0x80) return 0;
    code = (code << 6) | (byte(i + k) & 0x3f);
  }
  if (code < min || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff)) return 0;
  return length;
}

void AppendString(std::string& out, std::string_view s) {
  out += '"';
  for (size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        // Escaped so that the text stays safe inside HTML.
        case '<':
        case '>':
        case '&': AppendUnicodeEscape(out, c); break;
        default:
          if (c < 0x20) {
            AppendUnicodeEscape(out, c);
          } else {
            out += static_cast<char>(c);
          }
      }
      ++i;
      continue;
    }
    size_t length = Utf8SequenceLength(s, i);
    if (length == 0) {
      out += "\\ufffd";
      ++i;
      continue;
    }
    // U+2028 and U+2029 end lines in JavaScript.
    if (length == 3 && c == 0xe2 && static_cast<unsigned char>(s[i + 1]) == 0x80 &&
        (static_cast<unsigned char>(s[i + 2]) & 0xfe) == 0xa8) {
      AppendUnicodeEscape(out, static_cast<unsigned char>(s[i + 2]) == 0xa8 ? 0x2028 : 0x2029);
    } else {
      out.append(s.substr(i, length));
    }
    i += length;
  }
  out += '"';
}

// Shortest round-trip text of `value`; fixed notation except for very small
// or very large magnitudes, with a one-digit negative exponent kept short
// ("1e-7", "1e+21").
std::string FormatDouble(double value) {
  double magnitude = std::fabs(value);
  char buffer[64];
  if (magnitude != 0 && (magnitude < 1e-6 || magnitude >= 1e21)) {
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
    std::string text(buffer, result.ptr);
    size_t n = text.size();
    if (n >= 4 && text[n - 4] == 'e' && text[n - 3] == '-' && text[n - 2] == '0') {
      text.erase(n - 2, 1);
    }
    return text;
  }
  return FormatFloatFixed(value);
}

template <typename Json>
void Encode(std::string& out, const Json& value, const EncodeOptions& options, int depth) {
  auto newline = [&](int level) {
    if (options.indent <= 0) return;
    out += '\n';
    out.append(static_cast<size_t>(options.indent * level), ' ');
  };
  switch (value.type()) {
    case nlohmann::json::value_t::null:
    case nlohmann::json::value_t::discarded:
      out += "null";
      break;
    case nlohmann::json::value_t::boolean:
      out += value.template get<bool>() ? "true" : "false";
      break;
    case nlohmann::json::value_t::number_integer:
      if (options.numbers_as_double) {
        out += FormatDouble(static_cast<double>(value.template get<int64_t>()));
      } else {
        out += std::to_string(value.template get<int64_t>());
      }
      break;
    case nlohmann::json::value_t::number_unsigned:
      if (options.numbers_as_double) {
        out += FormatDouble(static_cast<double>(value.template get<uint64_t>()));
      } else {
        out += std::to_string(value.template get<uint64_t>());
      }
      break;
    case nlohmann::json::value_t::number_float:
      out += FormatDouble(value.template get<double>());
      break;
    case nlohmann::json::value_t::string:
      AppendString(out, value.template get_ref<const std::string&>());
      break;
    case nlohmann::json::value_t::binary:
      out += "null";
      break;
    case nlohmann::json::value_t::array: {
      if (value.empty()) {
        out += "[]";
        break;
      }
      out += '[';
      bool first = true;
      for (const auto& element : value) {
        if (!first) out += ',';
        first = false;
        newline(depth + 1);
        Encode(out, element, options, depth + 1);
      }
      newline(depth);
      out += ']';
      break;
    }
    case nlohmann::json::value_t::object: {
      if (value.empty()) {
        out += "{}";
        break;
      }
      out += '{';
      bool first = true;
      for (auto it = value.begin(); it != value.end(); ++it) {
        if (!first) out += ',';
        first = false;
        newline(depth + 1);
        AppendString(out, it.key());
        out += options.indent > 0 ? ": " : ":";
        Encode(out, it.value(), options, depth + 1);
      }
      newline(depth);
      out += '}';
      break;
    }
  }
}

}  // namespace

std::string FormatFloatFixed(double value) {
  // Take the shortest round-trip digits from the scientific form and place
  // the point by hand: a fixed-notation conversion would print every digit
  // of large values exactly (2^64 as 18446744073709551616) where the
  // shortest digits padded with zeros are wanted (18446744073709552000).
  char buffer[64];
  auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  std::string_view text(buffer, static_cast<size_t>(result.ptr - buffer));
  if (text == "inf" || text == "-inf" || text == "nan" || text == "-nan") return std::string(text);
  std::string out;
  if (text.front() == '-') {
    out += '-';
    text.remove_prefix(1);
  }
  size_t e = text.find('e');
  std::string digits;
  for (char c : text.substr(0, e)) {
    if (c != '.') digits += c;
  }
  int exponent = 0;
  std::from_chars(text.data() + e + 1 + (text[e + 1] == '+' ? 1 : 0), text.data() + text.size(),
                  exponent);
  // The value is 0.<digits> * 10^(exponent + 1).
  int point = exponent + 1;
  if (point <= 0) {
    out += "0.";
    out.append(static_cast<size_t>(-point), '0');
    out += digits;
  } else if (static_cast<size_t>(point) >= digits.size()) {
    out += digits;
    out.append(static_cast<size_t>(point) - digits.size(), '0');
  } else {
    out += digits.substr(0, static_cast<size_t>(point));
    out += '.';
    out += digits.substr(static_cast<size_t>(point));
  }
  return out;
}

std::string EncodeJSON(const nlohmann::ordered_json& value, const EncodeOptions& options) {
  std::string out;
  Encode(out, value, options, 0);
  return out;
}

std::string EncodeJSON(const nlohmann::json& value, const EncodeOptions& options) {
  std::string out;
  Encode(out, value, options, 0);
  return out;
}

base::Expected<nlohmann::ordered_json> ParseJSON(std::string_view bytes) {
  return base::ParseJsonText<nlohmann::ordered_json>(bytes);
}

}  // namespace stowbay::kit::configuration
