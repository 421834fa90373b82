/*
 * Gives tests a scratch directory, temporary environment changes and direct file access that goes
 * through no persistor. The two classes undo their work in their destructors, so an object must
 * outlive each use of its paths or variables. The free functions keep no state and take whole
 * paths, such as those the directory object builds.
 */
#pragma once

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <random>
#include <sstream>
#include <string>

#include "platform/environment.h"
#include "platform/files.h"

namespace stowbay::kit::configuration::testing {

// A fresh directory, removed with everything in it at the end of the test.
class TempDir {
 public:
  TempDir() {
    std::random_device random;
    for (;;) {
      std::filesystem::path path =
          std::filesystem::temp_directory_path() / ("sb-config-" + std::to_string(random()));
      // False means the name is already taken, so another number is tried; other failures throw.
      if (std::filesystem::create_directory(path)) {
        path_ = path.string();
        return;
      }
    }
  }
  ~TempDir() {
    std::error_code ignored;
    // A test may have taken away access to the directory, which would stop the removal below.
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, ignored);
    std::filesystem::remove_all(path_, ignored);
  }
  const std::string& path() const { return path_; }
  // `name` may have several "/"-separated parts; they are joined with the
  // platform's separator, as the code under test joins them.
  std::string Path(const std::string& name) const {
    std::string path = path_;
    size_t start = 0;
    for (;;) {
      size_t slash = name.find('/', start);
      // For "a/b" this takes "a", then "b"; in the last round the count is oversized and substr
      // stops at the end.
      path = platform::JoinPath(path, name.substr(start, slash - start));
      if (slash == std::string::npos) return path;
      start = slash + 1;
    }
  }

 private:
  std::string path_;
};

// Sets environment variables for one test and restores them afterwards.
class ScopedEnv {
 public:
  ~ScopedEnv() {
    for (const auto& [name, value] : saved_) {
      if (value) {
        (void)platform::SetEnv(name, *value);
      } else {
        (void)platform::UnsetEnv(name);
      }
    }
  }
  void Set(const std::string& name, const std::string& value) {
    Save(name);
    (void)platform::SetEnv(name, value);
  }
  void Unset(const std::string& name) {
    Save(name);
    (void)platform::UnsetEnv(name);
  }

 private:
  void Save(const std::string& name) {
    // Only the value before the first change counts: after Set to "1" and then "2", the original
    // returns.
    if (saved_.count(name)) return;
    saved_[name] = platform::LookupEnv(name);
  }
  std::map<std::string, std::optional<std::string>> saved_;
};

inline std::string ReadText(const std::string& path) {
  // A file that cannot be opened reads as empty text.
  std::ifstream in(path, std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

inline void WriteText(const std::string& path, const std::string& text) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

inline unsigned Mode(const std::string& path) {
  return static_cast<unsigned>(std::filesystem::status(path).permissions()) & 0777u;
}

}  // namespace stowbay::kit::configuration::testing
