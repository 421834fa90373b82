#pragma once

// What the build front end asks of the engine it builds with: one build
// request taking the packed context and answering a stream of JSON progress
// messages.

#include <istream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/expected.h"

namespace stowbay::buildfront {

// The options of one build request.
struct BuildOptions {
  std::vector<std::string> Tags;
  // The Dockerfile's path inside the context archive, "/" separated.
  std::string Dockerfile;
  bool NoCache = false;
  bool PullParent = false;
  // Build arguments; an argument without a value maps to nullopt.
  std::map<std::string, std::optional<std::string>> BuildArgs;
};

// The answer of a build request: the progress message stream and the build
// host's operating system ("" when not known).
struct BuildResponse {
  std::shared_ptr<std::istream> Body;
  std::string OSType;
};

// The engine API the build front end uses.
class EngineClient {
 public:
  virtual ~EngineClient() = default;
  // Send the context archive `context` (read while it is sent) with
  // `options`; answer the progress message stream, or an error when the
  // request could not be made at all.
  virtual base::Expected<BuildResponse> ImageBuild(std::shared_ptr<std::istream> context, const BuildOptions& options) = 0;
  // The address of the engine; empty when there is none.
  virtual std::string DaemonHost() = 0;
};

}  // namespace stowbay::buildfront
