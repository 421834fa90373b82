#pragma once

#include <algorithm>
#include <cstdint>
#include <exception>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/expected.h"
#include "base/strings.h"

// JSON mapping of the service records. The services speak the JSON dialect of
// Go's encoding/json, so this follows its rules: keys are matched to fields
// exactly first and then without regard to letter case, unknown keys are
// ignored, members are read in document order (of a key given twice, or of
// two keys that name one field, the later wins; a record or map is read into
// what the earlier left), null leaves a plain field alone and clears a list,
// map or optional record, and written strings escape "<", ">" and "&".
namespace stowbay::records {

using Json = nlohmann::ordered_json;

// Write `value` compactly: no spaces, "<", ">", "&", U+2028 and U+2029 escaped
// as \uXXXX, invalid UTF-8 replaced by U+FFFD.
std::string WriteJson(const Json& value);

// Write `value` like `WriteJson`, one member or element a line: every line
// after the first starts with `prefix`, nesting adds one `indent` a level and
// a space follows each ":".
std::string WriteJsonIndent(const Json& value, std::string_view prefix, std::string_view indent);

// Parse `text` as exactly one JSON value (white space around it allowed).
// Invalid UTF-8 inside strings reads as U+FFFD. An object keeps every member
// in document order, a repeated key once per occurrence, so that `Decode`
// reads it as Go does.
base::Expected<Json> ParseJson(std::string_view text);

// Return byte `c` as the decoder's "invalid character" errors show it: in
// single quotes, with a quote as '\'' and control bytes and bytes from 0x7F
// on as '\xNN'.
std::string QuoteJsonChar(char c);

// Return `text` with every byte that is not part of valid UTF-8 replaced by
// U+FFFD, or nothing when `text` is valid UTF-8 already.
std::optional<std::string> RepairUtf8(std::string_view text);

// Parse the first JSON value of `text`; whatever follows it is not read.
base::Expected<Json> ParseJsonPrefix(std::string_view text);

// A JSON value whose kind does not fit the field it is read into. Raised by
// the `ReadJson` functions and turned into an error value by `Decode` and
// `Unmarshal`; it never leaves this library.
class JsonTypeError : public std::exception {
 public:
  JsonTypeError(std::string value_kind, std::string type_name)
      : value_kind_(std::move(value_kind)), type_name_(std::move(type_name)) {}

  // Record that the value sat in field `key` of the record `struct_name`;
  // called from the innermost record outwards.
  void AddField(std::string_view struct_name, std::string_view key);
  const char* what() const noexcept override;

