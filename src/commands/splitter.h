#pragma once

// Text helpers of the report output: wrapping a text into lines of a given
// width, and the "=" underline of a title.

#include <cstdint>
#include <string>
#include <string_view>

namespace stowbay::commands {

// One line-wrapping pass over a text. Widths are terminal columns (an East
// Asian wide character counts 2), so wrapped cells line up in a table.
class Splitter {
 public:
  // Wrap `text` into lines of at most `max_length` columns.
  Splitter(std::string_view text, int64_t max_length)
      : maxLength(max_length), text_(text), remainderString(text_) {}
  // `remainderString` points into `text_`.
  Splitter(const Splitter&) = delete;
  Splitter& operator=(const Splitter&) = delete;

  // Return the wrapped text: the fragments joined by line feeds (empty for an
  // empty text).
  std::string CreateMultiLineString();

  // Return the next line: as many whole words of the remaining text's first
  // line as fit, one space apart; a word at least `maxLength` wide stands
  // alone and is never broken. Line feeds always end a line, runs of spaces
  // separate like one, empty lines disappear. Empty when nothing is left.
  std::string NextFragment();

 private:
  int64_t maxLength;
  std::string text_;
  // The part of `text_` not yet emitted.
  std::string_view remainderString;
};

// Return a row of "=" as wide as `text` (uncoloured) is on the terminal.
std::string CalculateUnderline(std::string_view text);

}  // namespace stowbay::commands
