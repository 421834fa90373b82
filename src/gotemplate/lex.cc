/*
 * Cuts a template into a flat list of items with a state machine: each state method consumes
 * input, emits items and returns the state to run next, until a null state follows Eof or an
 * error. LexText handles the text outside actions, the delimiter states deal with trim markers,
 * and LexInsideAction picks the state for the next token. The states share the cursor pos_, the
 * start of the pending item start_ and the line counters, so each must leave these in step for its
 * successor. Items are views, so the input must outlive them.
 */
#include "gotemplate/lex.h"

#include <cstdio>
#include <map>

#include "gotemplate/format.h"
#include "gotemplate/unicode.h"

namespace stowbay::gotemplate::internal {

std::string ItemString(const Item& i) {
  if (i.type == ItemType::Eof) return "EOF";
  if (i.type == ItemType::Error) return std::string(i.val);
  // Depends on the enum's order: the keywords, and nothing else, stand after the Keyword marker.
  // The keyword range gives <range>.
  if (i.type > ItemType::Keyword) {
    // Built by appending: MinGW's GCC 12 at -O3 takes "<" + std::string(...)
    // for an overlapping copy (-Wrestrict).
    std::string s = "<";
    s.append(i.val);
    s += '>';
    return s;
  }
  if (unicode::RuneCount(i.val) > 10) {
    std::string_view v = i.val;
    std::size_t cut = 0;
    // Steps by whole runes so that the cut cannot fall inside a multi-byte character; the count
    // above 10 ensures that ten can be decoded.
    for (int n = 0; n < 10; ++n) cut += unicode::DecodeRune(v.substr(cut)).size;
    return Quote(v.substr(0, cut)) + "...";
  }
  return Quote(i.val);
}

namespace {

// Lies beyond the last Unicode code point, so no character of the input can be mistaken for the
// end.
constexpr char32_t kEof = static_cast<char32_t>(-1);
constexpr std::string_view kLeftDelim = "{{";
constexpr std::string_view kRightDelim = "}}";
constexpr std::string_view kLeftComment = "/*";
constexpr std::string_view kRightComment = "*/";

bool IsAlphaNumeric(char32_t r) { return r == '_' || unicode::IsLetter(r) || unicode::IsDigit(r); }
// The space after '-' is required: "{{- 3}}" trims, while "{{-3}}" holds the number -3.
bool HasLeftTrimMarker(std::string_view s) { return s.size() >= 2 && s[0] == '-' && IsSpace(static_cast<unsigned char>(s[1])); }
bool HasRightTrimMarker(std::string_view s) { return s.size() >= 2 && IsSpace(static_cast<unsigned char>(s[0])) && s[1] == '-'; }
std::size_t RightTrimLength(std::string_view s) {
  std::size_t n = s.size();
  while (n > 0 && IsSpace(static_cast<unsigned char>(s[n - 1]))) --n;
  return s.size() - n;
}
std::size_t LeftTrimLength(std::string_view s) {
  std::size_t n = 0;
  while (n < s.size() && IsSpace(static_cast<unsigned char>(s[n]))) ++n;
  return n;
}

std::string FormatRune(char32_t r) {
  // Go's %#U.
  char buf[32];
  // Four hex digits at least, followed by the character if it is printable: a plus sign gives
  // U+002B '+', while control character 1 gives just U+0001.
  std::snprintf(buf, sizeof buf, "U+%04X", static_cast<unsigned>(r));
  std::string s = buf;
  if (unicode::IsPrint(r)) {
    s += " '";
    unicode::AppendRune(s, r);
    s += "'";
  }
  return s;
}

// The lexer of text/template: produces all items up to EOF or the first error.
class Lexer {
 public:
  explicit Lexer(std::string_view input) : input_(input) {}

  // Lex the whole input; error messages stay owned by `messages`.
  std::vector<Item> Run(std::deque<std::string>& messages) {
    StateFn state = &Lexer::LexText;
    while (state.fn) state = (this->*state.fn)();
    // An error item's view points at a string inside this deque. Moving the deque hands over its
    // elements in place, so the view stays valid. What `messages` held before is replaced, so
    // items of an earlier call that point into it must no longer be used.
    messages = std::move(messages_);
    return std::move(items_);
  }

