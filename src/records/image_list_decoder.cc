// A push parser for the image list answer. The bytes are read once, in
// whatever pieces they arrive: the parser keeps its place in a token across
// pieces (inside a string, an escape, a number or a literal) instead of
// buffering the token, so no piece is ever read twice. Strings the listing
// does not keep are checked and passed over without being copied.

#include "records/image_list_decoder.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <system_error>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "base/json_text.h"
#include "base/utf8.h"
#include "records/json.h"

namespace stowbay::records {
namespace {

enum class Field : uint8_t {
  kNone,  // an unknown key: its value is skipped
  kId,
  kParentId,
  kDigestTags,
  kRepoTags,
  kRepoDigests,
  kCreated,
  kSize,
  kVirtualSize,
  kLabels,
  kVulnerable,
  kVulnerabilityCount,
  kConfigurationIssueCount,
  kIssueCount,
  kExemptIssueCount,
};

struct FieldKey {
  std::string_view key;
  Field field;
};

constexpr FieldKey kFields[] = {
    {"Id", Field::kId},
    {"ParentId", Field::kParentId},
    {"DigestTags", Field::kDigestTags},
    {"RepoTags", Field::kRepoTags},
    {"RepoDigests", Field::kRepoDigests},
    {"Created", Field::kCreated},
    {"Size", Field::kSize},
    {"VirtualSize", Field::kVirtualSize},
    {"Labels", Field::kLabels},
    {"Vulnerable", Field::kVulnerable},
    {"VulnerabilityCount", Field::kVulnerabilityCount},
    {"ConfigurationIssueCount", Field::kConfigurationIssueCount},
    {"IssueCount", Field::kIssueCount},
    {"ExemptIssueCount", Field::kExemptIssueCount},
};

Field FindField(std::string_view key) {
  // Length and first letter tell the field names apart: one comparison of
  // text at most for a key sent exactly.
  for (const FieldKey& candidate : kFields) {
    if (candidate.key.size() == key.size() && candidate.key[0] == key[0]) {
      if (candidate.key == key) return candidate.field;
      break;
    }
  }
  for (const FieldKey& candidate : kFields) {
    if (KeyMatchesFold(candidate.key, key)) return candidate.field;
  }
  return Field::kNone;
}

std::string_view FieldName(Field field) {
  for (const FieldKey& candidate : kFields) {
    if (candidate.field == field) return candidate.key;
  }
  return {};
}

// What an open array or object is, in the record's terms.
enum class Frame : uint8_t {
  kImages,      // the answer: the array of records
  kImage,       // one record
  kStrings,     // `RepoTags` or `RepoDigests`: checked, not kept
  kLabels,      // checked, not kept
  kDigestTags,  // digest -> names
  kNames,       // the names of one digest
  kSkip,        // the value of an unknown key, and everything inside it
};

struct Level {
  Frame frame;
  bool object;
};

// What the value about to be read stands for.
enum class Role : uint8_t {
  kAnswer,       // the whole answer: []RemoteAPIImage
  kElement,      // RemoteAPIImage
  kSkip,         // anything: checked for syntax only
  kString,       // a string field that is not kept
  kVulnerable,   // the verdict, kept
  kInteger,      // an int64 field
  kStringList,   // []string, not kept
  kLabelMap,     // map[string]string, not kept
  kDigestMap,    // map[string][]string
  kListString,   // an element of a list or map that is not kept: string
  kNameList,     // the value of a `DigestTags` key: []string
  kName,         // an element of that list, kept
};

// The Go type that a value of `role` is read into.
std::string_view GoTypeOf(Role role) {
  switch (role) {
    case Role::kAnswer:
      return "[]types.RemoteAPIImage";
    case Role::kElement:
      return "types.RemoteAPIImage";
    case Role::kInteger:
      return "int64";
    case Role::kStringList:
    case Role::kNameList:
      return "[]string";
    case Role::kLabelMap:
      return "map[string]string";
    case Role::kDigestMap:
      return "map[string][]string";
    default:
      return "string";
  }
}

// Where the parser stands between tokens.
enum class Expect : uint8_t {
  kValue,
  kValueOrEnd,  // just after "["
  kKeyOrEnd,    // just after "{"
  kKey,
  kColon,
  kCommaOrEnd,
  kNothing,  // the answer is complete: white space only
};

// Which token is being read when a piece ends inside one.
enum class Lex : uint8_t { kBetween, kString, kNumber, kLiteral };

// Where the text of the string being read goes.
enum class StringUse : uint8_t {
  kSkip,        // checked only
  kKey,         // a key of a record, matched against the field names
  kDigest,      // a key of `DigestTags`
  kName,        // a name of a digest
  kVulnerable,  // the verdict
};

// The state of a number being read, as in the JSON grammar.
enum class Number : uint8_t { kMinus, kZero, kInteger, kDot, kFraction, kExponentMark, kExponentSign, kExponent };

// Bytes that end a plain run inside a string: the closing quote, a
// backslash, and control characters (which JSON does not allow raw).
constexpr std::array<bool, 256> kStringStop = [] {
  std::array<bool, 256> stop{};
  for (int c = 0; c < 0x20; ++c) stop[static_cast<size_t>(c)] = true;
  stop['"'] = true;
  stop['\\'] = true;
  return stop;
}();

constexpr uint64_t kOnes = 0x0101010101010101ULL;
constexpr uint64_t kHighBits = 0x8080808080808080ULL;

// Whether one of the eight bytes of `word` is a quote, a backslash or a
// control character: a zero byte of `word ^ quotes` or `word ^ backslashes`,
// or a byte below 0x20 (exact for "any byte", whatever the byte order).
bool StopsRun(uint64_t word) {
  auto has_zero = [](uint64_t v) { return ((v - kOnes) & ~v & kHighBits) != 0; };
  const bool below_space = ((word - kOnes * 0x20) & ~word & kHighBits) != 0;
  return below_space || has_zero(word ^ (kOnes * '"')) || has_zero(word ^ (kOnes * '\\'));
}

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A number's text is kept for error texts and integer fields; an int64 has
// at most 20 characters, so a longer text is only ever shown.
constexpr size_t kNumberTextLimit = 64;

// Bounds of what one element may make the decoder keep, so that a broken or
// hostile answer cannot take the memory that the rows are for. A name or
// digest is a few hundred bytes; a key longer than any field name (with
// folded letters) matches none and is not kept past this.
constexpr size_t kMaxKeyLength = 256;
constexpr size_t kMaxTextLength = 64 * 1024;
constexpr size_t kMaxElementBytes = 16 * 1024 * 1024;

}  // namespace

class ImageListDecoder::Parser {
 public:
  explicit Parser(ListedImageHandler handler) : handler_(std::move(handler)) {}

