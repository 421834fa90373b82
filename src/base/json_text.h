#pragma once

// Reading JSON text that may come from anywhere: a damaged file, a broken
// proxy, a hostile server. Every JSON reader of the plugin goes through these
// helpers, so that no input nests deeper than anything walking the parsed
// value can follow and no error text quotes the input.

#include <cstddef>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/expected.h"

namespace stowbay::base {

// Deepest nesting of arrays and objects a reader accepts, as Go's decoder.
inline constexpr size_t kMaxJsonDepth = 10000;

// Which part of the text is read.
enum class JsonInput {
  kWhole,       // exactly one value, white space around it allowed
  kFirstValue,  // the first value; whatever follows it is not read
};

// Return the byte offset of the first "[" or "{" of `text` that opens a level
// deeper than `max_depth`, or none. Strings are skipped; the scan does not
// check anything else (the parser does).
std::optional<size_t> FindExcessiveJsonNesting(std::string_view text, JsonInput input = JsonInput::kWhole,
                                               size_t max_depth = kMaxJsonDepth);

// Return "parse error at line L, column C: `what`" for the byte at `offset`
// of `text`.
std::string JsonErrorAt(std::string_view text, size_t offset, std::string_view what);

// Return the explanation of a failure of nlohmann's parser on `text`
// without any excerpt of the input: "parse error at line 1, column 5: syntax
// error while parsing value - invalid string: missing closing quote".
std::string JsonParseErrorText(const nlohmann::json::exception& error, std::string_view text);

// Parse `text` into a `J` (nlohmann::json or nlohmann::ordered_json) after
// checking its nesting depth. Error texts never quote the input.
template <typename J = nlohmann::json>
Expected<J> ParseJsonText(std::string_view text, JsonInput input = JsonInput::kWhole) {
  if (std::optional<size_t> deep = FindExcessiveJsonNesting(text, input)) {
    return MakeError(JsonErrorAt(text, *deep, "exceeded max depth of " + std::to_string(kMaxJsonDepth)));
  }
  try {
    if (input == JsonInput::kWhole) return J::parse(text.begin(), text.end());
    std::istringstream stream{std::string(text)};
    J value;
    stream >> value;
    return value;
  } catch (const nlohmann::json::exception& e) {
    return MakeError(JsonParseErrorText(e, text));
  }
}

}  // namespace stowbay::base
