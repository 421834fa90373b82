/*
 * Turns a template value into compact JSON text by walking it recursively. AppendJson starts
 * Append at depth 0; Append picks the output form from the value's kind, calls itself for
 * elements, fields, map values and pointees, and leaves floats, key text and the test for empty
 * fields to the helpers before it. Text goes straight into the caller's string during the walk, so
 * a CallError thrown deep inside leaves the part already written there.
 */
#include "gotemplate/json.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

#include "base/base64.h"
#include "base/json_string.h"
#include "gotemplate/format.h"
#include "gotemplate/funcs.h"
#include "gotemplate/reflect.h"

namespace stowbay::gotemplate::internal {
namespace {

// Being [[noreturn]], it lets KeyText end in a call to it without a return statement.
[[noreturn]] void Unsupported(const Type* type) { throw CallError{"json: unsupported type: " + type->name}; }

// Go's floatEncoder: the shortest text that reads back as the same number,
// in exponent form below 1e-6 and from 1e21 on, with the exponent's leading
// zero dropped ("1e-7").
void AppendFloat(std::string& out, double f, bool is32) {
  if (std::isnan(f)) throw CallError{"json: unsupported value: NaN"};
  if (std::isinf(f)) throw CallError{f > 0 ? "json: unsupported value: +Inf" : "json: unsupported value: -Inf"};
  const double magnitude = std::fabs(f);
  bool exponent = false;
  // Zero skips the range test, where it would count as below 1e-6, and so comes out as "0" or "-0"
  // in plain form.
  if (magnitude != 0) {
    if (is32) {
      // The limits are compared in float precision: the float nearest to 1e-6 is about
      // 9.99999997e-7 as a double, so a double comparison would wrongly choose the exponent form
      // for it.
      const float small = static_cast<float>(magnitude);
      exponent = small < 1e-6F || small >= 1e21F;
    } else {
      exponent = magnitude < 1e-6 || magnitude >= 1e21;
    }
  }
  // The bit size decides how many digits are enough: 0.1f gives "0.1" at 32 bits, but
  // 0.10000000149011612 at 64.
  AppendFormatFloat(out, f, exponent ? 'e' : 'f', -1, is32 ? 32 : 64);
  // The exponent ends the text, in two digits at least: "1e-07" becomes "1e-7".
  const size_t n = out.size();
  if (exponent && out.compare(n - 4, 3, "e-0") == 0) out.erase(n - 2, 1);
}

// Go's isEmptyValue, which "omitempty" asks.
bool IsEmpty(const Value& v) {
  if (!v.IsValid()) return true;
  const Kind k = v.kind();
  switch (k) {
    case Kind::String:
    case Kind::Slice:
    case Kind::Map:
      // Nil and zero length both count as empty here, though Append tells them apart, as null
      // against [] or {}.
      return v.IsNil() || v.Len() == 0;
    case Kind::Bool:
      return !v.AsBool();
    case Kind::Float32:
    case Kind::Float64:
      return v.AsFloat() == 0;
    case Kind::Pointer:
    case Kind::Interface:
    case Kind::Func:
      return v.IsNil();
    default:
      if (IsSignedKind(k)) return v.AsInt() == 0;
      if (IsUnsignedKind(k)) return v.AsUint() == 0;
      // A struct is not empty even when its own fields all are, so "omitempty" does not drop it.
      return false;
  }
}

// The text of a map key: a string as it is, an integer in decimal.
std::string KeyText(const Value& key, const Type* map_type) {
  const Kind k = key.kind();
  if (k == Kind::String) return std::string(key.AsString());
  if (IsSignedKind(k)) return std::to_string(key.AsInt());
  if (IsUnsignedKind(k)) return std::to_string(key.AsUint());
  // The message names the map's type, not the key's: "map[bool]int".
  Unsupported(map_type);
}

void Append(std::string& out, const Value& v, int depth) {
  // Go gives up on cycles at this depth; records nest a few levels.
  if (depth > 1000) throw CallError{"json: unsupported value: encountered a cycle"};
  if (!v.IsValid()) {
    out += "null";
    return;
  }
  const Kind k = v.kind();
  if (k == Kind::Bool) {
    out += v.AsBool() ? "true" : "false";
  } else if (IsSignedKind(k)) {
    out += std::to_string(v.AsInt());
  } else if (IsUnsignedKind(k)) {
    out += std::to_string(v.AsUint());
  } else if (k == Kind::Float32 || k == Kind::Float64) {
    AppendFloat(out, v.AsFloat(), k == Kind::Float32);
  } else if (k == Kind::String) {
    base::AppendJsonString(out, v.AsString(), /*escape_html=*/false);
  } else if (k == Kind::Interface || k == Kind::Pointer) {
    if (v.IsNil()) {
      out += "null";
    } else {
      Append(out, v.Elem(), depth + 1);
    }
  } else if (k == Kind::Struct) {
    const Type* type = v.type();
    out += '{';
    bool first = true;
    for (size_t i = 0; i < type->fields.size(); ++i) {
      // The tag list may be shorter than the field list; a field beyond its end keeps its declared
      // name and is not left out.
      const JsonTag* tag = i < type->json.size() ? &type->json[i] : nullptr;
      const Value field = v.Field(i);
      if (tag != nullptr && tag->omit_empty && IsEmpty(field)) continue;
      // The comma hangs on `first` and not on i, since the leading fields may have been left out.
      if (!first) out += ',';
      first = false;
      base::AppendJsonString(out, tag != nullptr && !tag->key.empty() ? tag->key : type->fields[i], false);
      out += ':';
      Append(out, field, depth + 1);
    }
    out += '}';
  } else if (k == Kind::Map) {
    if (v.IsNil()) {
      out += "null";
      return;
    }
    std::vector<std::pair<std::string, const Value*>> entries;
    for (const auto& [key, value] : v.MapEntries()) entries.emplace_back(KeyText(key, v.type()), &value);
    // The order is that of the key text, so integer key 10 comes before 9.
    std::sort(entries.begin(), entries.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    out += '{';
    for (size_t i = 0; i < entries.size(); ++i) {
      if (i > 0) out += ',';
      base::AppendJsonString(out, entries[i].first, false);
      out += ':';
      Append(out, *entries[i].second, depth + 1);
    }
    out += '}';
  } else if (k == Kind::Slice) {
    if (v.IsNil()) {
      out += "null";
      return;
    }
    // The element type decides, not the content, so an empty non-nil []uint8 becomes an empty
    // string and not [].
    if (v.type()->elem->kind == Kind::Uint8) {
      std::string bytes;
      for (size_t i = 0; i < v.Len(); ++i) bytes.push_back(static_cast<char>(v.Index(i).AsUint()));
      out += '"';
      out += base::EncodeBase64(bytes);
      out += '"';
      return;
    }
    out += '[';
    for (size_t i = 0; i < v.Len(); ++i) {
      if (i > 0) out += ',';
      Append(out, v.Index(i), depth + 1);
    }
    out += ']';
  } else {
    Unsupported(v.type());
  }
}

}  // namespace

void AppendJson(std::string& out, const Value& v) { Append(out, v, 0); }

}  // namespace stowbay::gotemplate::internal