  base::Expected<void> Feed(std::string_view piece) {
    if (failed_) return error_;
    const char* p = piece.data();
    const char* const end = p + piece.size();
    piece_start_ = p;
    received_ = received_ || !piece.empty();
    while (p < end) {
      bool ok = true;
      switch (lex_) {
        case Lex::kString:
          ok = ReadString(p, end);
          break;
        case Lex::kNumber:
          ok = ReadNumber(p, end);
          break;
        case Lex::kLiteral:
          ok = ReadLiteral(p, end);
          break;
        case Lex::kBetween:
          ok = ReadStructure(p, end);
          break;
      }
      if (!ok) break;
    }
    consumed_ += piece.size();
    if (failed_) return error_;
    return {};
  }

  base::Expected<void> Finish() {
    if (failed_) return error_;
    if (!received_) return Fail("empty response body");
    piece_start_ = nullptr;
    if (lex_ == Lex::kNumber && !EndNumber(nullptr)) return error_;
    if (lex_ != Lex::kBetween || expect_ != Expect::kNothing) return Fail("unexpected end of JSON input");
    return {};
  }

  std::size_t images() const { return images_; }

 private:
  // --- Errors -------------------------------------------------------------

  base::Error Fail(std::string text) {
    failed_ = true;
    error_ = base::MakeError(std::move(text));
    return error_;
  }

  bool SyntaxError(const char* at) {
    const size_t offset = consumed_ + static_cast<size_t>(at - piece_start_);
    Fail("invalid character " + QuoteJsonChar(*at) + " at offset " + std::to_string(offset) + " of JSON input");
    return false;
  }

