#include "base/json_text.h"

namespace stowbay::base {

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
