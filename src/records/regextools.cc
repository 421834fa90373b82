/*
 * Assembles regular expressions as plain text: pieces are joined, then wrapped in brackets or
 * anchors, and only `Literal` escapes, so plain text must pass through it before it is used as a
 * piece.
 */
#include "records/regextools.h"

namespace stowbay::records::regextools {

std::string Literal(std::string_view text) {
  static constexpr std::string_view kMeta = "\\.+*?()|[]{}^$";
  std::string result;
  // Room for the worst case, in which every character gets a backslash.
  result.reserve(text.size() * 2);
  for (char c : text) {
    if (kMeta.find(c) != std::string_view::npos) result += '\\';
    result += c;
  }
  return result;
}

std::string Expression(std::initializer_list<std::string_view> pieces) {
  std::string result;
  for (std::string_view piece : pieces) result += piece;
  return result;
}

namespace {

// `open`, the pieces and `close`, written front to back.
std::string Enclose(std::string_view open, std::initializer_list<std::string_view> pieces, std::string_view close) {
  std::string text(open);
  text += Expression(pieces);
  text += close;
  return text;
}

}  // namespace

std::string Group(std::initializer_list<std::string_view> pieces) { return Enclose("(?:", pieces, ")"); }

// The group makes "?" cover all the pieces: "a" and "b" give "(?:ab)?", not "ab?".
std::string Optional(std::initializer_list<std::string_view> pieces) { return Group(pieces) + "?"; }

std::string Repeated(std::initializer_list<std::string_view> pieces) { return Group(pieces) + "+"; }

std::string Capture(std::initializer_list<std::string_view> pieces) { return Enclose("(", pieces, ")"); }

// Group alternatives first: "a|b" would become "^a|b$", where each anchor binds to one side only.
std::string Anchored(std::initializer_list<std::string_view> pieces) { return Enclose("^", pieces, "$"); }

}  // namespace stowbay::records::regextools