  // A value of kind `kind` (for example "string" or "number 1.5") where the
  // record has `role`.
  bool Mismatch(Role role, std::string_view kind) {
    if (role == Role::kAnswer || role == Role::kElement) {
      Fail(JsonTypeError(std::string(kind), std::string(GoTypeOf(role))).what());
      return false;
    }
    JsonTypeError error{std::string(kind), std::string(GoTypeOf(role))};
    error.AddField("RemoteAPIImage", FieldName(field_));
    Fail(error.what());
    return false;
  }

  // --- Structure ----------------------------------------------------------

  bool ExpectsValue() const { return expect_ == Expect::kValue || expect_ == Expect::kValueOrEnd; }

  // Read between tokens: white space, punctuation, and the first byte of a
  // token.
  bool ReadStructure(const char*& p, const char* end) {
    const char c = *p;
    if (IsSpace(c)) {
      ++p;
      while (p < end && IsSpace(*p)) ++p;
      return true;
    }
    switch (c) {
      case '"':
        if (expect_ == Expect::kKey || expect_ == Expect::kKeyOrEnd) {
          ++p;
          return BeginKey();
        }
        if (!ExpectsValue()) return SyntaxError(p);
        ++p;
        return BeginStringValue();
      case '{':
      case '[':
        if (!ExpectsValue()) return SyntaxError(p);
        ++p;
        return BeginContainer(c == '{');
      case '}':
      case ']': {
        const bool object = c == '}';
        const bool may_end = expect_ == Expect::kCommaOrEnd ||
                             expect_ == (object ? Expect::kKeyOrEnd : Expect::kValueOrEnd);
        if (!may_end || levels_.empty() || levels_.back().object != object) return SyntaxError(p);
        ++p;
        return EndContainer();
      }
      case ',':
        if (expect_ != Expect::kCommaOrEnd) return SyntaxError(p);
        ++p;
        expect_ = levels_.back().object ? Expect::kKey : Expect::kValue;
        return true;
      case ':':
        if (expect_ != Expect::kColon) return SyntaxError(p);
        ++p;
        expect_ = Expect::kValue;
        return true;
      case 't':
      case 'f':
      case 'n':
        if (!ExpectsValue()) return SyntaxError(p);
        literal_ = c == 't' ? "true" : c == 'f' ? "false" : "null";
        literal_matched_ = 1;
        lex_ = Lex::kLiteral;
        ++p;
        return true;
      default:
        if (c == '-' || (c >= '0' && c <= '9')) {
          if (!ExpectsValue()) return SyntaxError(p);
          number_text_.clear();
          number_text_ += c;
          number_ = c == '-' ? Number::kMinus : c == '0' ? Number::kZero : Number::kInteger;
          lex_ = Lex::kNumber;
          ++p;
          return true;
        }
        return SyntaxError(p);
    }
  }

  // The role of the value that begins now.
  Role ValueRole() const {
    if (levels_.empty()) return Role::kAnswer;
    switch (levels_.back().frame) {
      case Frame::kImages:
        return Role::kElement;
      case Frame::kImage:
        switch (field_) {
          case Field::kNone:
            return Role::kSkip;
          case Field::kId:
          case Field::kParentId:
            return Role::kString;
          case Field::kVulnerable:
            return Role::kVulnerable;
          case Field::kRepoTags:
          case Field::kRepoDigests:
            return Role::kStringList;
          case Field::kLabels:
            return Role::kLabelMap;
          case Field::kDigestTags:
            return Role::kDigestMap;
          default:
            return Role::kInteger;
        }
      case Frame::kStrings:
      case Frame::kLabels:
        return Role::kListString;
      case Frame::kDigestTags:
        return Role::kNameList;
      case Frame::kNames:
        return Role::kName;
      case Frame::kSkip:
        return Role::kSkip;
    }
    return Role::kSkip;
  }

  // A value is complete: what may follow it.
  void ValueDone() { expect_ = levels_.empty() ? Expect::kNothing : Expect::kCommaOrEnd; }

