/*
 * Builds token requests and the Basic header that goes with them. The setters return the request
 * itself so that calls can be chained.
 */
#include "kit/authentication/token_request.h"

#include <utility>

#include "base/base64.h"

namespace stowbay::kit::authentication {

TokenRequest& TokenRequest::SetTokenParam(const std::string& name, std::string value) {
  params_[name] = {std::move(value)};
  return *this;
}

TokenRequest& TokenRequest::SetResponseType(std::vector<std::string> types) {
  response_types_ = std::move(types);
  return *this;
}

TokenRequest& TokenRequest::WithOption(const Option& option) {
  // Calling an empty std::function throws, so an empty option is skipped.
  if (option) option(*this);
  return *this;
}

TokenRequest NewTokenRequest(std::string grant_type) { return TokenRequest(std::move(grant_type)); }

TokenRequest RefreshTokenRequest(std::string refresh_token, const std::vector<TokenRequest::Option>& options) {
  TokenRequest request{std::string(kGrantTypeRefreshToken)};
  request.SetTokenParam("refresh_token", std::move(refresh_token));
  // Options come after the refresh token is set, so one of them may replace that parameter too.
  for (const auto& option : options) request.WithOption(option);
  return request;
}

std::string BasicAuthorization(std::string_view client_id, std::string_view client_secret) {
  // The id "cf" with an empty secret gives "cf:", encoded as "Y2Y6"; the colon stays.
  const std::string credentials = std::string(client_id) + ":" + std::string(client_secret);
  return "Basic " + base::EncodeBase64(credentials);
}

}  // namespace stowbay::kit::authentication
