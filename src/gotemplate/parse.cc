#include "gotemplate/parse.h"

#include <cerrno>
#include <deque>
#include <cmath>
#include <cstdlib>

#include "gotemplate/deep_stack.h"
#include "gotemplate/format.h"
#include "gotemplate/unicode.h"

namespace stowbay::gotemplate::parse {
namespace {

// Go's limit on nested parenthesized pipelines in one template.
constexpr int kMaxParenDepth = 10000;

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
std::string ItemString(const Item& i) {
  if (i.type == ItemType::Eof) return "EOF";
  if (i.type == ItemType::Error) return std::string(i.val);
  if (i.type > ItemType::Keyword) return "<" + std::string(i.val) + ">";
  if (unicode::RuneCount(i.val) > 10) {
    std::string_view v = i.val;
    std::size_t cut = 0;
    for (int n = 0; n < 10; ++n) cut += unicode::DecodeRune(v.substr(cut)).size;
    return Quote(v.substr(0, cut)) + "...";
  }
  return Quote(i.val);
}

constexpr char32_t kEof = static_cast<char32_t>(-1);
constexpr std::string_view kLeftDelim = "{{";
constexpr std::string_view kRightDelim = "}}";
constexpr std::string_view kLeftComment = "/*";
constexpr std::string_view kRightComment = "*/";

bool IsSpace(char32_t r) { return r == ' ' || r == '\t' || r == '\r' || r == '\n'; }
bool IsAlphaNumeric(char32_t r) { return r == '_' || unicode::IsLetter(r) || unicode::IsDigit(r); }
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
    messages = std::move(messages_);
    return std::move(items_);
  }

 private:
  struct StateFn;
  using StateMember = StateFn (Lexer::*)();
  struct StateFn {
    StateFn(StateMember f) : fn(f) {}
    StateFn(std::nullptr_t) : fn(nullptr) {}
    StateMember fn;
  };

  std::string_view input_;
  std::size_t start_ = 0;
  std::size_t pos_ = 0;
  std::size_t width_ = 0;
  int line_ = 1;
  int start_line_ = 1;
  int paren_depth_ = 0;
  std::vector<Item> items_;
  std::deque<std::string> messages_;

  char32_t Next() {
    if (pos_ >= input_.size()) {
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
    for (std::size_t i = start_; i < pos_; ++i) line_ += input_[i] == '\n';
    start_ = pos_;
    start_line_ = line_;
  }
  bool Accept(std::string_view valid) {
    char32_t r = Next();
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
  StateFn Errorf(std::string message) {
    messages_.push_back(std::move(message));
    items_.push_back(Item{ItemType::Error, static_cast<int>(start_), messages_.back(), start_line_});
    return nullptr;
  }
  std::pair<bool, bool> AtRightDelim() {
    std::string_view rest = input_.substr(pos_);
    if (HasRightTrimMarker(rest) && rest.substr(2).starts_with(kRightDelim)) return {true, true};
    if (rest.starts_with(kRightDelim)) return {true, false};
    return {false, false};
  }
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
        trim = RightTrimLength(input_.substr(start_, pos_ - start_));
      }
      pos_ -= trim;
      if (pos_ > start_) {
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
    Emit(ItemType::Eof);
    return nullptr;
  }

  StateFn LexLeftDelim() {
    pos_ += kLeftDelim.size();
    bool trim = HasLeftTrimMarker(input_.substr(pos_));
    std::size_t after = trim ? 2 : 0;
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
    Ignore();
    return &Lexer::LexText;
  }

  StateFn LexRightDelim() {
    bool trim = HasRightTrimMarker(input_.substr(pos_));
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
    Emit(type);
    return &Lexer::LexInsideAction;
  }

  StateFn LexChar() {
    for (;;) {
      char32_t r = Next();
      if (r == '\\') {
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
      if (!ScanNumber() || input_[pos_ - 1] != 'i') {
        return Errorf("bad number syntax: " + Quote(input_.substr(start_, pos_ - start_)));
      }
      Emit(ItemType::Complex);
    } else {
      Emit(ItemType::Number);
    }
    return &Lexer::LexInsideAction;
  }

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
    if (digits.size() == 10 + 1 && Accept("eE")) {
      Accept("+-");
      AcceptRun("0123456789_");
    }
    if (digits.size() == 16 + 6 + 1 && Accept("pP")) {
      Accept("+-");
      AcceptRun("0123456789_");
    }
    Accept("i");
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
      char32_t r = Next();
      if (r == kEof) return Errorf("unterminated raw quoted string");
      if (r == '`') break;
    }
    Emit(ItemType::RawString);
    return &Lexer::LexInsideAction;
  }
};

struct ParseError {
  std::string message;
};

