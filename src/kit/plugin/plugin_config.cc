/*
 * Keeps a plugin's settings as one JSON object in a configuration store and gives access to it by
 * key. Changes go through Update callbacks that edit the object and return it as the data to save,
 * while reads copy a value out through Get. Numbers become doubles both on load and in Set, so a
 * value has the same form before and after a reload. GetString adds a conversion on top: Get
 * supplies the value, and GetScalar chooses between the fallback, the converted text and an error.
 */
#include "kit/plugin/plugin_config.h"

#include "base/json_text.h"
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
  // The library's integer, unsigned and floating types all fall to the default, as the settings
  // hold every number as a double.
  switch (value.type()) {
    case json::value_t::string: return "string";
    case json::value_t::boolean: return "bool";
    case json::value_t::array: return "[]interface {}";
    case json::value_t::object: return "map[string]interface {}";
    case json::value_t::null: return "<nil>";
    default: return "float64";
  }
}

// An empty result means the value has no string form, as with an array or object; GetScalar turns
// that into the type error.
std::optional<std::string> ToString(const json& value) {
  if (value.is_string()) return value.get<std::string>();
  if (value.is_boolean()) return value.get<bool>() ? "true" : "false";
  if (value.is_number()) return FormatFloatFixed(value.get<double>());
  return std::nullopt;
}

// Only the text goes on: the error struct is built here to format the message and then dropped.
base::Error InvalidType(const std::string& key, std::string expected, const json& value) {
  return base::MakeError(PluginConfigInvalidTypeError{key, std::move(expected), value}.Error());
}

// A scalar getter: no value gives `fallback`; a value converts or fails.
template <typename T, typename Convert>
base::Expected<T> GetScalar(const std::optional<json>& value, const std::string& key,
                            const char* expected, T fallback, Convert convert) {
  // The fallback stands in for a missing value only. A value of the wrong type is an error even
  // when the caller gave a default.
  if (!value) return fallback;
  auto converted = convert(*value);
  if (!converted) return InvalidType(key, expected, *value);
  return *converted;
}

}  // namespace

base::Expected<std::string> PluginConfigData::Marshal() const {
  return EncodeJSON(values, {.indent = 2, .numbers_as_double = true});
}

// `values` is assigned only once the text has parsed as an object or null, so a failed read leaves
// the earlier settings in place.
base::Expected<void> PluginConfigData::Unmarshal(std::string_view bytes) {
  auto parsed = SB_TRY(configuration::ParseJSON(bytes));
  // This must come before the object check, which null would fail; a file holding just `null`
  // counts as empty settings.
  if (parsed.is_null()) {
    values = json::object();
    return {};
  }
  if (!parsed.is_object()) {
    // Null and objects are already handled, so what is not an array, string or boolean can only be
    // a number.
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
    // Erasing an absent key changes nothing, yet the object is still returned for saving.
    data.values.erase(key);
    return data;
  });
  if (!saved) return base::MakeError(i18n::T("Unable to save plugin config: ") + saved.error().message);
  return {};
}

// Going through Get keeps the rule that null is no value in one place.
bool PluginConfig::Exists(const std::string& key) const { return Get(key).has_value(); }

std::optional<json> PluginConfig::Get(const std::string& key) const {
  return store_.Read([&](const PluginConfigData& data) -> std::optional<json> {
    auto it = data.values.find(key);
    if (it == data.values.end() || it->is_null()) return std::nullopt;
    // Returns a copy, so the caller holds no reference into the store once the read is over.
    return *it;
  });
}

base::Expected<void> PluginConfig::Set(const std::string& key, const json& value) {
  // Converted before the update, so that after Set with 3 Get gives 3.0, as it would from the
  // file.
  json stored = NumbersToDouble(value);
  auto saved = store_.Update([&](PluginConfigData& data) -> const configuration::DataInterface& {
    // Creates the key or replaces its value. A null is stored too, so the key stays in the object
    // while Exists reports false.
    data.values[key] = std::move(stored);
    return data;
  });
  if (!saved) return base::MakeError(i18n::T("Unable to save plugin config: ") + saved.error().message);
  return {};
}

base::Expected<std::string> PluginConfig::GetString(const std::string& key) const {
  return GetStringWithDefault(key, "");
}

base::Expected<std::string> PluginConfig::GetStringWithDefault(const std::string& key,
                                                               const std::string& fallback) const {
  // T is deduced from `fallback` as std::string, so the result is a copy that does not depend on
  // the caller's default.
  return GetScalar(Get(key), key, "string", fallback, ToString);
}

std::shared_ptr<PluginConfig> NewPluginConfig(const std::string& plugin_dir,
                                              configuration::ErrorHandler on_load_error) {
  // The settings object owns the persistor, which is bound to this one path for its whole life.
  return std::make_shared<PluginConfig>(
      std::make_unique<configuration::DiskPersistor>(platform::JoinPath(plugin_dir, "config.json")),
      std::move(on_load_error));
}

}  // namespace stowbay::kit::plugin