  bool BeginContainer(bool object) {
    const Role role = ValueRole();
    Frame frame = Frame::kSkip;
    switch (role) {
      case Role::kAnswer:
        if (object) return Mismatch(role, "object");
        frame = Frame::kImages;
        break;
      case Role::kElement:
        if (!object) return Mismatch(role, "array");
        frame = Frame::kImage;
        BeginImage();
        break;
      case Role::kSkip:
        frame = Frame::kSkip;
        break;
      case Role::kStringList:
        if (object) return Mismatch(role, "object");
        frame = Frame::kStrings;
        break;
      case Role::kLabelMap:
        if (!object) return Mismatch(role, "array");
        frame = Frame::kLabels;
        break;
      case Role::kDigestMap:
        if (!object) return Mismatch(role, "array");
        frame = Frame::kDigestTags;
        break;
      case Role::kNameList:
        if (object) return Mismatch(role, "object");
        frame = Frame::kNames;
        entries_.push_back(Entry{digest_.first, digest_.second, names_.size(), 0});
        if (!CheckElementSize()) return false;
        break;
      default:
        return Mismatch(role, object ? "object" : "array");
    }
    if (levels_.size() >= base::kMaxJsonDepth) {
      Fail("exceeded max depth");
      return false;
    }
    levels_.push_back(Level{frame, object});
    expect_ = object ? Expect::kKeyOrEnd : Expect::kValueOrEnd;
    return true;
  }

  bool EndContainer() {
    const Frame frame = levels_.back().frame;
    levels_.pop_back();
    if (frame == Frame::kNames) entries_.back().name_count = names_.size() - entries_.back().first_name;
    if (frame == Frame::kImage) {
      ValueDone();
      return EndImage();
    }
    ValueDone();
    return true;
  }

  // --- Strings ------------------------------------------------------------

  bool BeginKey() {
    switch (levels_.back().frame) {
      case Frame::kImage:
        key_.clear();
        BeginString(StringUse::kKey, &key_);
        break;
      case Frame::kDigestTags:
        BeginString(StringUse::kDigest, &arena_);
        break;
      default:
        BeginString(StringUse::kSkip, nullptr);
        break;
    }
    string_is_key_ = true;
    return true;
  }

  bool BeginStringValue() {
    const Role role = ValueRole();
    switch (role) {
      case Role::kSkip:
      case Role::kString:
      case Role::kListString:
        BeginString(StringUse::kSkip, nullptr);
        break;
      case Role::kVulnerable:
        vulnerable_.clear();
        BeginString(StringUse::kVulnerable, &vulnerable_);
        break;
      case Role::kName:
        BeginString(StringUse::kName, &arena_);
        break;
      default:
        return Mismatch(role, "string");
    }
    string_is_key_ = false;
    return true;
  }

  void BeginString(StringUse use, std::string* into) {
    lex_ = Lex::kString;
    key_too_long_ = false;
    string_use_ = use;
    string_into_ = into;
    string_start_ = into ? into->size() : 0;
    escape_ = 0;
    high_surrogate_ = 0;
    non_ascii_ = false;
  }

  // Read string content up to the closing quote or the end of the piece.
  bool ReadString(const char*& p, const char* end) {
    while (p < end) {
      if (string_into_ && !CheckKeptLength()) return false;
      if (escape_ == 0) {
        const char* run = p;
        unsigned char seen = 0;
        // Eight bytes at a time while none of them stops the run.
        uint64_t high = 0;
        while (end - p >= 8) {
          uint64_t word;
          std::memcpy(&word, p, 8);
          if (StopsRun(word)) break;
          high |= word;
          p += 8;
        }
        if ((high & kHighBits) != 0) seen = 0x80;
        while (p < end && !kStringStop[static_cast<unsigned char>(*p)]) {
          seen |= static_cast<unsigned char>(*p);
          ++p;
        }
        if (string_into_ && p != run) {
          FlushSurrogate();
          string_into_->append(run, static_cast<size_t>(p - run));
          non_ascii_ = non_ascii_ || (seen & 0x80) != 0;
          if (!CheckKeptLength()) return false;
        }
        if (p == end) return true;
        if (*p == '"') {
          ++p;
          return EndString();
        }
        if (*p != '\\') return SyntaxError(p);  // a raw control character
        ++p;
        escape_ = 1;
        continue;
      }
      const char c = *p;
      if (escape_ == 1) {
        char plain = 0;
        switch (c) {
          case '"':
          case '\\':
          case '/':
            plain = c;
            break;
          case 'b':
            plain = '\b';
            break;
          case 'f':
            plain = '\f';
            break;
          case 'n':
            plain = '\n';
            break;
          case 'r':
            plain = '\r';
            break;
          case 't':
            plain = '\t';
            break;
          case 'u':
            escape_ = 2;
            code_unit_ = 0;
            ++p;
            continue;
          default:
            return SyntaxError(p);
        }
        if (string_into_) {
          FlushSurrogate();
          *string_into_ += plain;
        }
        escape_ = 0;
        ++p;
        continue;
      }
      // Four hexadecimal digits of a \u escape.
      const int digit = HexValue(c);
      if (digit < 0) return SyntaxError(p);
      code_unit_ = code_unit_ * 16 + static_cast<uint32_t>(digit);
      ++p;
      if (++escape_ == 6) {
        escape_ = 0;
        if (string_into_) AppendCodeUnit(code_unit_);
      }
    }
    return true;
  }

