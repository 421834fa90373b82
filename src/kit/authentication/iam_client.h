#pragma once

// The client of the IAM token service.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "base/expected.h"
#include "kit/authentication/errors.h"
#include "kit/authentication/token_request.h"
#include "kit/rest/client.h"

namespace stowbay::kit::authentication::iam {

struct Config {
  std::string IAMEndpoint;
  // Full token address; empty: IAMEndpoint followed by "/identity/token".
  std::string TokenEndpoint;
  std::string ClientID;
  std::string ClientSecret;
  std::string UAAClientID;
  std::string UAAClientSecret;
};

// The installation's client credentials (see installation_settings.h),
// UAAClientID "cf", everything else empty.
Config DefaultConfig();

// A token answer. `Expiry` is whole seconds since 1970-01-01 UTC.
struct Token {
  std::string AccessToken;
  std::string RefreshToken;
  std::string TokenType;
  std::string Scope;
  std::int64_t Expiry = 0;
  std::string UAAToken;
  std::string UAARefreshToken;
  std::int64_t IMSUserID = 0;
  std::string IMSToken;
};

// The IAM error body.
struct Requirement {
  std::string ErrorCode;     // "code"
  std::string ErrorMessage;  // "error"
};
struct APIError {
  std::string ErrorCode;     // "errorCode"
  std::string ErrorMessage;  // "errorMessage"
  std::string ErrorDetails;  // "errorDetails"
  Requirement Requirements;  // "requirements"
};

// Decode the JSON token answer: "access_token", "refresh_token",
// "token_type", "scope", "expiration" (a whole number), "uaa_token",
// "uaa_refresh_token", "ims_user_id", "ims_token", matched as Go matches
// them (letter case aside; of two members naming one field the later wins).
// A member of the wrong type is an error; absent or null members stay empty.
base::Expected<Token> DecodeToken(std::string_view body);

// Decode an IAM error body; fails unless it is an object of that shape.
base::Expected<APIError> DecodeAPIError(std::string_view body);

// Either the token or the failure.
struct TokenResult {
  std::optional<Token> token;
  std::optional<TokenError> error;
};

class Client {
 public:
  Client(Config config, rest::Client rest_client)
      : config_(std::move(config)), rest_(std::move(rest_client)) {}

  // Ask the token endpoint for a token: a form-encoded POST with the client's
  // Basic credentials. IAM error bodies become the typed errors.
  TokenResult GetToken(const TokenRequest& request) const;

  const Config& config() const { return config_; }

 private:
  Config config_;
  rest::Client rest_;
};

Client NewClient(Config config, rest::Client rest_client);

}  // namespace stowbay::kit::authentication::iam