// Go's strconv.UnquoteChar: decode one (possibly escaped) character of a
// literal quoted by `quote`. Returns false on bad syntax.
bool UnquoteChar(std::string_view& s, char quote, char32_t& value, bool& multibyte) {
  multibyte = false;
  if (s.empty()) return false;
  unsigned char c = static_cast<unsigned char>(s[0]);
  if (c == static_cast<unsigned char>(quote) && (quote == '\'' || quote == '"')) return false;
  if (c >= 0x80) {
    auto d = unicode::DecodeRune(s);
    s.remove_prefix(d.size);
    value = d.rune;
    multibyte = true;
    return true;
  }
  if (c != '\\') {
    value = c;
    s.remove_prefix(1);
    return true;
  }
  if (s.size() <= 1) return false;
  char e = s[1];
  s.remove_prefix(2);
  auto hexval = [](char h) -> int {
    if (h >= '0' && h <= '9') return h - '0';
    if (h >= 'a' && h <= 'f') return h - 'a' + 10;
    if (h >= 'A' && h <= 'F') return h - 'A' + 10;
    return -1;
  };
  switch (e) {
    case 'a': value = '\a'; return true;
    case 'b': value = '\b'; return true;
    case 'f': value = '\f'; return true;
    case 'n': value = '\n'; return true;
    case 'r': value = '\r'; return true;
    case 't': value = '\t'; return true;
    case 'v': value = '\v'; return true;
    case 'x':
    case 'u':
    case 'U': {
      int n = e == 'x' ? 2 : (e == 'u' ? 4 : 8);
      if (static_cast<int>(s.size()) < n) return false;
      char32_t v = 0;
      for (int j = 0; j < n; ++j) {
        int x = hexval(s[j]);
        if (x < 0) return false;
        v = (v << 4) | static_cast<char32_t>(x);
      }
      s.remove_prefix(n);
      if (e == 'x') {
        value = v;  // a single byte
        return true;
      }
      if (!unicode::ValidRune(v)) return false;
      value = v;
      multibyte = true;
      return true;
    }
    case '0':
    case '1':
    case '2':
    case '3':
    case '4':
    case '5':
    case '6':
    case '7': {
      char32_t v = static_cast<char32_t>(e - '0');
      if (s.size() < 2) return false;
      for (int j = 0; j < 2; ++j) {
        int x = s[j] - '0';
        if (x < 0 || x > 7) return false;
        v = (v << 3) | static_cast<char32_t>(x);
      }
      s.remove_prefix(2);
      if (v > 255) return false;
      value = v;
      return true;
    }
    case '\\': value = '\\'; return true;
    case '\'':
    case '"':
      if (e != quote) return false;
      value = static_cast<char32_t>(e);
      return true;
    default: return false;
  }
}

// Go's strconv underscoreOK: underscores only between digits or after a base prefix.
bool UnderscoreOK(std::string_view s) {
  char saw = '^';
  std::size_t i = 0;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) s.remove_prefix(1);
  bool hex = false;
  if (s.size() >= 2 && s[0] == '0') {
    char b = static_cast<char>(s[1] | 0x20);
    if (b == 'b' || b == 'o' || b == 'x') {
      hex = b == 'x';
      i = 2;
      saw = '0';
    }
  }
  for (; i < s.size(); ++i) {
    char c = s[i];
    if ((c >= '0' && c <= '9') || (hex && ((c | 0x20) >= 'a' && (c | 0x20) <= 'f'))) {
      saw = '0';
      continue;
    }
    if (c == '_') {
      if (saw != '0') return false;
      saw = '_';
      continue;
    }
    if (saw == '_') return false;
    saw = '!';
  }
  return saw != '_';
}

// strconv.ParseUint(s, 0, 64); false on syntax error or overflow.
bool ParseUint0(std::string_view s, std::uint64_t& out) {
  if (s.empty()) return false;
  int base = 10;
  bool prefixed = false;
  if (s[0] == '0') {
    if (s.size() >= 3 && (s[1] | 0x20) == 'x') {
      base = 16;
      s.remove_prefix(2);
      prefixed = true;
    } else if (s.size() >= 3 && (s[1] | 0x20) == 'o') {
      base = 8;
      s.remove_prefix(2);
      prefixed = true;
    } else if (s.size() >= 3 && (s[1] | 0x20) == 'b') {
      base = 2;
      s.remove_prefix(2);
      prefixed = true;
    } else {
      base = 8;
      s.remove_prefix(1);
      prefixed = true;
      if (s.empty()) {
        out = 0;
        return true;
      }
    }
  }
  (void)prefixed;
  std::uint64_t n = 0;
  bool any = false;
  for (char c : s) {
    if (c == '_') continue;
    int d;
    if (c >= '0' && c <= '9') {
      d = c - '0';
    } else if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') {
      d = (c | 0x20) - 'a' + 10;
    } else {
      return false;
    }
    if (d >= base) return false;
    if (n > (UINT64_MAX - static_cast<std::uint64_t>(d)) / static_cast<std::uint64_t>(base)) return false;
    n = n * static_cast<std::uint64_t>(base) + static_cast<std::uint64_t>(d);
    any = true;
  }
  if (!any && base != 8) return false;
  out = n;
  return true;
}

bool ParseIntText(std::string_view text, std::uint64_t& u, bool& u_ok, std::int64_t& i, bool& i_ok) {
  u_ok = false;
  i_ok = false;
  if (!UnderscoreOK(text)) return false;
  std::string_view s = text;
  bool neg = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  std::uint64_t mag;
  if (!ParseUint0(s, mag)) return false;
  // ParseUint rejects any sign.
  if (text[0] != '+' && text[0] != '-') {
    u = mag;
    u_ok = true;
  }
  if (neg) {
    if (mag <= static_cast<std::uint64_t>(INT64_MAX) + 1) {
      i = static_cast<std::int64_t>(0 - mag);
      i_ok = true;
    }
  } else if (mag <= static_cast<std::uint64_t>(INT64_MAX)) {
    i = static_cast<std::int64_t>(mag);
    i_ok = true;
  }
  return true;
}