  // Hold a kept text to its bounds: a key that long matches no field and is
  // no longer kept; any other text, or an element, that long fails.
  bool CheckKeptLength() {
    const size_t length = string_into_->size() - string_start_;
    if (string_use_ == StringUse::kKey) {
      if (length > kMaxKeyLength) {
        string_into_ = nullptr;
        high_surrogate_ = 0;
        key_too_long_ = true;
      }
      return true;
    }
    if (length > kMaxTextLength) {
      Fail("a text of the image list is longer than " + std::to_string(kMaxTextLength) + " bytes");
      return false;
    }
    return CheckElementSize();
  }

  bool CheckElementSize() {
    if (arena_.size() + names_.size() * sizeof(names_[0]) + entries_.size() * sizeof(Entry) <= kMaxElementBytes) {
      return true;
    }
    Fail("an element of the image list holds more than " + std::to_string(kMaxElementBytes) + " bytes");
    return false;
  }

  // A UTF-16 code unit from a \u escape, read by the rule of every JSON
  // reader here: a high surrogate waits for the escape after it, with which
  // it may make one character.
  void AppendCodeUnit(uint32_t unit) {
    if (high_surrogate_ != 0) {
      const base::JsonEscapeRune pair = base::DecodeJsonEscape(high_surrogate_, unit);
      high_surrogate_ = 0;
      base::AppendRune(*string_into_, pair.rune);
      if (pair.pair) return;
    }
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      high_surrogate_ = unit;
    } else {
      base::AppendRune(*string_into_, base::DecodeJsonEscape(unit, std::nullopt).rune);
    }
  }

  // Anything but another \u escape follows a high surrogate escape.
  void FlushSurrogate() {
    if (high_surrogate_ == 0) return;
    base::AppendRune(*string_into_, base::DecodeJsonEscape(high_surrogate_, std::nullopt).rune);
    high_surrogate_ = 0;
  }

  bool EndString() {
    lex_ = Lex::kBetween;
    if (string_into_ && !CheckKeptLength()) return false;
    if (string_into_) {
      FlushSurrogate();
      if (non_ascii_) {
        // Raw bytes that are not UTF-8 read as U+FFFD; text decoded from
        // escapes is valid UTF-8 and never joins them into valid sequences.
        std::string_view text = std::string_view(*string_into_).substr(string_start_);
        if (std::optional<std::string> repaired = RepairUtf8(text)) {
          string_into_->resize(string_start_);
          *string_into_ += *repaired;
        }
      }
    }
    const size_t length = string_into_ ? string_into_->size() - string_start_ : 0;
    if (string_is_key_) {
      expect_ = Expect::kColon;
      if (string_use_ == StringUse::kKey) field_ = key_too_long_ ? Field::kNone : FindField(key_);
      if (string_use_ == StringUse::kDigest) digest_ = {string_start_, length};
      return true;
    }
    if (string_use_ == StringUse::kName) {
      names_.push_back({string_start_, length});
      if (!CheckElementSize()) return false;
    }
    ValueDone();
    return true;
  }

  // --- Numbers and literals -------------------------------------------------

