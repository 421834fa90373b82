/*
 * Turns JSON text into a `Json` tree, writes such a tree back as text, and reads single values
 * into plain C++ fields. `Parse` refuses deep nesting, repairs the text, and lets the library's
 * event parser drive `ValueBuilder`, which puts the tree together. Parsing reports failure through
 * `base::Expected`, while the `ReadJson` functions throw `JsonTypeError`, which gathers the path
 * of the field from the inside out and words its message when asked.
 */
#include "records/json.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>

#include "base/json_string.h"
#include "base/json_text.h"
#include "base/utf8.h"

namespace stowbay::records {
namespace {

// Go's decoder gives up on deeper nesting; so do we, so that a hostile body
// cannot exhaust the stack of anything that walks the parsed value.
constexpr size_t kMaxDepth = base::kMaxJsonDepth;

// `to_chars` without a precision gives the shortest digits that read back as the same double. JSON
// has no infinity or NaN, so these are written as null.
void AppendFloat(std::string& out, double value) {
  if (!std::isfinite(value)) {
    out += "null";
    return;
  }
  char buffer[64];
  double magnitude = std::fabs(value);
  // Zero is excluded by name, as it lies below 1e-6 and would come out as "0e+00". The bounds
  // themselves differ: 1e-6 is written 0.000001, but 1e21 is written 1e+21.
  bool scientific = magnitude != 0 && (magnitude < 1e-6 || magnitude >= 1e21);
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value,
                                 scientific ? std::chars_format::scientific : std::chars_format::fixed);
  std::string text(buffer, ec == std::errc() ? end : buffer);
  size_t n = text.size();
  // Only a two-digit exponent that starts with 0 matches, so 1e-10 and 1e-100 stay as they are.
  // Positive exponents start at 21 and have no leading zero to drop.
  if (scientific && n >= 4 && text[n - 4] == 'e' && text[n - 3] == '-' && text[n - 2] == '0') {
    // Negative exponents are written without a leading zero: 1e-07 becomes 1e-7.
    text.erase(n - 2, 1);
  }
  out += text;
}

void AppendNewline(std::string& out, std::string_view prefix, std::string_view indent, int depth) {
  out += '\n';
  out += prefix;
  for (int i = 0; i < depth; ++i) out += indent;
}

// Append `value`; `indent` is null for the compact form.
void AppendValue(std::string& out, const Json& value, std::string_view prefix, const std::string_view* indent,
                 int depth) {
  // Calls itself for nested values, so stack use grows with the depth of the tree; parsed values
  // are held to `kMaxDepth`.
  switch (value.type()) {
    case Json::value_t::null:
    case Json::value_t::discarded:
      out += "null";
      return;
    case Json::value_t::boolean:
      out += value.get<bool>() ? "true" : "false";
      return;
    case Json::value_t::number_integer:
      out += std::to_string(value.get<int64_t>());
      return;
    case Json::value_t::number_unsigned:
      // Kept apart from the signed case so that numbers above the int64 maximum do not turn
      // negative.
      out += std::to_string(value.get<uint64_t>());
      return;
    case Json::value_t::number_float:
      AppendFloat(out, value.get<double>());
      return;
    case Json::value_t::string:
      base::AppendJsonString(out, value.get_ref<const std::string&>());
      return;
    case Json::value_t::binary:
      out += "null";
      return;
    case Json::value_t::array: {
      // An empty array stays "[]" in the indented form too, without a line break inside.
      if (value.empty()) {
        out += "[]";
        return;
      }
      out += '[';
      bool first = true;
      for (const Json& element : value) {
        if (!first) out += ',';
        first = false;
        if (indent) AppendNewline(out, prefix, *indent, depth + 1);
        AppendValue(out, element, prefix, indent, depth + 1);
      }
      // Back at `depth`, one less than the elements, so that the closing bracket lines up with the
      // line that opened it.
      if (indent) AppendNewline(out, prefix, *indent, depth);
      out += ']';
      return;
    }
    case Json::value_t::object: {
      if (value.empty()) {
        out += "{}";
        return;
      }
      out += '{';
      bool first = true;
      // Members come in stored order, and a key that was repeated in the source is written once
      // per occurrence.
      for (const auto& member : value.items()) {
        if (!first) out += ',';
        first = false;
        if (indent) AppendNewline(out, prefix, *indent, depth + 1);
        base::AppendJsonString(out, member.key());
        out += indent ? ": " : ":";
        AppendValue(out, member.value(), prefix, indent, depth + 1);
      }
      if (indent) AppendNewline(out, prefix, *indent, depth);
      out += '}';
      return;
    }
  }
}

// Builds the parsed value from the parser's events. Unlike the library's own
// builder it keeps every member of an object in document order, a repeated
// key once per occurrence: Go's decoder reads the members one after another
// into the record, so a later member wins and an object member is decoded
// into what an earlier one of the same field left.
class ValueBuilder {
 public:
  explicit ValueBuilder(Json& root) : root_(root) {}