// strconv.ParseFloat(s, 64) for what the lexer lets through; false on error
// (syntax or range).
bool ParseFloatText(std::string_view text, double& out) {
  if (!UnderscoreOK(text)) return false;
  std::string s;
  for (char c : text) {
    if (c != '_') s.push_back(c);
  }
  if (s.empty()) return false;
  std::string_view body = s;
  if (body[0] == '+' || body[0] == '-') body.remove_prefix(1);
  if (body.empty()) return false;
  bool hex = body.size() >= 2 && body[0] == '0' && (body[1] | 0x20) == 'x';
  if (hex) {
    // Go requires a 'p' exponent in hexadecimal floats.
    if (body.find_first_of("pP") == std::string_view::npos) return false;
  } else {
    if (body.size() >= 2 && body[0] == '0' && ((body[1] | 0x20) == 'o' || (body[1] | 0x20) == 'b')) return false;
    bool digit = false;
    for (char c : body) {
      if (c >= '0' && c <= '9') digit = true;
      if (c == 'e' || c == 'E') break;
    }
    if (!digit) return false;
  }
  for (char c : body) {
    if (!((c >= '0' && c <= '9') || c == '.' || c == '+' || c == '-' || ((c | 0x20) >= 'a' && (c | 0x20) <= 'f') ||
          (c | 0x20) == 'x' || (c | 0x20) == 'p')) {
      return false;
    }
  }
  errno = 0;
  char* end = nullptr;
  double v = std::strtod(s.c_str(), &end);
  if (end != s.c_str() + s.size()) return false;
  if (errno == ERANGE && std::isinf(v)) return false;
  out = v;
  return true;
}

class Parser {
 public:
  Parser(std::string_view name, std::string_view text, std::map<std::string, std::unique_ptr<Tree>>& trees)
      : parse_name_(name), text_(std::make_shared<const std::string>(text)), trees_(trees) {
    items_ = Lexer(*text_).Run(lex_messages_);
  }

  void ParseMain() {
    auto tree = NewTree(std::string(parse_name_));
    tree_ = tree.get();
    vars_ = {"$"};
    tree->root = std::make_unique<ListNode>(Peek().pos, tree_);
    while (Peek().type != ItemType::Eof) {
      if (Peek().type == ItemType::LeftDelim) {
        Item delim = Next();
        if (NextNonSpace().type == ItemType::Define) {
          ParseDefinition();
          continue;
        }
        Backup2(delim);
      }
      NodePtr n = TextOrAction();
      if (n->type == NodeType::End || n->type == NodeType::Else) Errorf("unexpected " + n->String());
      tree->root->nodes.push_back(std::move(n));
    }
    Add(std::move(tree));
  }

 private:
  std::string_view parse_name_;
  std::shared_ptr<const std::string> text_;
  std::map<std::string, std::unique_ptr<Tree>>& trees_;
  std::deque<std::string> lex_messages_;
  std::vector<Item> items_;
  std::size_t next_item_ = 0;
  Item token_[3];
  int peek_count_ = 0;
  std::vector<std::string> vars_;
  int action_line_ = 0;
  int range_depth_ = 0;
  int paren_depth_ = 0;
  Tree* tree_ = nullptr;

  std::unique_ptr<Tree> NewTree(std::string name) {
    auto t = std::make_unique<Tree>();
    t->name = std::move(name);
    t->parse_name = std::string(parse_name_);
    t->text = text_;
    return t;
  }

  Item LexNext() {
    if (next_item_ < items_.size()) return items_[next_item_++];
    // After an error or EOF the lexer has nothing more; repeat the last item.
    return items_.back();
  }
  Item Next() {
    if (peek_count_ > 0) {
      --peek_count_;
    } else {
      token_[0] = LexNext();
    }
    return token_[peek_count_];
  }
  void Backup() { ++peek_count_; }
  void Backup2(Item t1) {
    token_[1] = std::move(t1);
    peek_count_ = 2;
  }
  void Backup3(Item t2, Item t1) {
    token_[1] = std::move(t1);
    token_[2] = std::move(t2);
    peek_count_ = 3;
  }
  Item Peek() {
    if (peek_count_ > 0) return token_[peek_count_ - 1];
    peek_count_ = 1;
    token_[0] = LexNext();
    return token_[0];
  }
  Item NextNonSpace() {
    Item token;
    for (;;) {
      token = Next();
      if (token.type != ItemType::Space) break;
    }
    return token;
  }
  Item PeekNonSpace() {
    Item token = NextNonSpace();
    Backup();
    return token;
  }

  [[noreturn]] void Errorf(const std::string& message) {
    throw ParseError{"template: " + std::string(parse_name_) + ":" + std::to_string(token_[0].line) + ": " + message};
  }
  Item Expect(ItemType expected, const std::string& context) {
    Item token = NextNonSpace();
    if (token.type != expected) Unexpected(token, context);
    return token;
  }
  Item ExpectOneOf(ItemType e1, ItemType e2, const std::string& context) {
    Item token = NextNonSpace();
    if (token.type != e1 && token.type != e2) Unexpected(token, context);
    return token;
  }
  [[noreturn]] void Unexpected(const Item& token, const std::string& context) {
    if (token.type == ItemType::Error) {
      std::string extra;
      if (action_line_ != 0 && action_line_ != token.line) {
        extra = " in action started at " + std::string(parse_name_) + ":" + std::to_string(action_line_);
        if (token.val.ends_with(" action")) extra = extra.substr(std::string_view(" in action").size());
      }
      Errorf(std::string(token.val) + extra);
    }
    Errorf("unexpected " + ItemString(token) + " in " + context);
  }