 private:
  std::string value_kind_;
  std::string type_name_;
  std::string struct_name_;
  std::string field_path_;
  mutable std::string message_;
};

// The kind of `value` as error texts name it: "string", "number 1.5", "bool",
// "array", "object" or "null".
std::string JsonKind(const Json& value);

// Name of the Go type a record or value stands for, used in error texts.
template <typename T>
struct GoTypeName {
  static std::string Get() { return std::string(T::kGoTypeName); }
};
template <>
struct GoTypeName<std::string> {
  static std::string Get() { return "string"; }
};
template <>
struct GoTypeName<int64_t> {
  static std::string Get() { return "int64"; }
};
template <>
struct GoTypeName<uint64_t> {
  static std::string Get() { return "uint64"; }
};
template <>
struct GoTypeName<bool> {
  static std::string Get() { return "bool"; }
};
template <typename T>
struct GoTypeName<std::vector<T>> {
  static std::string Get() { return "[]" + GoTypeName<T>::Get(); }
};
template <typename T>
struct GoTypeName<std::optional<T>> {
  static std::string Get() { return GoTypeName<T>::Get(); }
};
template <typename T>
struct GoTypeName<std::map<std::string, T>> {
  static std::string Get() { return "map[string]" + GoTypeName<T>::Get(); }
};

// Reading: fill `out` from `value`; raise `JsonTypeError` on a kind mismatch.
// Records declare their own `ReadJson` beside their definition.
void ReadJson(const Json& value, std::string& out);
void ReadJson(const Json& value, int64_t& out);
void ReadJson(const Json& value, uint64_t& out);
void ReadJson(const Json& value, bool& out);
template <typename T>
void ReadJson(const Json& value, std::vector<T>& out);
template <typename T>
void ReadJson(const Json& value, std::optional<T>& out);
template <typename T>
void ReadJson(const Json& value, std::map<std::string, T>& out);

// Writing: the JSON value of a field. Records declare their own `ToJson`.
inline Json ToJson(const std::string& value) { return Json(value); }
inline Json ToJson(int64_t value) { return Json(value); }
inline Json ToJson(uint64_t value) { return Json(value); }
inline Json ToJson(bool value) { return Json(value); }
template <typename T>
Json ToJson(const std::vector<T>& values);
template <typename T>
Json ToJson(const std::optional<T>& value);
template <typename T>
Json ToJson(const std::map<std::string, T>& values);

// Whether a field holding `value` is left out under "omitted when empty":
// empty text, zero, false, an empty list or map, an absent optional.
inline bool IsEmptyValue(const std::string& value) { return value.empty(); }
inline bool IsEmptyValue(int64_t value) { return value == 0; }
inline bool IsEmptyValue(uint64_t value) { return value == 0; }
inline bool IsEmptyValue(bool value) { return !value; }
template <typename T>
bool IsEmptyValue(const std::vector<T>& values) {
  return values.empty();
}
template <typename T>
bool IsEmptyValue(const std::map<std::string, T>& values) {
  return values.empty();
}
template <typename T>
bool IsEmptyValue(const std::optional<std::vector<T>>& values) {
  return !values || values->empty();
}
template <typename T>
bool IsEmptyValue(const std::optional<std::map<std::string, T>>& values) {
  return !values || values->empty();
}
// An optional record or number is empty only when absent: a present record
// is written even when all its fields are empty.
template <typename T>
bool IsEmptyValue(const std::optional<T>& value) {
  return !value.has_value();
}

// How Go's decoder matches a key to a field without regard to letter case.
using base::KeyMatchesFold;

// One field of the record `T` as the decoder sees it: its key and a reader
// that fills the field from a JSON value.
template <typename T>
struct FieldReader {
  std::string_view key;
  void (*read)(const Json& value, T& record);
};

// The `FieldReader::read` of the data member `Member`.
template <typename T, auto Member>
void ReadMember(const Json& value, T& record) {
  ReadJson(value, record.*Member);
}

// Fill `record` from the object `value` through `fields` (in field order).
// Each member goes to the field with exactly its key, else to the first field
// whose key matches without regard to case; later members win. Null leaves
// the record alone; any other non-object raises `JsonTypeError`.
template <typename T, size_t N>
void ReadRecord(const Json& value, T& record, const FieldReader<T> (&fields)[N]) {
  if (value.is_null()) return;
  if (!value.is_object()) throw JsonTypeError(JsonKind(value), GoTypeName<T>::Get());
  for (const auto& member : value.items()) {
    const std::string& key = member.key();
    const FieldReader<T>* field = nullptr;
    for (const FieldReader<T>& candidate : fields) {
      if (candidate.key == key) {
        field = &candidate;
        break;
      }
    }
    if (field == nullptr) {
      for (const FieldReader<T>& candidate : fields) {
        if (KeyMatchesFold(candidate.key, key)) {
          field = &candidate;
          break;
        }
      }
    }
    if (field == nullptr) continue;
    try {
      field->read(member.value(), record);
    } catch (JsonTypeError& e) {
      std::string_view type_name = T::kGoTypeName;
      e.AddField(type_name.substr(type_name.find('.') + 1), field->key);
      throw;
    }
  }
}

// Builds the JSON object of a record member by member, in call order.
class ObjectWriter {
 public:
  // Always write `key` with `value`.
  template <typename T>
  ObjectWriter& Field(std::string_view key, const T& value) {
    object_[std::string(key)] = ToJson(value);
    return *this;
  }
  // Write `key` only when `value` is not empty (see `IsEmptyValue`).
  template <typename T>
  ObjectWriter& OmitEmpty(std::string_view key, const T& value) {
    if (!IsEmptyValue(value)) object_[std::string(key)] = ToJson(value);
    return *this;
  }
  Json Take() { return std::move(object_); }

