/*
 * Renews a session token by sending the stored refresh token to a token service and writing the
 * new pair back into the configuration. Both functions take the same path: find the endpoint,
 * build a client around the caller's transport, post the request, and return early on an error.
 * The setters come after that check, so a failed exchange leaves the stored tokens as they were.
 */
#include "kit/authentication/refresh.h"

#include <utility>

#include "kit/authentication/iam_client.h"
#include "kit/authentication/uaa_client.h"
#include "kit/configuration/core_config.h"
#include "platform/environment.h"

namespace stowbay::kit::authentication {
namespace {

rest::Client RestClient(std::shared_ptr<rest::HTTPClient> http_client) {
  rest::Client client = rest::NewClient();
  client.http_client = std::move(http_client);
  return client;
}

}  // namespace

base::Expected<std::string> RefreshIAMToken(configuration::ReadWriter& config,
                                            std::shared_ptr<rest::HTTPClient> http_client) {
  // A variable that is set but empty counts as not set and falls through to the configured
  // endpoint.
  std::string endpoint = platform::GetEnv(std::string(kIAMEndpointVariable));
  if (endpoint.empty()) endpoint = config.IAMEndpoint();
  if (endpoint.empty()) return base::MakeError("IAM endpoint is not set");

  iam::Config iam_config = iam::DefaultConfig();
  iam_config.IAMEndpoint = endpoint;
  // Both endpoints are replaced, so the token request follows the override too and not a default
  // address.
  iam_config.TokenEndpoint = endpoint + "/identity/token";
  const iam::Client client = iam::NewClient(std::move(iam_config), RestClient(std::move(http_client)));
  iam::TokenResult result = client.GetToken(RefreshTokenRequest(config.IAMRefreshToken()));
  // The token may be dereferenced only below this check.
  if (result.error) return base::MakeError(std::move(result.error->message));

  // The type is kept as the service spelled it: "Bearer" and "A" give "Bearer A".
  const std::string token = result.token->TokenType + " " + result.token->AccessToken;
  config.SetIAMToken(token);
  config.SetIAMRefreshToken(result.token->RefreshToken);
  return token;
}

base::Expected<std::string> RefreshUAAToken(configuration::ReadWriter& config,
                                            std::shared_ptr<rest::HTTPClient> http_client) {
  // A reference, so the setters below change the Cloud Foundry part of the caller's configuration
  // and not a copy.
  configuration::CFConfig& cf = config.CFConfig();
  if (!cf.HasAPIEndpoint()) return base::MakeError("CloudFoundry API endpoint is not set");

  uaa::Config uaa_config;
  uaa_config.UAAEndpoint = cf.AuthenticationEndpoint();
  const uaa::Client client = uaa::NewClient(std::move(uaa_config), RestClient(std::move(http_client)));
  uaa::TokenResult result = client.GetToken(RefreshTokenRequest(cf.UAARefreshToken()));
  if (result.error) return base::MakeError(std::move(result.error->message));

  const std::string token = result.token->TokenType + " " + result.token->AccessToken;
  cf.SetUAAToken(token);
  cf.SetUAARefreshToken(result.token->RefreshToken);
  return token;
}

}  // namespace stowbay::kit::authentication