  // Runs `f`, one level of recursion, on a deep stack when this one runs low.
  template <class F>
  [[gnu::noinline]] auto Deeper(F f) -> decltype(f()) {
    decltype(f()) result;
    if (!deep_stack::RunDeep([&] { result = f(); })) Errorf("exceeded maximum nesting depth");
    return result;
  }

  void Add(std::unique_ptr<Tree> tree) {
    auto it = trees_.find(tree->name);
    if (it == trees_.end() || IsEmptyTree(it->second->root.get())) {
      trees_[tree->name] = std::move(tree);
      return;
    }
    if (!IsEmptyTree(tree->root.get())) {
      Errorf("template: multiple definition of template " + Quote(tree->name));
    }
  }

  std::string UnquoteOrFail(const std::string& quoted) {
    std::string s;
    if (!Unquote(quoted, s)) Errorf("invalid syntax");
    return s;
  }

  void ParseDefinition() {
    const std::string context = "define clause";
    Item name = ExpectOneOf(ItemType::String, ItemType::RawString, context);
    auto tree = NewTree(UnquoteOrFail(std::string(name.val)));
    Tree* saved_tree = tree_;
    auto saved_vars = std::move(vars_);
    int saved_action_line = action_line_;
    tree_ = tree.get();
    vars_ = {"$"};
    Expect(ItemType::RightDelim, context);
    auto [list, end] = ItemList();
    if (end->type != NodeType::End) Errorf("unexpected " + end->String() + " in " + context);
    tree->root = std::move(list);
    Add(std::move(tree));
    tree_ = saved_tree;
    vars_ = std::move(saved_vars);
    action_line_ = saved_action_line;
  }

  std::pair<std::unique_ptr<ListNode>, NodePtr> ItemList() {
    auto list = std::make_unique<ListNode>(PeekNonSpace().pos, tree_);
    while (PeekNonSpace().type != ItemType::Eof) {
      NodePtr n = TextOrAction();
      if (n->type == NodeType::End || n->type == NodeType::Else) return {std::move(list), std::move(n)};
      list->nodes.push_back(std::move(n));
    }
    Errorf("unexpected EOF");
  }

  NodePtr TextOrAction() {
    Item token = NextNonSpace();
    switch (token.type) {
      case ItemType::Text: return std::make_unique<TextNode>(token.pos, tree_, std::string(token.val));
      case ItemType::LeftDelim: {
        int saved = action_line_;
        action_line_ = token.line;
        NodePtr n = Action();
        action_line_ = saved == 0 ? 0 : saved;
        action_line_ = 0;
        return n;
      }
      case ItemType::Comment: return std::make_unique<CommentNode>(token.pos, tree_, std::string(token.val));
      default: Unexpected(token, "input");
    }
  }

  NodePtr Action() {
    if (!deep_stack::Room()) return Deeper([this] { return Action(); });
    Item token = NextNonSpace();
    switch (token.type) {
      case ItemType::Block: return BlockControl();
      case ItemType::Break: return BreakControl(token.pos, token.line);
      case ItemType::Continue: return ContinueControl(token.pos, token.line);
      case ItemType::Else: return ElseControl();
      case ItemType::End: return EndControl();
      case ItemType::If: return BranchControl(NodeType::If, true, "if");
      case ItemType::Range: return BranchControl(NodeType::Range, false, "range");
      case ItemType::Template: return TemplateControl();
      case ItemType::With: return BranchControl(NodeType::With, false, "with");
      default: break;
    }
    Backup();
    Item first = Peek();
    auto pipe = Pipeline("command", ItemType::RightDelim);
    return std::make_unique<ActionNode>(first.pos, tree_, first.line, std::move(pipe));
  }

  NodePtr BreakControl(int pos, int line) {
    (void)line;
    Item token = NextNonSpace();
    if (token.type != ItemType::RightDelim) Unexpected(token, "{{break}}");
    if (range_depth_ == 0) Errorf("{{break}} outside {{range}}");
    return std::make_unique<BreakNode>(pos, tree_);
  }

  NodePtr ContinueControl(int pos, int line) {
    (void)line;
    Item token = NextNonSpace();
    if (token.type != ItemType::RightDelim) Unexpected(token, "{{continue}}");
    if (range_depth_ == 0) Errorf("{{continue}} outside {{range}}");
    return std::make_unique<ContinueNode>(pos, tree_);
  }

  NodePtr ElseControl() {
    Item peek = PeekNonSpace();
    // "{{else if ...}}" and "{{else with ...}}" stand for "{{else}}{{if ...}}"
    // and "{{else}}{{with ...}}" closed by the same {{end}}: leave the keyword pending.
    if (peek.type == ItemType::If || peek.type == ItemType::With) {
      return std::make_unique<ElseNode>(peek.pos, tree_, peek.line);
    }
    Item token = Expect(ItemType::RightDelim, "else");
    return std::make_unique<ElseNode>(token.pos, tree_, token.line);
  }

