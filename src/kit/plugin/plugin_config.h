#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/expected.h"
#include "kit/configuration/models.h"
#include "kit/configuration/persistor.h"
#include "kit/configuration/store.h"

namespace stowbay::kit::plugin {

// The plugin settings as saved: one JSON object, numbers held as doubles,
// written with the keys in ascending byte order.
class PluginConfigData : public configuration::DataInterface {
 public:
  base::Expected<std::string> Marshal() const override;
  // Anything but a JSON object (or null) is an error.
  base::Expected<void> Unmarshal(std::string_view bytes) override;

  nlohmann::json values = nlohmann::json::object();
};

// Text of the error `GetString` returns when the stored value does not
// convert: "plugin config: invalid type of value for key '<key>', expected
// type <expected_type>, but got <type of value>", the last being the type
// name the host's language gives a decoded JSON value ("string", "bool",
// "float64", "[]interface {}", "map[string]interface {}").
struct PluginConfigInvalidTypeError {
  std::string Key;
  std::string ExpectedType;
  nlohmann::json Value;

  std::string Error() const;
};

// The plugin's persistent key/value settings, written through to the file
// on every `Set` and `Erase`. The file is loaded once, on the first
// operation, like the host stores (a missing file is created as "{}").
//
// `GetString` returns the value as a string, or the given default (or "")
// when the key holds no value: a string as it is, a boolean as
// "true"/"false", a number in its shortest fixed-notation form (3 -> "3",
// 2.5 -> "2.5"). Any other value gives the `PluginConfigInvalidTypeError`
// text as the error, in which case callers fall back to the default
// themselves.
class PluginConfig {
 public:
  // `on_load_error` receives the error of the one load (access denied, the
  // defaults not writable, a damaged file).
  PluginConfig(std::unique_ptr<configuration::Persistor> persistor,
               configuration::ErrorHandler on_load_error);

  // Remove `key` and save (also when it was absent).
  base::Expected<void> Erase(const std::string& key);
  // Whether `key` holds a value (JSON null counts as none).
  bool Exists(const std::string& key) const;
  // The value of `key`; none when absent or null.
  std::optional<nlohmann::json> Get(const std::string& key) const;
  // Store `value` under `key` and save the whole object. On a save error
  // the text is the kit message "Unable to save plugin config: " followed by
  // the cause; the in-memory change stays.
  base::Expected<void> Set(const std::string& key, const nlohmann::json& value);

  base::Expected<std::string> GetString(const std::string& key) const;
  base::Expected<std::string> GetStringWithDefault(const std::string& key,
                                                   const std::string& fallback) const;

 private:
  configuration::Store<PluginConfigData> store_;
};

// The plugin settings file "config.json" in `plugin_dir`.
std::shared_ptr<PluginConfig> NewPluginConfig(const std::string& plugin_dir,
                                              configuration::ErrorHandler on_load_error);

}  // namespace stowbay::kit::plugin
