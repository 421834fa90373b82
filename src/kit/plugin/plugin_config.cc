#include "kit/plugin/plugin_config.h"

#include <charconv>
#include <cmath>
#include <limits>

#include "base/json_text.h"
#include "base/parse_bool.h"
#include "kit/configuration/json_encoding.h"
#include "kit/i18n/i18n.h"
#include "platform/files.h"

namespace stowbay::kit::plugin {
namespace {

using configuration::EncodeJSON;
using configuration::FormatFloatFixed;
using nlohmann::json;

// Hold every number as a double, the way the settings file reads back.
json NumbersToDouble(const json& value) { return base::ConvertJson<json>(value, /*numbers_as_double=*/true); }

// The name the host's language gives the type of a decoded JSON value.
std::string TypeName(const json& value) {
  switch (value.type()) {
    case json::value_t::string: return "string";
    case json::value_t::boolean: return "bool";
    case json::value_t::array: return "[]interface {}";
    case json::value_t::object: return "map[string]interface {}";
    case json::value_t::null: return "<nil>";
    default: return "float64";
  }
}

std::optional<std::string> ToString(const json& value) {
  if (value.is_string()) return value.get<std::string>();
  if (value.is_boolean()) return value.get<bool>() ? "true" : "false";
  if (value.is_number()) return FormatFloatFixed(value.get<double>());
  return std::nullopt;
}

std::optional<bool> ToBool(const json& value) {
  if (value.is_boolean()) return value.get<bool>();
  if (!value.is_string()) return std::nullopt;
  return base::ParseBool(value.get_ref<const std::string&>());
}

// An integer literal: optional sign, then "0x" (hexadecimal), "0b"
// (binary), "0o" or a leading "0" (octal), or decimal digits; 64 bits.
std::optional<int64_t> ParseIntLiteral(std::string_view s) {
  bool negative = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  int base = 10;
  if (s.size() >= 2 && s[0] == '0') {
    char prefix = s[1];
    if (prefix == 'x' || prefix == 'X') {
      base = 16, s.remove_prefix(2);
    } else if (prefix == 'b' || prefix == 'B') {
      base = 2, s.remove_prefix(2);
    } else if (prefix == 'o' || prefix == 'O') {
      base = 8, s.remove_prefix(2);
    } else {
      base = 8, s.remove_prefix(1);
    }
  }
  if (s.empty()) return std::nullopt;
  uint64_t magnitude = 0;
  auto [end, error] = std::from_chars(s.data(), s.data() + s.size(), magnitude, base);
  if (error != std::errc() || end != s.data() + s.size()) return std::nullopt;
  constexpr uint64_t kMax = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
  if (negative) {
    if (magnitude > kMax + 1) return std::nullopt;
    return magnitude == kMax + 1 ? std::numeric_limits<int64_t>::min()
                                 : -static_cast<int64_t>(magnitude);
  }
  if (magnitude > kMax) return std::nullopt;
  return static_cast<int64_t>(magnitude);
}

std::optional<int64_t> ToInt(const json& value) {
  if (value.is_number()) {
    double number = std::trunc(value.get<double>());
    // 2^63 is the first double beyond the range.
    if (!(number >= -9223372036854775808.0 && number < 9223372036854775808.0)) return std::nullopt;
    return static_cast<int64_t>(number);
  }
  if (value.is_string()) return ParseIntLiteral(value.get_ref<const std::string&>());
  return std::nullopt;
}

// A decimal floating-point literal: [sign] digits [. digits] [e [sign] digits],
// with digits on at least one side of the point.
std::optional<double> ParseFloatLiteral(std::string_view s) {
  size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  size_t mantissa_digits = 0;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++mantissa_digits;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++mantissa_digits;
  }
  if (mantissa_digits == 0) return std::nullopt;
  bool negative_exponent = false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative_exponent = s[i++] == '-';
    size_t exponent_digits = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++exponent_digits;
    if (exponent_digits == 0) return std::nullopt;
  }
  if (i != s.size()) return std::nullopt;
  std::string_view digits = s[0] == '+' ? s.substr(1) : s;
  double number = 0;
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
  if (error == std::errc::result_out_of_range) {
    // Too small rounds to zero; too large does not fit.
    if (negative_exponent) return s[0] == '-' ? -0.0 : 0.0;
    return std::nullopt;
  }
  if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return number;
}

std::optional<double> ToFloat(const json& value) {
  if (value.is_number()) return value.get<double>();
  if (value.is_string()) return ParseFloatLiteral(value.get_ref<const std::string&>());
  return std::nullopt;
}

base::Error InvalidType(const std::string& key, std::string expected, const json& value) {
  return base::MakeError(PluginConfigInvalidTypeError{key, std::move(expected), value}.Error());
}

// A scalar getter: no value gives `fallback`; a value converts or fails.
template <typename T, typename Convert>
base::Expected<T> GetScalar(const std::optional<json>& value, const std::string& key,
                            const char* expected, T fallback, Convert convert) {
  if (!value) return fallback;
  auto converted = convert(*value);
  if (!converted) return InvalidType(key, expected, *value);
  return *converted;
}

template <typename T, typename Convert>
base::Expected<std::vector<T>> GetSlice(const std::optional<json>& value, const std::string& key,
                                        const char* expected, Convert convert) {
  if (!value) return std::vector<T>();
  if (!value->is_array()) return InvalidType(key, expected, *value);
  std::vector<T> out;
  for (const auto& element : *value) {
    auto converted = convert(element);
    if (!converted) return InvalidType(key, expected, *value);
    out.push_back(*converted);
  }
  return out;
}

}  // namespace