  bool ReadNumber(const char*& p, const char* end) {
    while (p < end) {
      const char c = *p;
      const bool digit = c >= '0' && c <= '9';
      Number next = number_;
      switch (number_) {
        case Number::kMinus:
          if (!digit) return SyntaxError(p);
          next = c == '0' ? Number::kZero : Number::kInteger;
          break;
        case Number::kZero:
        case Number::kInteger:
          if (digit && number_ == Number::kInteger) break;
          if (c == '.') {
            next = Number::kDot;
          } else if (c == 'e' || c == 'E') {
            next = Number::kExponentMark;
          } else {
            return EndNumber(p);
          }
          break;
        case Number::kDot:
          if (!digit) return SyntaxError(p);
          next = Number::kFraction;
          break;
        case Number::kFraction:
          if (digit) break;
          if (c != 'e' && c != 'E') return EndNumber(p);
          next = Number::kExponentMark;
          break;
        case Number::kExponentMark:
          if (c == '+' || c == '-') {
            next = Number::kExponentSign;
          } else if (digit) {
            next = Number::kExponent;
          } else {
            return SyntaxError(p);
          }
          break;
        case Number::kExponentSign:
          if (!digit) return SyntaxError(p);
          next = Number::kExponent;
          break;
        case Number::kExponent:
          if (!digit) return EndNumber(p);
          break;
      }
      number_ = next;
      if (number_text_.size() < kNumberTextLimit) number_text_ += c;
      ++p;
    }
    return true;
  }

  // The number ended before `at` (null: at the end of the answer), which is
  // left for the next token.
  bool EndNumber(const char* at) {
    if (number_ != Number::kZero && number_ != Number::kInteger && number_ != Number::kFraction &&
        number_ != Number::kExponent) {
      if (at) return SyntaxError(at);
      Fail("unexpected end of JSON input");
      return false;
    }
    lex_ = Lex::kBetween;
    const Role role = ValueRole();
    if (role == Role::kSkip) {
      ValueDone();
      return true;
    }
    // Only an integer field names the number it cannot hold.
    if (role != Role::kInteger) return Mismatch(role, "number");
    int64_t value = 0;
    const char* first = number_text_.data();
    const char* last = first + number_text_.size();
    const bool integral = number_ == Number::kZero || number_ == Number::kInteger;
    const std::from_chars_result read = std::from_chars(first, last, value);
    if (!integral || read.ec != std::errc() || read.ptr != last) return Mismatch(role, "number " + number_text_);
    switch (field_) {
      case Field::kCreated:
        created_ = value;
        break;
      case Field::kSize:
        size_ = value;
        break;
      case Field::kIssueCount:
        issue_count_ = value;
        break;
      case Field::kExemptIssueCount:
        exempt_issue_count_ = value;
        break;
      default:
        break;  // checked, not kept
    }
    ValueDone();
    return true;
  }

  bool ReadLiteral(const char*& p, const char* end) {
    while (p < end && literal_matched_ < literal_.size()) {
      if (*p != literal_[literal_matched_]) return SyntaxError(p);
      ++literal_matched_;
      ++p;
    }
    if (literal_matched_ < literal_.size()) return true;
    lex_ = Lex::kBetween;
    return literal_ == "null" ? Null() : Boolean();
  }

  bool Boolean() {
    const Role role = ValueRole();
    if (role != Role::kSkip) return Mismatch(role, "bool");
    ValueDone();
    return true;
  }

  bool Null() {
    switch (ValueRole()) {
      case Role::kElement:
        // A null element is a record with every field empty: no rows.
        ++images_;
        break;
      case Role::kDigestMap:
        entries_.clear();
        break;
      case Role::kNameList:
        entries_.push_back(Entry{digest_.first, digest_.second, names_.size(), 0});
        if (!CheckElementSize()) return false;
        break;
      case Role::kName:
        names_.push_back({arena_.size(), 0});
        if (!CheckElementSize()) return false;
        break;
      default:
        break;  // a plain field keeps its value; lists and maps not kept
    }
    ValueDone();
    return true;
  }

  // --- Records --------------------------------------------------------------

  void BeginImage() {
    ++images_;
    arena_.clear();
    entries_.clear();
    names_.clear();
    vulnerable_.clear();
    created_ = size_ = issue_count_ = exempt_issue_count_ = 0;
    field_ = Field::kNone;
  }