  NodePtr EndControl() { return std::make_unique<EndNode>(Expect(ItemType::RightDelim, "end").pos, tree_); }

  NodePtr BranchControl(NodeType type, bool allow_else_if, const std::string& context) {
    if (!deep_stack::Room()) return Deeper([&] { return BranchControl(type, allow_else_if, context); });
    (void)allow_else_if;
    std::size_t saved_vars = vars_.size();
    auto node = std::make_unique<BranchNode>(type, 0, tree_);
    node->pipe = Pipeline(context, ItemType::RightDelim);
    if (type == NodeType::Range) ++range_depth_;
    auto [list, next] = ItemList();
    if (type == NodeType::Range) --range_depth_;
    node->list = std::move(list);
    if (next->type == NodeType::Else) {
      bool done = false;
      if (type == NodeType::If && Peek().type == ItemType::If) {
        Next();
        node->else_list = std::make_unique<ListNode>(next->pos, tree_);
        node->else_list->nodes.push_back(BranchControl(NodeType::If, true, "if"));
        done = true;
      } else if (type == NodeType::With && Peek().type == ItemType::With) {
        Next();
        node->else_list = std::make_unique<ListNode>(next->pos, tree_);
        node->else_list->nodes.push_back(BranchControl(NodeType::With, false, "with"));
        done = true;
      }
      if (!done) {
        auto [else_list, end] = ItemList();
        if (end->type != NodeType::End) Errorf("expected end; found " + end->String());
        node->else_list = std::move(else_list);
      }
    }
    node->pos = node->pipe->pos;
    node->line = node->pipe->line;
    vars_.resize(saved_vars);
    return node;
  }

  std::string ParseTemplateName(const Item& token, const std::string& context) {
    if (token.type == ItemType::String || token.type == ItemType::RawString) return UnquoteOrFail(std::string(token.val));
    Unexpected(token, context);
  }

  NodePtr BlockControl() {
    const std::string context = "block clause";
    Item token = NextNonSpace();
    std::string name = ParseTemplateName(token, context);
    auto pipe = Pipeline(context, ItemType::RightDelim);

    auto block = NewTree(name);
    Tree* saved_tree = tree_;
    auto saved_vars = std::move(vars_);
    int saved_range = range_depth_;
    tree_ = block.get();
    vars_ = {"$"};
    range_depth_ = 0;
    auto [list, end] = ItemList();
    if (end->type != NodeType::End) Errorf("unexpected " + end->String() + " in " + context);
    block->root = std::move(list);
    Add(std::move(block));
    tree_ = saved_tree;
    vars_ = std::move(saved_vars);
    range_depth_ = saved_range;
    return std::make_unique<TemplateNode>(token.pos, tree_, token.line, name, std::move(pipe));
  }

  NodePtr TemplateControl() {
    const std::string context = "template clause";
    Item token = NextNonSpace();
    std::string name = ParseTemplateName(token, context);
    std::unique_ptr<PipeNode> pipe;
    if (NextNonSpace().type != ItemType::RightDelim) {
      Backup();
      pipe = Pipeline(context, ItemType::RightDelim);
    }
    return std::make_unique<TemplateNode>(token.pos, tree_, token.line, name, std::move(pipe));
  }

  std::unique_ptr<PipeNode> Pipeline(const std::string& context, ItemType end) {
    if (!deep_stack::Room()) return Deeper([&] { return Pipeline(context, end); });
    Item token = PeekNonSpace();
    auto pipe = std::make_unique<PipeNode>(token.pos, tree_, token.line);
  decls:
    if (Item v = PeekNonSpace(); v.type == ItemType::Variable) {
      Next();
      Item token_after_variable = Peek();
      Item next = PeekNonSpace();
      if (next.type == ItemType::Assign || next.type == ItemType::Declare) {
        pipe->is_assign = next.type == ItemType::Assign;
        NextNonSpace();
        pipe->decl.push_back(std::make_unique<VariableNode>(v.pos, tree_, std::vector<std::string>{std::string(v.val)}));
        vars_.push_back(std::string(v.val));
      } else if (next.type == ItemType::Char && next.val == ",") {
        NextNonSpace();
        pipe->decl.push_back(std::make_unique<VariableNode>(v.pos, tree_, std::vector<std::string>{std::string(v.val)}));
        vars_.push_back(std::string(v.val));
        if (context == "range" && pipe->decl.size() < 2) {
          ItemType t = PeekNonSpace().type;
          if (t == ItemType::Variable || t == ItemType::RightDelim || t == ItemType::RightParen) goto decls;
          Errorf("range can only initialize variables");
        }
        Errorf("too many declarations in " + context);
      } else if (token_after_variable.type == ItemType::Space) {
        Backup3(v, token_after_variable);
      } else {
        Backup2(v);
      }
    }
    for (;;) {
      Item t = NextNonSpace();
      if (t.type == end) {
        CheckPipeline(*pipe, context);
        return pipe;
      }
      switch (t.type) {
        case ItemType::Bool:
        case ItemType::CharConstant:
        case ItemType::Complex:
        case ItemType::Dot:
        case ItemType::Field:
        case ItemType::Identifier:
        case ItemType::Number:
        case ItemType::Nil:
        case ItemType::RawString:
        case ItemType::String:
        case ItemType::Variable:
        case ItemType::LeftParen:
          Backup();
          pipe->cmds.push_back(Command());
          break;
        default: Unexpected(t, context);
      }
    }
  }

