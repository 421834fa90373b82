/*
 * Derives the configuration paths from environment variables, which are read again on each call.
 * ConfigDir picks the root, and the host file, the Cloud Foundry file and the plugin directories
 * are joined onto it, so one override moves them together. The functions build names and create
 * nothing on disk.
 */
#include "kit/configuration/config_dir.h"

#include "platform/environment.h"
#include "platform/files.h"

namespace stowbay::kit::configuration {

std::string LookupEnv(std::initializer_list<const char*> names) {
  for (const char* name : names) {
    std::string value = platform::GetEnv(name);
    if (!value.empty()) return value;
  }
  return {};
}

std::string UserHomeDir() {
  std::string home = platform::GetEnv("HOMEDRIVE") + platform::GetEnv("HOMEPATH");
  if (!home.empty()) return home;
  std::string profile = platform::GetEnv("USERPROFILE");
  if (!profile.empty()) return profile;
  return platform::HomeDirectory();
}

std::string ConfigDir() {
  std::string config_home = LookupEnv({kEnvConfigHome});
  if (!config_home.empty()) return config_home;
  // The array overload tries the names in order, so an ORVANECLOUD_HOME that is set but empty
  // falls through to TARNWELL_HOME.
  std::string base = LookupEnv(kEnvHome);
  if (base.empty()) base = UserHomeDir();
  std::string orvanecloud = platform::JoinPath(base, ".orvanecloud");
  if (platform::PathExists(orvanecloud)) return orvanecloud;
  return platform::JoinPath(base, ".tarnwell");
}

std::string ConfigFilePath() { return platform::JoinPath(ConfigDir(), "config.json"); }

std::string CFHome() { return ConfigDir(); }

std::string CFConfigDir() { return platform::JoinPath(CFHome(), ".cf"); }

std::string CFConfigFilePath() { return platform::JoinPath(CFConfigDir(), "config.json"); }

std::string PluginRepoDir() { return platform::JoinPath(ConfigDir(), "plugins"); }

std::string PluginDir(std::string_view plugin_name) {
  return platform::JoinPath(PluginRepoDir(), plugin_name);
}

}  // namespace stowbay::kit::configuration
