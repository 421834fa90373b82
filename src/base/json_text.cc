#include "base/json_text.h"

#include "base/utf8.h"

namespace stowbay::base {
namespace {

bool IsSurrogate(uint32_t unit) { return unit >= 0xD800 && unit <= 0xDFFF; }

// The code unit of the four hexadecimal digits at `text[at]`, if there are.
std::optional<uint32_t> CodeUnitAt(std::string_view text, size_t at) {
  if (text.size() < at + 4) return std::nullopt;
  uint32_t unit = 0;
  for (size_t i = at; i < at + 4; ++i) {
    const char c = text[i];
    uint32_t digit = 0;
    if (c >= '0' && c <= '9') {
      digit = static_cast<uint32_t>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      digit = static_cast<uint32_t>(c - 'a' + 10);
    } else if (c >= 'A' && c <= 'F') {
      digit = static_cast<uint32_t>(c - 'A' + 10);
    } else {
      return std::nullopt;
    }
    unit = unit * 16 + digit;
  }
  return unit;
}

}  // namespace

JsonEscapeRune DecodeJsonEscape(uint32_t unit, std::optional<uint32_t> next) {
  if (!IsSurrogate(unit)) return {static_cast<char32_t>(unit), false};
  if (unit <= 0xDBFF && next && *next >= 0xDC00 && *next <= 0xDFFF) {
    return {static_cast<char32_t>(0x10000 + ((unit - 0xD800) << 10) + (*next - 0xDC00)), true};
  }
  return {kRuneError, false};
}

std::optional<std::string> ReplaceLoneSurrogateEscapes(std::string_view text) {
  std::optional<std::string> out;
  size_t at = 0;
  while ((at = text.find('\\', at)) != std::string_view::npos) {
    // Any other escape is two bytes long, so the "u" after an escaped
    // backslash starts no escape.
    if (at + 1 >= text.size() || text[at + 1] != 'u') {
      at += 2;
      continue;
    }
    const std::optional<uint32_t> unit = CodeUnitAt(text, at + 2);
    if (!unit) {
      at += 2;
      continue;
    }
    std::optional<uint32_t> next;
    if (text.size() >= at + 8 && text[at + 6] == '\\' && text[at + 7] == 'u') next = CodeUnitAt(text, at + 8);
    if (DecodeJsonEscape(*unit, next).pair) {
      at += 12;
      continue;
    }
    if (IsSurrogate(*unit)) {
      if (!out) out.emplace(text);
      out->replace(at + 2, 4, "fffd");
    }
    at += 6;
  }
  return out;
}

std::optional<size_t> FindExcessiveJsonNesting(std::string_view text, JsonInput input, size_t max_depth) {
  size_t depth = 0;
  bool in_string = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    switch (c) {
      case '"':
        in_string = true;
        break;
      case '[':
      case '{':
        if (++depth > max_depth) return i;
        break;
      case ']':
      case '}':
        if (depth > 0 && --depth == 0 && input == JsonInput::kFirstValue) return std::nullopt;
        break;
      default:
        break;
    }
  }
  return std::nullopt;
}

std::string JsonErrorAt(std::string_view text, size_t offset, std::string_view what) {
  if (offset > text.size()) offset = text.size();
  size_t line = 1;
  size_t line_start = 0;
  for (size_t i = 0; i < offset; ++i) {
    if (text[i] == '\n') {
      ++line;
      line_start = i + 1;
    }
  }
  return "parse error at line " + std::to_string(line) + ", column " + std::to_string(offset - line_start + 1) +
         ": " + std::string(what);
}

std::string JsonParseErrorText(const nlohmann::json::exception& error, std::string_view text) {
  std::string what = error.what();
  // Drop the "[json.exception.parse_error.101] " prefix.
  if (what.rfind("[json.exception.", 0) == 0) {
    if (size_t bracket = what.find("] "); bracket != std::string::npos) what.erase(0, bracket + 2);
  }
  // The library counts a line feed that breaks a string as the start of
  // the next line ("line 3, column 0"); count from the byte instead.
  const auto* parse_error = dynamic_cast<const nlohmann::json::parse_error*>(&error);
  if (parse_error != nullptr && what.rfind("parse error at line ", 0) == 0) {
    if (size_t colon = what.find(": "); colon != std::string::npos) {
      what.erase(0, colon + 2);
      if (size_t excerpt = what.find("; last read: "); excerpt != std::string::npos) what.resize(excerpt);
      return JsonErrorAt(text, parse_error->byte == 0 ? 0 : parse_error->byte - 1, what);
    }
  }
  // The parser quotes what it read last, which may be a secret of the
  // document; the line and column say where to look.
  if (size_t excerpt = what.find("; last read: "); excerpt != std::string::npos) what.resize(excerpt);
  // A number too large for a double is the only other error that names
  // a piece of the input ("number overflow parsing '1e999'").
  if (error.id == 406) return "number overflow";
  return what;
}

}  // namespace stowbay::base
