#pragma once

#include <deque>
#include <string>
#include <string_view>
#include <vector>

// The lexer of text/template: splits a template's text into items, with the
// positions and lines that error messages quote.
namespace stowbay::gotemplate::internal {

enum class ItemType {
  Error,
  Bool,
  Char,
  CharConstant,
  Comment,
  Complex,
  Assign,
  Declare,
  Eof,
  Field,
  Identifier,
  LeftDelim,
  LeftParen,
  Number,
  Pipe,
  RawString,
  RightDelim,
  RightParen,
  Space,
  String,
  Text,
  Variable,
  Keyword,  // marker: the ones below are keywords
  Block,
  Break,
  Continue,
  Dot,
  Define,
  Else,
  End,
  If,
  Nil,
  Range,
  Template,
  With,
};

// Items are small and trivially copyable: the recursive parser keeps several
// per nesting level on the stack. `val` points into the parsed text, or into
// the lexer's error messages.
struct Item {
  ItemType type = ItemType::Eof;
  int pos = 0;
  std::string_view val;
  int line = 1;
};

// Go's item.String, used in "unexpected ..." messages.
std::string ItemString(const Item& i);

// Lex the whole of `input` up to EOF or the first error; the error item's
// text stays owned by `messages`.
std::vector<Item> Lex(std::string_view input, std::deque<std::string>& messages);

// The space of actions and trim markers: space, tab, carriage return, newline.
inline bool IsSpace(char32_t r) { return r == ' ' || r == '\t' || r == '\r' || r == '\n'; }

}  // namespace stowbay::gotemplate::internal
