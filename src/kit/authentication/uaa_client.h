#pragma once

// The client of the Cloud Foundry UAA token service.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "base/expected.h"
#include "kit/authentication/errors.h"
#include "kit/authentication/token_request.h"
#include "kit/rest/client.h"

namespace stowbay::kit::authentication::uaa {

struct Config {
  std::string UAAEndpoint;
  std::string ClientID = "cf";
  std::string ClientSecret;
};

struct Token {
  std::string AccessToken;   // "access_token"
  std::string RefreshToken;  // "refresh_token"
  std::string TokenType;     // "token_type"
  std::int64_t Expiry = 0;   // "expires_in", a whole number
  std::string Scope;         // "scope"
};
base::Expected<Token> DecodeToken(std::string_view body);

struct APIError {
  std::string ErrorCode;    // "error"
  std::string Description;  // "error_description"
};

base::Expected<APIError> DecodeAPIError(std::string_view body);

struct TokenResult {
  std::optional<Token> token;
  std::optional<TokenError> error;
};

class Client {
 public:
  Client(Config config, rest::Client rest_client)
      : config_(std::move(config)), rest_(std::move(rest_client)) {}

  // POST the form (an empty "scope" first) to UAAEndpoint + "/oauth/token".
  TokenResult GetToken(const TokenRequest& request) const;

 private:
  Config config_;
  rest::Client rest_;
};

Client NewClient(Config config, rest::Client rest_client);

}  // namespace stowbay::kit::authentication::uaa
