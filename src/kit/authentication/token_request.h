#pragma once

// An OAuth 2.0 token request: the grant type, its parameters and the
// response types asked for.

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace stowbay::kit::authentication {

inline constexpr std::string_view kGrantTypeRefreshToken = "refresh_token";

class TokenRequest {
 public:
  // A change applied to a request (see `WithOption`).
  using Option = std::function<void(TokenRequest&)>;

  explicit TokenRequest(std::string grant_type) : grant_type_(std::move(grant_type)) {}

  // Replace the values of parameter `name` by `value`.
  TokenRequest& SetTokenParam(const std::string& name, std::string value);
  // Replace the response types.
  TokenRequest& SetResponseType(std::vector<std::string> types);
  // Apply `option` to this request.
  TokenRequest& WithOption(const Option& option);

  const std::string& grant_type() const { return grant_type_; }
  const std::map<std::string, std::vector<std::string>>& params() const { return params_; }
  const std::vector<std::string>& response_types() const { return response_types_; }

 private:
  std::string grant_type_;
  std::map<std::string, std::vector<std::string>> params_;
  std::vector<std::string> response_types_;
};

// A request of grant type `grant_type` with no parameters.
TokenRequest NewTokenRequest(std::string grant_type);

// A refresh-token grant for `refresh_token`, with `options` applied in order.
TokenRequest RefreshTokenRequest(std::string refresh_token,
                                 const std::vector<TokenRequest::Option>& options = {});

// Return "Basic " and the padded standard base64 form of "<id>:<secret>".
std::string BasicAuthorization(std::string_view client_id, std::string_view client_secret);

}  // namespace stowbay::kit::authentication