base::Expected<std::string> PluginConfigData::Marshal() const {
  return EncodeJSON(values, {.indent = 2, .numbers_as_double = true});
}

base::Expected<void> PluginConfigData::Unmarshal(std::string_view bytes) {
  auto parsed = SB_TRY(configuration::ParseJSON(bytes));
  if (parsed.is_null()) {
    values = json::object();
    return {};
  }
  if (!parsed.is_object()) {
    const char* kind = parsed.is_array()     ? "array"
                       : parsed.is_string()  ? "string"
                       : parsed.is_boolean() ? "bool"
                                             : "number";
    return base::MakeError(std::string("json: cannot unmarshal ") + kind +
                           " into Go value of type map[string]interface {}");
  }
  values = base::ConvertJson<json>(parsed, /*numbers_as_double=*/true);
  return {};
}

std::string PluginConfigInvalidTypeError::Error() const {
  return "plugin config: invalid type of value for key '" + Key + "', expected type " +
         ExpectedType + ", but got " + TypeName(Value);
}

PluginConfig::PluginConfig(std::unique_ptr<configuration::Persistor> persistor,
                           configuration::ErrorHandler on_load_error)
    : store_(std::move(persistor), std::move(on_load_error)) {}

base::Expected<void> PluginConfig::Erase(const std::string& key) {
  auto saved = store_.Update([&](PluginConfigData& data) -> const configuration::DataInterface& {
    data.values.erase(key);
    return data;
  });
  if (!saved) return base::MakeError(i18n::T("Unable to save plugin config: ") + saved.error().message);
  return {};
}

bool PluginConfig::Exists(const std::string& key) const { return Get(key).has_value(); }

std::optional<json> PluginConfig::Get(const std::string& key) const {
  return store_.Read([&](const PluginConfigData& data) -> std::optional<json> {
    auto it = data.values.find(key);
    if (it == data.values.end() || it->is_null()) return std::nullopt;
    return *it;
  });
}

json PluginConfig::GetWithDefault(const std::string& key, const json& fallback) const {
  return Get(key).value_or(fallback);
}

base::Expected<void> PluginConfig::Set(const std::string& key, const json& value) {
  json stored = NumbersToDouble(value);
  auto saved = store_.Update([&](PluginConfigData& data) -> const configuration::DataInterface& {
    data.values[key] = std::move(stored);
    return data;
  });
  if (!saved) return base::MakeError(i18n::T("Unable to save plugin config: ") + saved.error().message);
  return {};
}

base::Expected<bool> PluginConfig::GetBool(const std::string& key) const {
  return GetBoolWithDefault(key, false);
}

base::Expected<bool> PluginConfig::GetBoolWithDefault(const std::string& key, bool fallback) const {
  return GetScalar(Get(key), key, "bool", fallback, ToBool);
}

base::Expected<double> PluginConfig::GetFloat(const std::string& key) const {
  return GetFloatWithDefault(key, 0.0);
}

base::Expected<double> PluginConfig::GetFloatWithDefault(const std::string& key,
                                                         double fallback) const {
  return GetScalar(Get(key), key, "float", fallback, ToFloat);
}

base::Expected<std::vector<double>> PluginConfig::GetFloatSlice(const std::string& key) const {
  return GetSlice<double>(Get(key), key, "[]float64", ToFloat);
}

base::Expected<int64_t> PluginConfig::GetInt(const std::string& key) const {
  return GetIntWithDefault(key, 0);
}

base::Expected<int64_t> PluginConfig::GetIntWithDefault(const std::string& key,
                                                        int64_t fallback) const {
  return GetScalar(Get(key), key, "int", fallback, ToInt);
}

base::Expected<std::vector<int64_t>> PluginConfig::GetIntSlice(const std::string& key) const {
  return GetSlice<int64_t>(Get(key), key, "[]int", ToInt);
}

base::Expected<std::string> PluginConfig::GetString(const std::string& key) const {
  return GetStringWithDefault(key, "");
}

base::Expected<std::string> PluginConfig::GetStringWithDefault(const std::string& key,
                                                               const std::string& fallback) const {
  return GetScalar(Get(key), key, "string", fallback, ToString);
}

base::Expected<std::map<std::string, json>> PluginConfig::GetStringMap(
    const std::string& key) const {
  auto value = Get(key);
  if (!value) return std::map<std::string, json>();
  if (!value->is_object()) return InvalidType(key, "map[string]interface{}", *value);
  std::map<std::string, json> out;
  for (auto it = value->begin(); it != value->end(); ++it) out[it.key()] = it.value();
  return out;
}

base::Expected<std::map<std::string, std::string>> PluginConfig::GetStringMapString(
    const std::string& key) const {
  auto value = Get(key);
  if (!value) return std::map<std::string, std::string>();
  if (!value->is_object()) return InvalidType(key, "map[string]string", *value);
  std::map<std::string, std::string> out;
  for (auto it = value->begin(); it != value->end(); ++it) {
    auto converted = ToString(it.value());
    if (!converted) return InvalidType(key, "map[string]string", *value);
    out[it.key()] = *converted;
  }
  return out;
}

base::Expected<std::vector<std::string>> PluginConfig::GetStringSlice(
    const std::string& key) const {
  return GetSlice<std::string>(Get(key), key, "[]string", ToString);
}

std::shared_ptr<PluginConfig> NewPluginConfig(const std::string& plugin_dir,
                                              configuration::ErrorHandler on_load_error) {
  return std::make_shared<PluginConfig>(
      std::make_unique<configuration::DiskPersistor>(platform::JoinPath(plugin_dir, "config.json")),
      std::move(on_load_error));
}

}  // namespace stowbay::kit::plugin
