#pragma once

#include <filesystem>
#include <random>
#include <string>

#include "platform/environment.h"

namespace stowbay::plugin::testing {

// A fresh empty directory under the system's temporary directory.
inline std::filesystem::path NewTemporaryDirectory(const std::string& prefix) {
  std::random_device random;
  for (;;) {
    std::filesystem::path path =
        std::filesystem::temp_directory_path() / (prefix + std::to_string(random()) + std::to_string(random()));
    if (std::filesystem::create_directory(path)) return path;
  }
}

// Points the host configuration at an empty directory and the locale at US
// English before the first message lookup, so that texts are predictable.
struct EnglishHost {
  EnglishHost() {
    config_home = NewTemporaryDirectory("stowbay-plugin-test-");
    (void)platform::SetEnv("ORVANECLOUD_CONFIG_HOME", config_home.string());
    (void)platform::SetEnv("LC_ALL", "en_US.UTF-8");
    (void)platform::UnsetEnv("SB_HIDDEN");
    (void)platform::UnsetEnv("ORVANECLOUD_TRACE");
    (void)platform::UnsetEnv("TARNWELL_TRACE");
  }
  ~EnglishHost() {
    std::error_code ignored;
    std::filesystem::remove_all(config_home, ignored);
  }
  std::filesystem::path config_home;
};

}  // namespace stowbay::plugin::testing
