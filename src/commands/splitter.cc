/*
 * Wraps text into lines measured in terminal columns. Each NextFragment call takes one line off
 * the front of `remainderString`, and CreateMultiLineString repeats that until an empty fragment
 * signals the end. The remainder is a view into the splitter's own text, so advancing copies
 * nothing.
 */
#include "commands/splitter.h"

#include "kit/terminal/ui.h"

namespace stowbay::commands {
namespace {

// Only spaces and line feeds separate words; a tab counts as part of a word.
constexpr std::string_view kBlank = " \n";

std::string_view Strip(std::string_view text) {
  const size_t first = text.find_first_not_of(kBlank);
  if (first == std::string_view::npos) return {};
  const size_t last = text.find_last_not_of(kBlank);
  return text.substr(first, last - first + 1);
}

// Signed, to compare directly with the signed `maxLength`.
int64_t Width(std::string_view text) { return static_cast<int64_t>(kit::terminal::DisplayWidth(text)); }

}  // namespace

std::string Splitter::CreateMultiLineString() {
  std::string text = NextFragment();
  for (std::string fragment = NextFragment(); !fragment.empty(); fragment = NextFragment()) {
    text += '\n';
    text += fragment;
  }
  return text;
}

std::string Splitter::NextFragment() {
  if (remainderString.empty()) return {};
  const std::string_view remainder = Strip(remainderString);

  // Words of the first line only: a line feed ends the fragment.
  std::string fragment;
  int64_t fragment_width = 0;
  // Everything before `taken` belongs to the words put into the fragment.
  size_t taken = 0;
  size_t position = 0;
  while (position < remainder.size()) {
    const size_t start = remainder.find_first_not_of(' ', position);
    if (start == std::string_view::npos || remainder[start] == '\n') break;
    size_t end = remainder.find_first_of(" \n", start);
    if (end == std::string_view::npos) end = remainder.size();
    const std::string_view word = remainder.substr(start, end - start);
    const int64_t word_width = Width(word);
    // A word this wide gets its own line. If words are already collected, it waits for the next
    // call: at width 5, "ab abcdef" gives "ab", then "abcdef". Taking it when the fragment is
    // empty guarantees progress for any `maxLength`.
    if (word_width >= maxLength) {
      if (fragment.empty()) {
        fragment = word;
        taken = end;
      }
      break;
    }
    // The 1 is the joining space: at width 7, "one two" measures 3 + 1 + 3 = 7 and still fits.
    const int64_t joined_width = fragment.empty() ? word_width : fragment_width + 1 + word_width;
    if (joined_width > maxLength) break;
    if (!fragment.empty()) fragment += ' ';
    fragment += word;
    fragment_width = joined_width;
    taken = end;
    position = end;
  }
  // Stripping drops the separators after the last word taken, so the next call starts on a word or
  // finds nothing left.
  remainderString = Strip(remainder.substr(taken));
  return fragment;
}

std::string CalculateUnderline(std::string_view text) { return std::string(kit::terminal::DisplayWidth(text), '='); }

}  // namespace stowbay::commands
