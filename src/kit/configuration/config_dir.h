#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

namespace stowbay::kit::configuration {

// Environment variables read by the kit. Where a setting has two names the
// first one set to a non-empty value wins.
inline constexpr const char* kEnvConfigHome = "ORVANECLOUD_CONFIG_HOME";
inline constexpr const char* kEnvHome[] = {"ORVANECLOUD_HOME", "TARNWELL_HOME"};
inline constexpr const char* kEnvTrace[] = {"ORVANECLOUD_TRACE", "TARNWELL_TRACE"};
inline constexpr const char* kEnvColor[] = {"ORVANECLOUD_COLOR", "TARNWELL_COLOR"};
inline constexpr const char* kEnvCLIName[] = {"ORVANECLOUD_CLI", "TARNWELL_CLI"};
inline constexpr const char* kEnvPluginNamespace[] = {"ORVANECLOUD_PLUGIN_NAMESPACE",
                                                      "TARNWELL_PLUGIN_NAMESPACE"};
inline constexpr const char* kEnvIAMEndpoint = "IAM_ENDPOINT";

// Return the value of the first of `names` that is set to a non-empty value;
// empty when none is. Read afresh on every call.
std::string LookupEnv(std::initializer_list<const char*> names);
template <size_t N>
std::string LookupEnv(const char* const (&names)[N]) {
  for (const char* name : names) {
    std::string value = LookupEnv({name});
    if (!value.empty()) return value;
  }
  return {};
}

// The user's home directory: HOMEDRIVE immediately followed by HOMEPATH when
// that is not empty, else USERPROFILE, else the operating system's answer.
std::string UserHomeDir();

// The configuration directory: ORVANECLOUD_CONFIG_HOME if set; else
// ".orvanecloud" in the base directory if that exists; else ".tarnwell" in
// it. The base directory is ORVANECLOUD_HOME / TARNWELL_HOME if set, else
// `UserHomeDir`.
std::string ConfigDir();

// "config.json" in `ConfigDir`: the host configuration file.
std::string ConfigFilePath();

// The Cloud Foundry home (`ConfigDir`), its ".cf" directory and its file.
std::string CFHome();
std::string CFConfigDir();
std::string CFConfigFilePath();

// "plugins" in `ConfigDir`, and the directory of plugin `plugin_name` in it.
std::string PluginRepoDir();
std::string PluginDir(std::string_view plugin_name);

}  // namespace stowbay::kit::configuration