 private:
  struct StateFn;
  using StateMember = StateFn (Lexer::*)();
  // A function type cannot name itself as its own return type, so this wrapper breaks the cycle.
  // The implicit constructors let a state return a member pointer or nullptr directly.
  struct StateFn {
    StateFn(StateMember f) : fn(f) {}
    StateFn(std::nullptr_t) : fn(nullptr) {}
    StateMember fn;
  };

  std::string_view input_;
  // The bytes from start_ to pos_ form the pending item; Emit and Ignore both finish it by moving
  // start_ up to pos_.
  std::size_t start_ = 0;
  std::size_t pos_ = 0;
  // Bytes taken by the last Next, and the distance that Backup goes back.
  std::size_t width_ = 0;
  int line_ = 1;
  // The line at start_, which items carry, while line_ follows pos_. A raw string over three lines
  // thus reports the line it opens on.
  int start_line_ = 1;
  int paren_depth_ = 0;
  std::vector<Item> items_;
  std::deque<std::string> messages_;

  char32_t Next() {
    if (pos_ >= input_.size()) {
      // A zero width makes the Backup that follows a no-op at the end of the input, where there is
      // no byte to look at.
      width_ = 0;
      return kEof;
    }
    auto d = unicode::DecodeRune(input_.substr(pos_));
    width_ = d.size;
    pos_ += d.size;
    if (d.rune == '\n') ++line_;
    return d.rune;
  }
  char32_t Peek() {
    char32_t r = Next();
    Backup();
    return r;
  }
  // Undoes the last Next, its line count included. width_ is kept, so a second call goes back by
  // the same width again, which LexSpace uses after a Peek.
  void Backup() {
    pos_ -= width_;
    if (width_ == 1 && input_[pos_] == '\n') --line_;
  }
  void Emit(ItemType t) {
    items_.push_back(Item{t, static_cast<int>(start_), input_.substr(start_, pos_ - start_), start_line_});
    start_ = pos_;
    start_line_ = line_;
  }
  void Ignore() {
    // Counts the newlines of the skipped range itself, so it suits ranges crossed by setting pos_
    // directly. Newlines that Next has already counted would be counted twice.
    for (std::size_t i = start_; i < pos_; ++i) line_ += input_[i] == '\n';
    start_ = pos_;
    start_line_ = line_;
  }
  bool Accept(std::string_view valid) {
    char32_t r = Next();
    // The bound of 0x80 must hold before the cast: U+0130 cut down to a char would be 0x30 and
    // pass for the digit '0'.
    if (r != kEof && r < 0x80 && valid.find(static_cast<char>(r)) != std::string_view::npos) return true;
    Backup();
    return false;
  }
  void AcceptRun(std::string_view valid) {
    for (;;) {
      char32_t r = Next();
      if (r == kEof || r >= 0x80 || valid.find(static_cast<char>(r)) == std::string_view::npos) break;
    }
    Backup();
  }
  // Places the error at the start of the pending item, and the null state it returns ends the loop
  // in Run.
  StateFn Errorf(std::string message) {
    messages_.push_back(std::move(message));
    items_.push_back(Item{ItemType::Error, static_cast<int>(start_), messages_.back(), start_line_});
    return nullptr;
  }
  // The first result says that the action closes here, the second that a trim marker stands before
  // the braces. Nothing is consumed.
  std::pair<bool, bool> AtRightDelim() {
    std::string_view rest = input_.substr(pos_);
    if (HasRightTrimMarker(rest) && rest.substr(2).starts_with(kRightDelim)) return {true, true};
    if (rest.starts_with(kRightDelim)) return {true, false};
    return {false, false};
  }
  // Tells whether a word, field or variable may end here. As '.' is among the terminators,
  // "$x.Name" splits into the Variable "$x" and the Field ".Name".
  bool AtTerminator() {
    char32_t r = Peek();
    if (IsSpace(r)) return true;
    switch (r) {
      case kEof:
      case '.':
      case ',':
      case '|':
      case ':':
      case ')':
      case '(':
      case '}':  // first rune of the right delimiter
        return true;
      default:
        return false;
    }
  }

