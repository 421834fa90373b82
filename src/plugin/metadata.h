#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace stowbay::plugin {

// A version as the host protocol carries it.
struct VersionType {
  int64_t Major = 0;
  int64_t Minor = 0;
  int64_t Build = 0;

  // Return "Major.Minor.Build".
  std::string String() const;
};

// One option of a command as announced to the host.
struct Flag {
  std::string Name;
  std::string Description;
  bool HasValue = false;
  bool Hidden = false;
};

// One command as announced to the host. An absent list is written as null.
struct Command {
  std::string Namespace;
  std::string Name;
  std::string Alias;
  std::optional<std::vector<std::string>> Aliases;
  std::string Description;
  std::string Usage;
  std::optional<std::vector<Flag>> Flags;
  bool Hidden = false;

  // Return the name followed by the aliases (or by `Alias` when there are no
  // aliases).
  std::vector<std::string> NameAndAliases() const;
};

// The command namespace as announced to the host.
struct Namespace {
  std::string ParentName;
  std::string Name;
  std::optional<std::vector<std::string>> Aliases;
  std::string Description;

  std::vector<std::string> NameAndAliases() const;
};

// What the plugin tells the host about itself.
struct PluginMetadata {
  std::string Name;
  std::optional<std::vector<std::string>> Aliases;
  VersionType Version;
  VersionType MinCliVersion;
  std::optional<std::vector<Namespace>> Namespaces;
  std::optional<std::vector<Command>> Commands;
  VersionType SDKVersion;

  std::vector<std::string> NameAndAliases() const;
};

// The version of the host integration protocol this plugin speaks.
inline constexpr VersionType kSDKVersion{0, 2, 1};

// Return `metadata` as compact JSON: fields in declaration order, absent lists
// as null, "<", ">", "&", U+2028 and U+2029 written as \u escapes, no line
// break at the end.
std::string ToJSON(const PluginMetadata& metadata);

}  // namespace stowbay::plugin
