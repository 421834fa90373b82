#pragma once

// Reading JSON text that may come from anywhere: a damaged file, a broken
// proxy, a hostile server. Every JSON reader of the plugin goes through these
// helpers, so that no input nests deeper than anything walking the parsed
// value can follow and no error text quotes the input.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <istream>
#include <streambuf>
#include <string>
#include <string_view>
#include <vector>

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

// The character a JSON \u escape stands for, read as Go's decoder reads it.
struct JsonEscapeRune {
  char32_t rune;
  bool pair;  // the escape after it was taken too
};

// Return what the escape of UTF-16 code unit `unit` stands for when the
// escape right after it holds `next` (none: no \u escape follows). A high
// and a low surrogate make one character together; any other surrogate,
// alone or in the wrong order, reads as U+FFFD.
JsonEscapeRune DecodeJsonEscape(uint32_t unit, std::optional<uint32_t> next);

// Return `text` with each \u escape of a surrogate that makes no pair
// written as \ufffd, so that a parser which refuses such an escape reads the
// text as Go's decoder does; none when there is no such escape. Every escape
// keeps its length, so offsets into the text still hold.
std::optional<std::string> ReplaceLoneSurrogateEscapes(std::string_view text);

// Return "parse error at line L, column C: `what`" for the byte at `offset`
// of `text`.
std::string JsonErrorAt(std::string_view text, size_t offset, std::string_view what);

// Return the explanation of a failure of nlohmann's parser on `text`
// without any excerpt of the input: "parse error at line 1, column 5: syntax
// error while parsing value - invalid string: missing closing quote".
std::string JsonParseErrorText(const nlohmann::json::exception& error, std::string_view text);

// An input stream buffer that reads `text` in place.
class TextStreamBuffer : public std::streambuf {
 public:
  explicit TextStreamBuffer(std::string_view text) {
    // Only ever read: the get area needs a non-const pointer.
    char* begin = const_cast<char*>(text.data());
    setg(begin, begin, begin + text.size());
  }
};

// Parse `text` into a `J` (nlohmann::json or nlohmann::ordered_json) after
// checking its nesting depth. Error texts never quote the input.
template <typename J = nlohmann::json>
Expected<J> ParseJsonText(std::string_view text, JsonInput input = JsonInput::kWhole) {
  if (std::optional<size_t> deep = FindExcessiveJsonNesting(text, input)) {
    return MakeError(JsonErrorAt(text, *deep, "exceeded max depth of " + std::to_string(kMaxJsonDepth)));
  }
  const std::optional<std::string> repaired = ReplaceLoneSurrogateEscapes(text);
  if (repaired) text = *repaired;
  try {
    if (input == JsonInput::kWhole) return J::parse(text.begin(), text.end());
    // Only a stream is read up to the end of its first value; this one reads
    // the text where it is, so that a large body is not copied.
    TextStreamBuffer buffer(text);
    std::istream stream(&buffer);
    J value;
    stream >> value;
    return value;
  } catch (const nlohmann::json::exception& e) {
    return MakeError(JsonParseErrorText(e, text));
  }
}

// Return `from` as a `To` (for example an nlohmann::ordered_json as an
// nlohmann::json), walking it with a heap stack instead of recursion, so a
// value of any accepted depth converts in every build. With
// `numbers_as_double`, integers become doubles.
template <typename To, typename From>
To ConvertJson(const From& from, bool numbers_as_double = false) {
  To root;
  struct Step {
    const From* source;
    To* target;
  };
  std::vector<Step> pending{{&from, &root}};
  while (!pending.empty()) {
    const Step step = pending.back();
    pending.pop_back();
    const From& source = *step.source;
    To& target = *step.target;
    switch (source.type()) {
      case nlohmann::json::value_t::array: {
        target = To::array();
        auto& elements = target.template get_ref<typename To::array_t&>();
        elements.resize(source.size());
        size_t i = 0;
        for (const From& element : source) pending.push_back({&element, &elements[i++]});
        break;
      }
      case nlohmann::json::value_t::object: {
        target = To::object();
        // Insert every key first: an insertion may move earlier members.
        for (auto it = source.begin(); it != source.end(); ++it) target[it.key()];
        for (auto it = source.begin(); it != source.end(); ++it) {
          pending.push_back({&it.value(), &target[it.key()]});
        }
        break;
      }
      case nlohmann::json::value_t::string:
        target = source.template get_ref<const typename From::string_t&>();
        break;
      case nlohmann::json::value_t::boolean:
        target = source.template get<bool>();
        break;
      case nlohmann::json::value_t::number_integer:
        if (numbers_as_double) {
          target = static_cast<double>(source.template get<int64_t>());
        } else {
          target = source.template get<int64_t>();
        }
        break;
      case nlohmann::json::value_t::number_unsigned:
        if (numbers_as_double) {
          target = static_cast<double>(source.template get<uint64_t>());
        } else {
          target = source.template get<uint64_t>();
        }
        break;
      case nlohmann::json::value_t::number_float:
        target = source.template get<double>();
        break;
      default:
        target = nullptr;
        break;
    }
  }
  return root;
}

}  // namespace stowbay::base