  StateFn LexText() {
    width_ = 0;
    std::size_t x = input_.find(kLeftDelim, pos_);
    if (x != std::string_view::npos) {
      pos_ = x;
      std::size_t trim = 0;
      if (HasLeftTrimMarker(input_.substr(pos_ + kLeftDelim.size()))) {
        // For "a \n{{- x}}" the trim is 2: pos_ goes back over the white space so that only "a" is
        // emitted, then returns to the braces, and Ignore drops the white space and counts its
        // newline.
        trim = RightTrimLength(input_.substr(start_, pos_ - start_));
      }
      pos_ -= trim;
      if (pos_ > start_) {
        // find moved pos_ without Next, so the newlines are added here, and before Emit, which
        // takes the next item's line from line_.
        for (std::size_t i = start_; i < pos_; ++i) line_ += input_[i] == '\n';
        Emit(ItemType::Text);
      }
      pos_ += trim;
      Ignore();
      return &Lexer::LexLeftDelim;
    }
    pos_ = input_.size();
    if (pos_ > start_) {
      for (std::size_t i = start_; i < pos_; ++i) line_ += input_[i] == '\n';
      Emit(ItemType::Text);
    }
    // Comes out even for empty input, so a list without an error ends in Eof.
    Emit(ItemType::Eof);
    return nullptr;
  }

  StateFn LexLeftDelim() {
    pos_ += kLeftDelim.size();
    bool trim = HasLeftTrimMarker(input_.substr(pos_));
    std::size_t after = trim ? 2 : 0;
    // A comment must be recognised before LeftDelim is emitted, because it produces no items at
    // all.
    if (input_.substr(pos_ + after).starts_with(kLeftComment)) {
      pos_ += after;
      Ignore();
      return &Lexer::LexComment;
    }
    Emit(ItemType::LeftDelim);
    pos_ += after;
    Ignore();
    paren_depth_ = 0;
    return &Lexer::LexInsideAction;
  }

  StateFn LexComment() {
    pos_ += kLeftComment.size();
    std::size_t i = input_.find(kRightComment, pos_);
    if (i == std::string_view::npos) return Errorf("unclosed comment");
    pos_ = i + kRightComment.size();
    auto [delim, trim] = AtRightDelim();
    if (!delim) return Errorf("comment ends before closing delimiter");
    if (trim) pos_ += 2;
    pos_ += kRightDelim.size();
    if (trim) pos_ += LeftTrimLength(input_.substr(pos_));
    // One call drops the comment, its delimiter and the trimmed white space, and adds all their
    // newlines to line_.
    Ignore();
    return &Lexer::LexText;
  }

  StateFn LexRightDelim() {
    bool trim = HasRightTrimMarker(input_.substr(pos_));
    // The marker is dropped before the item is emitted, so RightDelim holds just the braces. The
    // white space after them goes next, before LexText can take it as text.
    if (trim) {
      pos_ += 2;
      Ignore();
    }
    pos_ += kRightDelim.size();
    Emit(ItemType::RightDelim);
    if (trim) {
      pos_ += LeftTrimLength(input_.substr(pos_));
      Ignore();
    }
    return &Lexer::LexText;
  }

