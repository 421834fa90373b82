#pragma once

// The build front end: packs a local build context, sends it to an engine
// through `EngineClient::ImageBuild` and renders the engine's progress
// messages, as the container engine's own command-line client does for
// "build". Set flags by name, then run it once with the context directory.

#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "base/expected.h"
#include "buildfront/engine_client.h"

namespace stowbay::buildfront {

// The command-line context the front end runs in.
class BuildCLI {
 public:
  virtual ~BuildCLI() = default;
  virtual EngineClient& Client() = 0;
  virtual std::ostream& Out() = 0;
  virtual std::ostream& Err() = 0;
  // Whether `Out` is an interactive terminal.
  virtual bool OutIsTerminal() = 0;
  // Return `text` from the engine made safe to write to the terminal.
  virtual std::string Printable(std::string_view text) { return std::string(text); }
};

// Return the build arguments `values` ("KEY=VALUE" or "KEY") as a map; a
// "KEY" alone maps to no value.
std::map<std::string, std::optional<std::string>> ConvertKVStringsToMapWithNil(const std::vector<std::string>& values);

// Return the build argument `value` as it is kept: "KEY" alone becomes
// "KEY=<value>" when the environment variable KEY is set; an empty KEY is an
// error.
base::Expected<std::string> ValidateBuildArg(const std::string& value);

class BuildCommand {
 public:
  explicit BuildCommand(BuildCLI& cli) : cli_(cli) {}

  // Set flag `name` ("tag", "file", "build-arg" (repeatable), "no-cache",
  // "pull", "quiet", "disable-content-trust") from its text `value`.
  base::Expected<void> SetFlag(std::string_view name, const std::string& value);
  // Build the context directory `args[0]`. A failed build answers
  // "Status: <message>, Code: <code>".
  base::Expected<void> Execute(const std::vector<std::string>& args);

 private:
  BuildCLI& cli_;
  std::vector<std::string> tags_;
  std::string dockerfile_;
  std::vector<std::string> build_args_;
  bool no_cache_ = false;
  bool pull_ = false;
  bool quiet_ = false;
};

// Return a new build command running in `cli`.
std::unique_ptr<BuildCommand> NewBuildCommand(BuildCLI& cli);

// The notice shown when the files of a context have no POSIX permissions.
extern const char kWindowsPermissionWarning[];

}  // namespace stowbay::buildfront