  void CheckPipeline(const PipeNode& pipe, const std::string& context) {
    if (pipe.cmds.empty()) Errorf("missing value for " + context);
    for (std::size_t i = 1; i < pipe.cmds.size(); ++i) {
      switch (pipe.cmds[i]->args[0]->type) {
        case NodeType::Bool:
        case NodeType::Dot:
        case NodeType::Nil:
        case NodeType::Number:
        case NodeType::String:
          Errorf("non executable command in pipeline stage " + std::to_string(i + 1));
        default: break;
      }
    }
  }

  std::unique_ptr<CommandNode> Command() {
    auto cmd = std::make_unique<CommandNode>(PeekNonSpace().pos, tree_);
    for (;;) {
      PeekNonSpace();
      if (NodePtr operand = Operand()) cmd->args.push_back(std::move(operand));
      Item token = Next();
      if (token.type == ItemType::Space) continue;
      if (token.type == ItemType::RightDelim || token.type == ItemType::RightParen) {
        Backup();
      } else if (token.type != ItemType::Pipe) {
        Unexpected(token, "operand");
      }
      break;
    }
    if (cmd->args.empty()) Errorf("empty command");
    return cmd;
  }

  static std::vector<std::string> SplitIdent(const std::string& s) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (;;) {
      std::size_t dot = s.find('.', start);
      if (dot == std::string::npos) {
        parts.push_back(s.substr(start));
        return parts;
      }
      parts.push_back(s.substr(start, dot - start));
      start = dot + 1;
    }
  }

  NodePtr Operand() {
    NodePtr node = Term();
    if (!node) return nullptr;
    if (Peek().type == ItemType::Field) {
      auto chain = std::make_unique<ChainNode>(Peek().pos, tree_, nullptr);
      while (Peek().type == ItemType::Field) {
        std::string field(Next().val);
        chain->field.push_back(field.substr(1));
      }
      switch (node->type) {
        case NodeType::Field: {
          auto* f = static_cast<FieldNode*>(node.get());
          std::vector<std::string> ident = f->ident;
          ident.insert(ident.end(), chain->field.begin(), chain->field.end());
          return std::make_unique<FieldNode>(chain->pos, tree_, std::move(ident));
        }
        case NodeType::Variable: {
          auto* v = static_cast<VariableNode*>(node.get());
          std::vector<std::string> ident = v->ident;
          ident.insert(ident.end(), chain->field.begin(), chain->field.end());
          return std::make_unique<VariableNode>(chain->pos, tree_, std::move(ident));
        }
        case NodeType::Bool:
        case NodeType::String:
        case NodeType::Number:
        case NodeType::Nil:
        case NodeType::Dot:
          Errorf("unexpected . after term " + Quote(node->String()));
        default:
          chain->node = std::move(node);
          return chain;
      }
    }
    return node;
  }

  NodePtr Term() {
    Item token = NextNonSpace();
    switch (token.type) {
      case ItemType::Identifier: {
        static const char* const kBuiltins[] = {"and",  "call", "html", "index",   "slice",    "js", "len",
                                                "not",  "or",   "print", "printf", "println", "urlquery",
                                                "eq",   "ge",   "gt",   "le",      "lt",      "ne"};
        bool known = false;
        for (const char* b : kBuiltins) known = known || token.val == b;
        if (!known) Errorf("function " + Quote(token.val) + " not defined");
        return std::make_unique<IdentifierNode>(token.pos, tree_, std::string(token.val));
      }
      case ItemType::Dot: return std::make_unique<DotNode>(token.pos, tree_);
      case ItemType::Nil: return std::make_unique<NilNode>(token.pos, tree_);
      case ItemType::Variable: return UseVar(token.pos, std::string(token.val));
      case ItemType::Field: return std::make_unique<FieldNode>(token.pos, tree_, SplitIdent(std::string(token.val.substr(1))));
      case ItemType::Bool: return std::make_unique<BoolNode>(token.pos, tree_, token.val == "true");
      case ItemType::CharConstant:
      case ItemType::Complex:
      case ItemType::Number: return NewNumber(token);
      case ItemType::LeftParen: {
        if (paren_depth_ >= kMaxParenDepth) Errorf("max expression depth exceeded");
        ++paren_depth_;
        auto pipe = Pipeline("parenthesized pipeline", ItemType::RightParen);
        --paren_depth_;
        return pipe;
      }
      case ItemType::String:
      case ItemType::RawString: {
        std::string s = UnquoteOrFail(std::string(token.val));
        return std::make_unique<StringNode>(token.pos, tree_, std::string(token.val), std::move(s));
      }
      default: break;
    }
    Backup();
    return nullptr;
  }

  NodePtr UseVar(int pos, const std::string& name) {
    auto v = std::make_unique<VariableNode>(pos, tree_, SplitIdent(name));
    for (const auto& var : vars_) {
      if (var == v->ident[0]) return v;
    }
    Errorf("undefined variable " + Quote(v->ident[0]));
  }

  NodePtr NewNumber(const Item& token) {
    auto n = std::make_unique<NumberNode>(token.pos, tree_, std::string(token.val));
    const std::string& text = n->text;
    if (token.type == ItemType::CharConstant) {
      std::string_view rest = std::string_view(text).substr(1);
      char32_t r;
      bool multibyte;
      if (!UnquoteChar(rest, '\'', r, multibyte)) Errorf("invalid syntax");
      if (rest != "'") Errorf("malformed character constant: " + text);
      n->int64 = r;
      n->is_int = true;
      n->uint64 = r;
      n->is_uint = true;
      n->float64 = r;
      n->is_float = true;
      return n;
    }
    if (token.type == ItemType::Complex) {
      // "a+bi" or "a-bi": split at the sign that starts the imaginary part.
      std::size_t split = std::string::npos;
      for (std::size_t i = text.size() - 1; i > 0; --i) {
        if ((text[i] == '+' || text[i] == '-') && (text[i - 1] | 0x20) != 'e' && (text[i - 1] | 0x20) != 'p') {
          split = i;
          break;
        }
      }
      double re = 0, im = 0;
      if (split == std::string::npos || !ParseFloatText(text.substr(0, split), re) ||
          !ParseFloatText(text.substr(split, text.size() - split - 1), im)) {
        Errorf("expected integer");
      }
      n->is_complex = true;
      n->real = re;
      n->imag = im;
      SimplifyComplex(*n);
      return n;
    }
    if (!text.empty() && text.back() == 'i') {
      double f;
      if (ParseFloatText(text.substr(0, text.size() - 1), f)) {
        n->is_complex = true;
        n->real = 0;
        n->imag = f;
        SimplifyComplex(*n);
        return n;
      }
    }
    std::uint64_t u = 0;
    std::int64_t i = 0;
    bool u_ok = false, i_ok = false;
    ParseIntText(text, u, u_ok, i, i_ok);
    if (u_ok) {
      n->is_uint = true;
      n->uint64 = u;
    }
    if (i_ok) {
      n->is_int = true;
      n->int64 = i;
      if (i == 0) {
        n->is_uint = true;
        n->uint64 = u;
      }
    }
    if (n->is_int) {
      n->is_float = true;
      n->float64 = static_cast<double>(n->int64);
    } else if (n->is_uint) {
      n->is_float = true;
      n->float64 = static_cast<double>(n->uint64);
    } else {
      double f;
      if (ParseFloatText(text, f)) {
        if (text.find_first_of(".eEpP") == std::string::npos) Errorf("integer overflow: " + Quote(text));
        n->is_float = true;
        n->float64 = f;
        if (!n->is_int && f >= -9223372036854775808.0 && f < 9223372036854775808.0 &&
            static_cast<double>(static_cast<std::int64_t>(f)) == f) {
          n->is_int = true;
          n->int64 = static_cast<std::int64_t>(f);
        }
        if (!n->is_uint && f >= 0 && f < 18446744073709551616.0 &&
            static_cast<double>(static_cast<std::uint64_t>(f)) == f) {
          n->is_uint = true;
          n->uint64 = static_cast<std::uint64_t>(f);
        }
      }
    }
    if (!n->is_int && !n->is_uint && !n->is_float) Errorf("illegal number syntax: " + Quote(text));
    return n;
  }

  static void SimplifyComplex(NumberNode& n) {
    if (n.imag == 0) {
      n.is_float = true;
      n.float64 = n.real;
      if (n.float64 >= -9223372036854775808.0 && n.float64 < 9223372036854775808.0 &&
          static_cast<double>(static_cast<std::int64_t>(n.float64)) == n.float64) {
        n.is_int = true;
        n.int64 = static_cast<std::int64_t>(n.float64);
      }
      if (n.float64 >= 0 && n.float64 < 18446744073709551616.0 &&
          static_cast<double>(static_cast<std::uint64_t>(n.float64)) == n.float64) {
        n.is_uint = true;
        n.uint64 = static_cast<std::uint64_t>(n.float64);
      }
    }
  }
};

}  // namespace