  StateFn LexInsideAction() {
    // Has to come before any rune is read: otherwise the space of " -}}" would go to LexSpace and
    // a closing brace would pass as a Char item.
    auto [delim, trim] = AtRightDelim();
    (void)trim;
    if (delim) {
      if (paren_depth_ == 0) return &Lexer::LexRightDelim;
      return Errorf("unclosed left paren");
    }
    char32_t r = Next();
    if (r == kEof) return Errorf("unclosed action");
    if (IsSpace(r)) {
      Backup();
      return &Lexer::LexSpace;
    }
    switch (r) {
      case '=': Emit(ItemType::Assign); return &Lexer::LexInsideAction;
      case ':':
        if (Next() != '=') return Errorf("expected :=");
        Emit(ItemType::Declare);
        return &Lexer::LexInsideAction;
      case '|': Emit(ItemType::Pipe); return &Lexer::LexInsideAction;
      case '"': return &Lexer::LexQuote;
      case '`': return &Lexer::LexRawQuote;
      case '$': return &Lexer::LexVariable;
      case '\'': return &Lexer::LexChar;
      case '.':
        // Tells ".Name" from ".5" by looking at the input directly; another Next would change
        // width_, and Backup could then no longer return to the dot.
        if (pos_ < input_.size()) {
          char c = input_[pos_];
          if (c < '0' || '9' < c) return &Lexer::LexField;
        }
        Backup();
        return &Lexer::LexNumber;
      case '(':
        Emit(ItemType::LeftParen);
        ++paren_depth_;
        return &Lexer::LexInsideAction;
      case ')':
        // The item goes out before the balance is checked, so for a surplus ')' the error item
        // comes after it and is placed just past it.
        Emit(ItemType::RightParen);
        --paren_depth_;
        if (paren_depth_ < 0) return Errorf("unexpected right paren " + FormatRune(r));
        return &Lexer::LexInsideAction;
      default: break;
    }
    if (r == '+' || r == '-' || ('0' <= r && r <= '9')) {
      Backup();
      return &Lexer::LexNumber;
    }
    if (IsAlphaNumeric(r)) {
      Backup();
      return &Lexer::LexIdentifier;
    }
    // Other printable ASCII, such as ',', passes as a Char item for the reader of the items to
    // judge. What remains, such as a control character, is an error.
    if (r < 0x80 && unicode::IsPrint(r)) {
      Emit(ItemType::Char);
      return &Lexer::LexInsideAction;
    }
    return Errorf("unrecognized character in action: " + FormatRune(r));
  }

  StateFn LexSpace() {
    int num_spaces = 0;
    for (;;) {
      char32_t r = Peek();
      if (!IsSpace(r)) break;
      Next();
      ++num_spaces;
    }
    // At least one space has been read, so pos_ - 1 is the last one. In "x  -}}" that space
    // belongs to the trim marker: Backup, still holding the width of the peeked '-', returns to
    // it, one space is emitted, and LexInsideAction then meets " -}}".
    if (HasRightTrimMarker(input_.substr(pos_ - 1)) && input_.substr(pos_ - 1 + 2).starts_with(kRightDelim)) {
      Backup();
      if (num_spaces == 1) return &Lexer::LexRightDelim;
    }
    Emit(ItemType::Space);
    return &Lexer::LexInsideAction;
  }

  StateFn LexIdentifier() {
    for (;;) {
      char32_t r = Next();
      if (IsAlphaNumeric(r)) continue;
      Backup();
      std::string_view word = input_.substr(start_, pos_ - start_);
      // A word must be followed by a terminator: "foo+" fails with bad character U+002B '+'.
      if (!AtTerminator()) return Errorf("bad character " + FormatRune(r));
      static const std::map<std::string_view, ItemType> kKeywords = {
          {".", ItemType::Dot},         {"block", ItemType::Block},   {"break", ItemType::Break},
          {"continue", ItemType::Continue}, {"define", ItemType::Define}, {"else", ItemType::Else},
          {"end", ItemType::End},       {"if", ItemType::If},         {"range", ItemType::Range},
          {"nil", ItemType::Nil},       {"template", ItemType::Template}, {"with", ItemType::With},
      };
      auto it = kKeywords.find(word);
      if (it != kKeywords.end()) {
        Emit(it->second);
      } else if (word[0] == '.') {
        Emit(ItemType::Field);
      } else if (word == "true" || word == "false") {
        Emit(ItemType::Bool);
      } else {
        Emit(ItemType::Identifier);
      }
      return &Lexer::LexInsideAction;
    }
  }

  StateFn LexField() { return LexFieldOrVariable(ItemType::Field); }
  StateFn LexVariable() { return LexFieldOrVariable(ItemType::Variable); }

