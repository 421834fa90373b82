#pragma once

// The remote build transport: the engine client that the build front end
// sends its one build request through, routed to the registry service's
// build endpoint, and the HTTP client that build requests use.

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "buildfront/engine_client.h"
#include "kit/rest/http.h"
#include "service/bouncer_api_client.h"

namespace stowbay::service {

// Limits of the build HTTP client.
inline constexpr std::chrono::seconds kBuildTimeLimit{4500};
inline constexpr std::chrono::seconds kBuildConnectTimeout{5};
inline constexpr std::chrono::seconds kBuildKeepAlive{30};

// Return the process's build HTTP client: 4500 seconds per request, 5
// seconds to connect (TLS included), TCP keep-alive after 30 seconds, no
// proxy, no trace.
std::shared_ptr<kit::rest::HTTPClient> BuildHTTPClient();

// Engine client of the build front end: builds go to the registry service.
class BuildClient : public buildfront::EngineClient {
 public:
  BuildClient(PluginContext& context, RegistryClient& client) : PluginContext_(context), BouncerAPIClient_(client) {}

  // Renew the IAM token (a failure is ignored), then send the build through
  // the registry client.
  base::Expected<buildfront::BuildResponse> ImageBuild(std::shared_ptr<std::istream> build_context,
                                                       const buildfront::BuildOptions& options) override;
  // There is no local engine: the empty text.
  std::string DaemonHost() override { return ""; }

 private:
  PluginContext& PluginContext_;
  RegistryClient& BouncerAPIClient_;
};

// Return the build arguments `args` as a JSON object text: keys sorted, an
// argument without a value as null, "<", ">" and "&" escaped as \\u003c,
// \\u003e and \\u0026.
std::string EncodeBuildArgs(const std::map<std::string, std::optional<std::string>>& args);

// Return the stream line that reports `message` as the build's error:
// {"errorDetail":{"message":"..."}} and a line feed.
std::string BuildErrorLine(const std::string& message);

}  // namespace stowbay::service