  // In these handlers true tells the parser to go on and false makes it stop.
  bool null() { return Add(Json(nullptr)); }
  bool boolean(bool value) { return Add(Json(value)); }
  bool number_integer(Json::number_integer_t value) { return Add(Json(value)); }
  bool number_unsigned(Json::number_unsigned_t value) { return Add(Json(value)); }
  bool number_float(Json::number_float_t value, const std::string&) { return Add(Json(value)); }
  bool string(std::string& value) { return Add(Json(std::move(value))); }
  bool binary(Json::binary_t&) { return Add(Json(nullptr)); }
  bool start_object(size_t) { return Open(Json::object()); }
  bool start_array(size_t) { return Open(Json::array()); }
  // Kept until the value arrives. `Put` moves it out as soon as that value is stored, even for an
  // array or object that has just opened, so keys nested inside may reuse `key_`.
  bool key(std::string& key) {
    key_ = std::move(key);
    return true;
  }
  bool end_object() { return Close(); }
  bool end_array() { return Close(); }
  // Only the position is kept; `ParseErrorText` words the error from it.
  bool parse_error(size_t position, const std::string&, const nlohmann::json::exception&) {
    error_position_ = position;
    return false;
  }

  // Tells a stop by `Open` from a syntax error, since both make `sax_parse` return false.
  bool too_deep() const { return too_deep_; }
  size_t error_position() const { return error_position_; }

 private:
  bool Add(Json value) {
    Put(std::move(value));
    return true;
  }

  // Stores the value in the innermost open level, or as the root, and returns where it now lives.
  // The pointers in `levels_` stay good although these containers move their contents as they
  // grow: a level is appended to only while it is innermost, when no open level lies inside it.
  Json* Put(Json value) {
    if (levels_.empty()) {
      root_ = std::move(value);
      return &root_;
    }
    Json& level = *levels_.back();
    if (level.is_array()) {
      auto& array = level.get_ref<Json::array_t&>();
      array.push_back(std::move(value));
      return &array.back();
    }
    // Appended without a look-up: a repeated key is another member.
    auto& object = level.get_ref<Json::object_t&>();
    object.emplace_back(std::move(key_), std::move(value));
    return &object.back().second;
  }

  bool Open(Json value) {
    // Checked before the push, so `kMaxDepth` open levels are accepted and the next one is
    // refused.
    if (levels_.size() >= kMaxDepth) {
      too_deep_ = true;
      return false;
    }
    levels_.push_back(Put(std::move(value)));
    return true;
  }

  bool Close() {
    // Nothing is left to attach, as the value was put into its parent when it opened.
    levels_.pop_back();
    return true;
  }

  Json& root_;
  // The open arrays and objects, innermost last.
  std::vector<Json*> levels_;
  std::string key_;
  bool too_deep_ = false;
  size_t error_position_ = 0;
};

// If "[{},]" breaks at its fifth character, `position` is 5 and the offset reported is 4.
base::Error ParseErrorText(size_t position, std::string_view text) {
  // `position` counts the characters read, the one that broke the parse
  // included.
  size_t offset = position == 0 ? 0 : position - 1;
  std::string_view rest = offset < text.size() ? text.substr(offset) : std::string_view();
  // Nothing but white space from the offset on counts as input that ended early. This also covers
  // an offset past the end, so `text[offset]` below is always in range.
  if (rest.find_first_not_of(" \t\r\n") == std::string_view::npos) {
    return base::MakeError("unexpected end of JSON input");
  }
  return base::MakeError("invalid character " + QuoteJsonChar(text[offset]) + " at offset " +
                         std::to_string(offset) + " of JSON input");
}

base::Expected<Json> Parse(std::string_view raw, bool whole) {
  // Checked before anything is copied or built.
  if (base::FindExcessiveJsonNesting(raw, whole ? base::JsonInput::kWhole : base::JsonInput::kFirstValue)) {
    return base::MakeError("exceeded max depth");
  }
  // Read in place; only a text that needs repairing is copied. Invalid
  // UTF-8 and surrogate escapes that make no pair read as U+FFFD, as in Go.
  std::optional<std::string> repaired = RepairUtf8(raw);
  std::string_view text = repaired ? std::string_view(*repaired) : raw;
  if (std::optional<std::string> escapes = base::ReplaceLoneSurrogateEscapes(text)) {
    // `text` may still point into the old `repaired`, which this replaces, so it has to be set
    // anew at once. `repaired` must then live until the parse and the wording of its errors are
    // done.
    repaired = std::move(escapes);
    text = *repaired;
  }
  Json result;
  ValueBuilder builder(result);
  bool parsed = false;
  try {
    // `whole` is the parser's strict flag: when false it stops after the first value and does not
    // look at what follows.
    parsed = Json::sax_parse(text.begin(), text.end(), &builder, Json::input_format_t::json, whole);
  } catch (const nlohmann::json::exception& e) {
    return base::MakeError(base::JsonParseErrorText(e, text));
  }
  // Asked before `parsed`, because a stop for depth is no syntax error and has no position to
  // report.
  if (builder.too_deep()) return base::MakeError("exceeded max depth");
  if (!parsed) return ParseErrorText(builder.error_position(), text);
  return result;
}

// Puts the number itself in the message, as in "number -5", where `JsonKind` would give just
// "number".
[[noreturn]] void ThrowNumberError(const Json& value, std::string type_name) {
  throw JsonTypeError("number " + WriteJson(value), std::move(type_name));
}

}  // namespace