  StateFn LexFieldOrVariable(ItemType type) {
    // The leading '.' or '$' has been read already. Alone, the dot becomes Dot, while a lone '$'
    // is still a Variable.
    if (AtTerminator()) {
      Emit(type == ItemType::Variable ? ItemType::Variable : ItemType::Dot);
      return &Lexer::LexInsideAction;
    }
    char32_t r;
    for (;;) {
      r = Next();
      if (!IsAlphaNumeric(r)) {
        Backup();
        break;
      }
    }
    if (!AtTerminator()) return Errorf("bad character " + FormatRune(r));
    // The item's text keeps its leading mark, as in ".Name" or "$x".
    Emit(type);
    return &Lexer::LexInsideAction;
  }

  StateFn LexChar() {
    for (;;) {
      char32_t r = Next();
      if (r == '\\') {
        // Skips the escaped rune so that an escaped quote does not end the constant. Whether the
        // escape is a valid one is not checked here.
        r = Next();
        if (r != kEof && r != '\n') continue;
        return Errorf("unterminated character constant");
      }
      if (r == kEof || r == '\n') return Errorf("unterminated character constant");
      if (r == '\'') break;
    }
    Emit(ItemType::CharConstant);
    return &Lexer::LexInsideAction;
  }

  StateFn LexNumber() {
    if (!ScanNumber()) return Errorf("bad number syntax: " + Quote(input_.substr(start_, pos_ - start_)));
    char32_t sign = Peek();
    if (sign == '+' || sign == '-') {
      // A sign right after a number can only start an imaginary part: "1+2i" becomes one Complex
      // item, while "1+2" is refused as bad number syntax.
      if (!ScanNumber() || input_[pos_ - 1] != 'i') {
        return Errorf("bad number syntax: " + Quote(input_.substr(start_, pos_ - start_)));
      }
      Emit(ItemType::Complex);
    } else {
      Emit(ItemType::Number);
    }
    return &Lexer::LexInsideAction;
  }

  // Checks the shape and not the value: "0x" with no digits after it also returns true.
  bool ScanNumber() {
    Accept("+-");
    std::string_view digits = "0123456789_";
    if (Accept("0")) {
      if (Accept("xX")) {
        digits = "0123456789abcdefABCDEF_";
      } else if (Accept("oO")) {
        digits = "01234567_";
      } else if (Accept("bB")) {
        digits = "01_";
      }
    }
    AcceptRun(digits);
    if (Accept(".")) AcceptRun(digits);
    // The length of the digit set stands for the base: 11 characters mean decimal and 23 mean
    // hexadecimal, so changing a set means changing these tests. In "0x1e3" the e has already been
    // taken as a digit.
    if (digits.size() == 10 + 1 && Accept("eE")) {
      Accept("+-");
      AcceptRun("0123456789_");
    }
    if (digits.size() == 16 + 6 + 1 && Accept("pP")) {
      Accept("+-");
      AcceptRun("0123456789_");
    }
    Accept("i");
    // Takes the offending rune in as well, so that the message quotes it: "3k" is reported whole.
    if (IsAlphaNumeric(Peek())) {
      Next();
      return false;
    }
    return true;
  }

  StateFn LexQuote() {
    for (;;) {
      char32_t r = Next();
      if (r == '\\') {
        r = Next();
        // A backslash does not carry the string over a line end; a newline is an error with or
        // without one. The emitted text keeps both quotes and its escapes undecoded.
        if (r != kEof && r != '\n') continue;
        return Errorf("unterminated quoted string");
      }
      if (r == kEof || r == '\n') return Errorf("unterminated quoted string");
      if (r == '"') break;
    }
    Emit(ItemType::String);
    return &Lexer::LexInsideAction;
  }

  StateFn LexRawQuote() {
    for (;;) {
      // Backslashes have no meaning here and newlines are allowed; reading through Next keeps
      // line_ right for the items that follow.
      char32_t r = Next();
      if (r == kEof) return Errorf("unterminated raw quoted string");
      if (r == '`') break;
    }
    Emit(ItemType::RawString);
    return &Lexer::LexInsideAction;
  }
};

}  // namespace

// The lexer is a temporary, but Run moves the items and messages out of it, and the views refer to
// the input or to those messages, so nothing returned depends on it.
std::vector<Item> Lex(std::string_view input, std::deque<std::string>& messages) {
  return Lexer(input).Run(messages);
}

}  // namespace stowbay::gotemplate::internal
