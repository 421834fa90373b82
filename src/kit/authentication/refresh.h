#pragma once

// Renewing the session's tokens: the IAM access token (what the registry
// client asks for on a 401) and the Cloud Foundry UAA token.

#include <memory>
#include <string>

#include "base/expected.h"
#include "kit/rest/http.h"

namespace stowbay::kit::configuration {
class ReadWriter;
}

namespace stowbay::kit::authentication {

// The variable that overrides the host's IAM endpoint for a refresh.
inline constexpr std::string_view kIAMEndpointVariable = "IAM_ENDPOINT";

// Exchange the host session's IAM refresh token for a new token at the IAM
// endpoint (IAM_ENDPOINT when set and not empty, else the host's), store the
// new access token ("<type> <token>") and refresh token in `config` with two
// token writes, and return the new access token text. On failure nothing is
// written. `http_client` sends the request; null: the default transport, no
// time limit, no trace.
base::Expected<std::string> RefreshIAMToken(configuration::ReadWriter& config,
                                            std::shared_ptr<rest::HTTPClient> http_client = nullptr);

// The same for the Cloud Foundry UAA token of `config`.
base::Expected<std::string> RefreshUAAToken(configuration::ReadWriter& config,
                                            std::shared_ptr<rest::HTTPClient> http_client = nullptr);

}  // namespace stowbay::kit::authentication