bool Unquote(std::string_view quoted, std::string& out) {
  out.clear();
  if (quoted.size() < 2) return false;
  char quote = quoted[0];
  if (quote != quoted.back()) return false;
  std::string_view s = quoted.substr(1, quoted.size() - 2);
  if (quote == '`') {
    if (s.find('`') != std::string_view::npos) return false;
    for (char c : s) {
      if (c != '\r') out.push_back(c);
    }
    return true;
  }
  if (quote != '"') return false;
  if (s.find('\n') != std::string_view::npos) return false;
  while (!s.empty()) {
    char32_t r;
    bool multibyte;
    if (!UnquoteChar(s, '"', r, multibyte)) return false;
    if (r < 0x80 || !multibyte) {
      out.push_back(static_cast<char>(r));
    } else {
      unicode::AppendRune(out, r);
    }
  }
  return true;
}

bool IsEmptyTree(const Node* node) {
  if (node == nullptr) return true;
  switch (node->type) {
    case NodeType::List: {
      for (const auto& n : static_cast<const ListNode*>(node)->nodes) {
        if (!IsEmptyTree(n.get())) return false;
      }
      return true;
    }
    case NodeType::Text: {
      for (char c : static_cast<const TextNode*>(node)->text) {
        if (!IsSpace(static_cast<unsigned char>(c))) return false;
      }
      return true;
    }
    case NodeType::Comment: return true;
    default: return false;
  }
}

