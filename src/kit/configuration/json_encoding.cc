/*
 * Turns nlohmann JSON trees into text and text back into trees. Both `EncodeJSON` overloads start
 * the recursive `Encode` at depth 0, and the whole recursion appends to one output string.
 * Floating-point values go through `FormatDouble`, which picks the notation by magnitude and
 * leaves the fixed form to `FormatFloatFixed`. Parsing is handed on to `base::ParseJsonText`,
 * asking for an ordered tree.
 */
#include "kit/configuration/json_encoding.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <string>

#include "base/json_string.h"
#include "base/json_text.h"

namespace stowbay::kit::configuration {
namespace {

// Shortest round-trip text of `value`; fixed notation except for very small
// or very large magnitudes, with a one-digit negative exponent kept short
// ("1e-7", "1e+21").
std::string FormatDouble(double value) {
  double magnitude = std::fabs(value);
  char buffer[64];
  // Zero is excluded because it lies below 1e-6 yet has to come out as "0". The bounds are half
  // open: 0.000001 and 1e20 stay fixed, 1e-7 and 1e21 do not.
  if (magnitude != 0 && (magnitude < 1e-6 || magnitude >= 1e21)) {
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
    std::string text(buffer, result.ptr);
    size_t n = text.size();
    // `to_chars` writes at least two exponent digits. In "1e-07" n is 5, so positions 1 to 3 hold
    // "e-0" and the zero is dropped; "1.5e-10" has a 1 in that place and stays whole.
    if (n >= 4 && text[n - 4] == 'e' && text[n - 3] == '-' && text[n - 2] == '0') {
      text.erase(n - 2, 1);
    }
    return text;
  }
  return FormatFloatFixed(value);
}

// `depth` is the nesting level of `value` itself: children are written at `depth + 1` and the
// closing bracket returns to `depth`. It is a template so that ordered and sorted trees share one
// encoder.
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
      // Going through double can change integers beyond 2^53: 9007199254740993 comes out as
      // 9007199254740992.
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
      base::AppendJsonString(out, value.template get_ref<const std::string&>());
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
      // The order is the container's own: insertion order for `ordered_json`, sorted by key for
      // `nlohmann::json`.
      for (auto it = value.begin(); it != value.end(); ++it) {
        if (!first) out += ',';
        first = false;
        newline(depth + 1);
        base::AppendJsonString(out, it.key());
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
  // Without a precision argument `to_chars` gives the fewest digits that read back as the same
  // double. It writes no terminating zero, so the length has to come from `result.ptr`.
  auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  std::string_view text(buffer, static_cast<size_t>(result.ptr - buffer));
  // These have no exponent part, which the code below relies on finding.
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
  // `from_chars` accepts a leading minus but not a plus, so a plus is stepped over first.
  std::from_chars(text.data() + e + 1 + (text[e + 1] == '+' ? 1 : 0), text.data() + text.size(),
                  exponent);
  // The value is 0.<digits> * 10^(exponent + 1).
  int point = exponent + 1;
  // Three places for the point: 1e-6 has digits "1" and point -5, giving "0." plus five zeros plus
  // "1"; 2^64 has 17 digits and point 20, so three zeros follow; 2.5 has digits "25" and point 1,
  // so it splits into "2.5".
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