 private:
  Json object_ = Json::object();
};

template <typename T>
void ReadJson(const Json& value, std::vector<T>& out) {
  if (value.is_null()) {
    out.clear();
    return;
  }
  if (!value.is_array()) throw JsonTypeError(JsonKind(value), GoTypeName<std::vector<T>>::Get());
  // As Go's decoder, an element is read into the one already at its index.
  out.resize(std::min(out.size(), value.size()));
  out.reserve(value.size());
  size_t index = 0;
  for (const Json& element : value) {
    ReadJson(element, index < out.size() ? out[index] : out.emplace_back());
    ++index;
  }
}

template <typename T>
void ReadJson(const Json& value, std::optional<T>& out) {
  if (value.is_null()) {
    out.reset();
    return;
  }
  if (!out) out.emplace();
  ReadJson(value, *out);
}

template <typename T>
void ReadJson(const Json& value, std::map<std::string, T>& out) {
  if (value.is_null()) {
    out.clear();
    return;
  }
  if (!value.is_object()) {
    throw JsonTypeError(JsonKind(value), GoTypeName<std::map<std::string, T>>::Get());
  }
  // Each entry starts from the zero value: a repeated key replaces, not
  // merges; the map itself keeps what earlier members put in.
  for (const auto& [key, member] : value.items()) {
    T entry{};
    ReadJson(member, entry);
    out[key] = std::move(entry);
  }
}

template <typename T>
Json ToJson(const std::vector<T>& values) {
  Json result = Json::array();
  for (const T& value : values) result.push_back(ToJson(value));
  return result;
}

template <typename T>
Json ToJson(const std::optional<T>& value) {
  return value ? ToJson(*value) : Json(nullptr);
}

template <typename T>
Json ToJson(const std::map<std::string, T>& values) {
  // std::map iterates in byte order, the order map keys are written in. Its
  // keys are unique, so members are appended without looking them up.
  Json result = Json::object();
  auto& members = result.get_ref<Json::object_t&>();
  members.reserve(values.size());
  for (const auto& [key, value] : values) members.emplace_back(key, ToJson(value));
  return result;
}

// Read a `T` from the parsed value `json`.
template <typename T>
base::Expected<T> Decode(const Json& json) {
  T result{};
  try {
    ReadJson(json, result);
  } catch (const JsonTypeError& e) {
    return base::MakeError(e.what());
  }
  return result;
}

// Read a `T` from `text`, which must hold exactly one JSON value.
template <typename T>
base::Expected<T> Unmarshal(std::string_view text) {
  auto json = ParseJson(text);
  if (!json) return std::move(json).error();
  return Decode<T>(*json);
}

// Read a `T` from the first JSON value of `text`, ignoring what follows.
template <typename T>
base::Expected<T> UnmarshalPrefix(std::string_view text) {
  auto json = ParseJsonPrefix(text);
  if (!json) return std::move(json).error();
  return Decode<T>(*json);
}

// Write `value` as compact JSON (see `WriteJson`).
template <typename T>
std::string Marshal(const T& value) {
  return WriteJson(ToJson(value));
}

// Write `value` as indented JSON (see `WriteJsonIndent`).
template <typename T>
std::string MarshalIndent(const T& value, std::string_view prefix, std::string_view indent) {
  return WriteJsonIndent(ToJson(value), prefix, indent);
}

}  // namespace stowbay::records