base::Expected<std::map<std::string, std::unique_ptr<Tree>>> Parse(std::string_view name, std::string_view text) {
  std::map<std::string, std::unique_ptr<Tree>> trees;
  deep_stack::Scope scope;
  try {
    Parser parser(name, text, trees);
    parser.ParseMain();
  } catch (const ParseError& e) {
    return base::MakeError(e.message);
  }
  return trees;
}

void TearDown(Node& node) {
  std::vector<NodePtr> pending;
  node.ReleaseChildren(pending);
  while (!pending.empty()) {
    NodePtr next = std::move(pending.back());
    pending.pop_back();
    next->ReleaseChildren(pending);
  }
}

namespace {
template <class T>
void Release(std::unique_ptr<T>& child, std::vector<NodePtr>& out) {
  if (child) out.push_back(NodePtr(child.release()));
}
template <class T>
void Release(std::vector<std::unique_ptr<T>>& children, std::vector<NodePtr>& out) {
  for (auto& c : children) Release(c, out);
  children.clear();
}
}  // namespace

void ListNode::ReleaseChildren(std::vector<NodePtr>& out) { Release(nodes, out); }
void PipeNode::ReleaseChildren(std::vector<NodePtr>& out) {
  Release(decl, out);
  Release(cmds, out);
}
void CommandNode::ReleaseChildren(std::vector<NodePtr>& out) { Release(args, out); }
void ActionNode::ReleaseChildren(std::vector<NodePtr>& out) { Release(pipe, out); }
void ChainNode::ReleaseChildren(std::vector<NodePtr>& out) { Release(node, out); }
void BranchNode::ReleaseChildren(std::vector<NodePtr>& out) {
  Release(pipe, out);
  Release(list, out);
  Release(else_list, out);
}
void TemplateNode::ReleaseChildren(std::vector<NodePtr>& out) { Release(pipe, out); }

// Printed forms. Nesting runs through lists and pipelines; there, a deep
// tree moves on to a deep stack, or is cut short with "..." past that.

namespace {
template <class F>
bool WroteDeeper(std::string& out, F write) {
  if (deep_stack::Room()) return false;
  if (!deep_stack::RunDeep(write)) out += "...";
  return true;
}
}  // namespace

void ListNode::Write(std::string& out) const {
  if (WroteDeeper(out, [&] { Write(out); })) return;
  for (const auto& n : nodes) n->Write(out);
}
void TextNode::Write(std::string& out) const { out += text; }
void CommentNode::Write(std::string& out) const {
  out += "{{";
  out += text;
  out += "}}";
}
void VariableNode::Write(std::string& out) const {
  for (std::size_t i = 0; i < ident.size(); ++i) {
    if (i > 0) out.push_back('.');
    out += ident[i];
  }
}
void PipeNode::Write(std::string& out) const {
  if (WroteDeeper(out, [&] { Write(out); })) return;
  if (!decl.empty()) {
    for (std::size_t i = 0; i < decl.size(); ++i) {
      if (i > 0) out += ", ";
      decl[i]->Write(out);
    }
    out += is_assign ? " = " : " := ";
  }
  for (std::size_t i = 0; i < cmds.size(); ++i) {
    if (i > 0) out += " | ";
    cmds[i]->Write(out);
  }
}
void CommandNode::Write(std::string& out) const {
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (i > 0) out.push_back(' ');
    if (args[i]->type == NodeType::Pipe) {
      out.push_back('(');
      args[i]->Write(out);
      out.push_back(')');
    } else {
      args[i]->Write(out);
    }
  }
}
void ActionNode::Write(std::string& out) const {
  out += "{{";
  pipe->Write(out);
  out += "}}";
}
void IdentifierNode::Write(std::string& out) const { out += ident; }
void DotNode::Write(std::string& out) const { out.push_back('.'); }
void NilNode::Write(std::string& out) const { out += "nil"; }
void FieldNode::Write(std::string& out) const {
  for (const auto& id : ident) {
    out.push_back('.');
    out += id;
  }
}
void ChainNode::Write(std::string& out) const {
  if (node->type == NodeType::Pipe) {
    out.push_back('(');
    node->Write(out);
    out.push_back(')');
  } else {
    node->Write(out);
  }
  for (const auto& f : field) {
    out.push_back('.');
    out += f;
  }
}
void BoolNode::Write(std::string& out) const { out += value ? "true" : "false"; }
void NumberNode::Write(std::string& out) const { out += text; }
void StringNode::Write(std::string& out) const { out += quoted; }
void EndNode::Write(std::string& out) const { out += "{{end}}"; }
void ElseNode::Write(std::string& out) const { out += "{{else}}"; }
void BreakNode::Write(std::string& out) const { out += "{{break}}"; }
void ContinueNode::Write(std::string& out) const { out += "{{continue}}"; }
void BranchNode::Write(std::string& out) const {
  const char* name = type == NodeType::If ? "if" : (type == NodeType::Range ? "range" : "with");
  out += "{{";
  out += name;
  out.push_back(' ');
  pipe->Write(out);
  out += "}}";
  list->Write(out);
  if (else_list) {
    out += "{{else}}";
    else_list->Write(out);
  }
  out += "{{end}}";
}
void TemplateNode::Write(std::string& out) const {
  out += "{{template ";
  out += Quote(name);
  if (pipe) {
    out.push_back(' ');
    pipe->Write(out);
  }
  out += "}}";
}

}  // namespace stowbay::gotemplate::parse