  bool EndImage() {
    // The map's order: ascending digests, the last value of a repeated key.
    order_.resize(entries_.size());
    for (size_t i = 0; i < order_.size(); ++i) order_[i] = i;
    auto digest = [this](size_t i) { return std::string_view(arena_).substr(entries_[i].digest, entries_[i].digest_size); };
    if (order_.size() > 1) {
      std::sort(order_.begin(), order_.end(), [&](size_t a, size_t b) {
        const int compared = digest(a).compare(digest(b));
        return compared != 0 ? compared < 0 : a < b;
      });
    }
    name_views_.resize(names_.size());
    for (size_t i = 0; i < names_.size(); ++i) {
      name_views_[i] = std::string_view(arena_).substr(names_[i].first, names_[i].second);
    }
    digest_views_.clear();
    for (size_t k = 0; k < order_.size(); ++k) {
      const size_t i = order_[k];
      if (k + 1 < order_.size() && digest(order_[k + 1]) == digest(i)) continue;  // replaced by a later value
      const Entry& entry = entries_[i];
      digest_views_.push_back(ListedImage::DigestNames{
          digest(i), std::span<const std::string_view>(name_views_.data() + entry.first_name, entry.name_count)});
    }
    ListedImage image;
    image.DigestTags = digest_views_;
    image.Created = created_;
    image.Size = size_;
    image.Vulnerable = vulnerable_;
    image.IssueCount = issue_count_;
    image.ExemptIssueCount = exempt_issue_count_;
    if (!handler_) return true;
    if (auto handled = handler_(image); !handled) {
      failed_ = true;
      error_ = std::move(handled).error();
      return false;
    }
    return true;
  }

  // One `DigestTags` entry of the record being read: its digest and names
  // in `arena_`.
  struct Entry {
    size_t digest;
    size_t digest_size;
    size_t first_name;  // in `names_`
    size_t name_count;
  };

  ListedImageHandler handler_;
  bool failed_ = false;
  base::Error error_;
  bool received_ = false;
  size_t consumed_ = 0;              // bytes of the pieces before this one
  const char* piece_start_ = nullptr;
  std::size_t images_ = 0;

  // Structure.
  std::vector<Level> levels_;
  Expect expect_ = Expect::kValue;
  Lex lex_ = Lex::kBetween;
  Field field_ = Field::kNone;  // the key just read in a record

  // The string being read.
  StringUse string_use_ = StringUse::kSkip;
  bool string_is_key_ = false;
  std::string* string_into_ = nullptr;
  size_t string_start_ = 0;
  int escape_ = 0;  // 0: plain text, 1: after "\", 2-5: hex digits read + 2
  uint32_t code_unit_ = 0;
  uint32_t high_surrogate_ = 0;
  bool non_ascii_ = false;
  bool key_too_long_ = false;

  // The number or literal being read.
  Number number_ = Number::kZero;
  std::string number_text_;
  std::string_view literal_;
  size_t literal_matched_ = 0;

  // The record being read.
  std::string key_;
  std::string arena_;  // digests and names
  std::pair<size_t, size_t> digest_{0, 0};  // the `DigestTags` key just read
  std::vector<Entry> entries_;
  std::vector<std::pair<size_t, size_t>> names_;
  std::string vulnerable_;
  int64_t created_ = 0;
  int64_t size_ = 0;
  int64_t issue_count_ = 0;
  int64_t exempt_issue_count_ = 0;

  // Views handed to the handler, kept to reuse their storage.
  std::vector<size_t> order_;
  std::vector<std::string_view> name_views_;
  std::vector<ListedImage::DigestNames> digest_views_;
};

ImageListDecoder::ImageListDecoder(ListedImageHandler handler)
    : parser_(std::make_unique<Parser>(std::move(handler))) {}

ImageListDecoder::~ImageListDecoder() = default;

base::Expected<void> ImageListDecoder::Feed(std::string_view piece) { return parser_->Feed(piece); }

base::Expected<void> ImageListDecoder::Finish() { return parser_->Finish(); }

std::size_t ImageListDecoder::images() const { return parser_->images(); }

base::Expected<std::size_t> DecodeImageList(std::string_view body, const ListedImageHandler& handler) {
  ImageListDecoder decoder(handler);
  SB_TRY(decoder.Feed(body));
  SB_TRY(decoder.Finish());
  return decoder.images();
}

}  // namespace stowbay::records