std::string WriteJson(const Json& value) {
  std::string out;
  AppendValue(out, value, {}, nullptr, 0);
  return out;
}

// `prefix` and `indent` are written only after a line break, so the first line has neither.
std::string WriteJsonIndent(const Json& value, std::string_view prefix, std::string_view indent) {
  std::string out;
  AppendValue(out, value, prefix, &indent, 0);
  return out;
}

base::Expected<Json> ParseJson(std::string_view text) { return Parse(text, true); }

base::Expected<Json> ParseJsonPrefix(std::string_view text) { return Parse(text, false); }

// Meant to be called from the innermost field outwards. The key goes in front, so adding "b" and
// then "a" gives "a.b", while the struct name stays that of the first call. The cached message is
// dropped so that `what` builds it again with the longer path.
void JsonTypeError::AddField(std::string_view struct_name, std::string_view key) {
  if (struct_name_.empty()) struct_name_ = struct_name;
  field_path_ = field_path_.empty() ? std::string(key) : std::string(key) + "." + field_path_;
  message_.clear();
}

// Builds the text on the first call and keeps it. The pointer returned is good until the next
// `AddField` or the end of the exception.
const char* JsonTypeError::what() const noexcept {
  if (message_.empty()) {
    message_ = "json: cannot unmarshal " + value_kind_;
    if (struct_name_.empty()) {
      message_ += " into Go value of type " + type_name_;
    } else {
      message_ += " into Go struct field " + struct_name_ + "." + field_path_ + " of type " + type_name_;
    }
  }
  return message_.c_str();
}

// The three ways a number can be stored share one name, as JSON has a single number type.
std::string JsonKind(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return "bool";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float:
      return "number";
    case Json::value_t::string:
      return "string";
    case Json::value_t::array:
      return "array";
    case Json::value_t::object:
      return "object";
    default:
      return "value";
  }
}

void ReadJson(const Json& value, std::string& out) {
  if (value.is_null()) return;
  if (!value.is_string()) throw JsonTypeError(JsonKind(value), "string");
  out = value.get<std::string>();
}

void ReadJson(const Json& value, int64_t& out) {
  if (value.is_null()) return;
  // `is_number_integer` is true for unsigned values as well, hence the second test. The parser
  // stores integers without a minus sign as unsigned, so a plain 5 takes the next branch.
  if (value.is_number_integer() && !value.is_number_unsigned()) {
    out = value.get<int64_t>();
  } else if (value.is_number_unsigned()) {
    uint64_t number = value.get<uint64_t>();
    // 9223372036854775807 still fits; one more would wrap to a negative number in the cast.
    if (number > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) ThrowNumberError(value, "int64");
    out = static_cast<int64_t>(number);
  } else if (value.is_number()) {
    // Numbers stored as floating point end here even if their value is whole, such as 1e3, and so
    // do integers too large for 64 bits, which the parser delivers as floating point.
    ThrowNumberError(value, "int64");
  } else {
    throw JsonTypeError(JsonKind(value), "int64");
  }
}

void ReadJson(const Json& value, uint64_t& out) {
  if (value.is_null()) return;
  if (value.is_number_unsigned()) {
    out = value.get<uint64_t>();
  } else if (value.is_number()) {
    // Negative integers and numbers with a fraction or exponent.
    ThrowNumberError(value, "uint64");
  } else {
    throw JsonTypeError(JsonKind(value), "uint64");
  }
}

void ReadJson(const Json& value, bool& out) {
  if (value.is_null()) return;
  if (!value.is_boolean()) throw JsonTypeError(JsonKind(value), "bool");
  out = value.get<bool>();
}

}  // namespace stowbay::records

namespace stowbay::records {

// Works on a single byte: a line feed gives '\x0a', and of a multi-byte character only the one
// byte is shown. Without the cast, bytes from 0x80 up could be negative and print as more than two
// hex digits.
std::string QuoteJsonChar(char c) {
  if (c == '\'') return "'\\''";
  unsigned char u = static_cast<unsigned char>(c);
  if (u < 0x20 || u >= 0x7F) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "'\\x%02x'", u);
    return buffer;
  }
  return std::string("'") + c + "'";
}

// No value means the text can be used as it is, which spares valid input a copy.
std::optional<std::string> RepairUtf8(std::string_view text) {
  if (base::ValidUtf8(text)) return std::nullopt;
  return base::ReplaceInvalidUtf8(text);
}

}  // namespace stowbay::records
