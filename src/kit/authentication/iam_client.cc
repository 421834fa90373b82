/*
 * Obtains tokens from IAM: a token request becomes a form, is posted with the client's
 * credentials, and comes back as either a Token or a TokenError. GetToken drives this and hands
 * PostTokenRequest two callbacks, one for a token body and one for an error body. Both decoders
 * turn the body into a list of members and read their fields from it by name, giving up at the
 * first member that does not fit.
 */
#include "kit/authentication/iam_client.h"

#include <algorithm>
#include <map>
#include <utility>

#include <nlohmann/json.hpp>

#include "base/strings.h"
#include "kit/authentication/installation_settings.h"
#include "kit/authentication/json_fields.h"
#include "kit/authentication/token_endpoint.h"

namespace stowbay::kit::authentication::iam {
namespace {

using internal::ReadInteger;
using internal::ReadString;

// IAM error codes with a meaning of their own.
constexpr std::string_view kExternalAuthenticationCode = "TWNIM0400E";
constexpr std::string_view kInvalidTokenCode = "TWNIM0407E";

std::string Join(const std::vector<std::string>& parts, std::string_view separator) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += separator;
    out += parts[i];
  }
  return out;
}

// Map an IAM error body to its typed error; none when `body` is not one.
std::optional<TokenError> MapAPIError(int status_code, const std::string& body) {
  auto decoded = DecodeAPIError(body);
  // A body of "{}" decodes without failure, so the empty code is what shows that it is no IAM
  // error.
  if (!decoded || decoded->ErrorCode.empty()) return std::nullopt;
  const APIError& error = *decoded;
  const std::string description = error.ErrorDetails.empty() ? error.ErrorMessage : error.ErrorDetails;
  if (error.ErrorCode == kExternalAuthenticationCode) {
    // The code and message come from the nested requirements here; the outer code only selects the
    // kind, and the status code is not kept.
    return ExternalAuthenticationError(error.Requirements.ErrorCode, error.Requirements.ErrorMessage);
  }
  if (error.ErrorCode == kInvalidTokenCode) return InvalidTokenError(description);
  return ServerError(status_code, error.ErrorCode, description);
}

}  // namespace

Config DefaultConfig() {
  Config config;
  // The credentials are read when the Config is built, so a later change of the environment does
  // not reach it. The caller still has to fill in IAMEndpoint or TokenEndpoint.
  config.ClientID = IAMClientID();
  config.ClientSecret = IAMClientSecret();
  config.UAAClientID = "cf";
  return config;
}

base::Expected<Token> DecodeToken(std::string_view body) {
  const internal::Members json = SB_TRY(internal::ParseMembers(body, "the token answer"));
  Token token;
  SB_TRY(ReadString(json, "access_token", token.AccessToken));
  SB_TRY(ReadString(json, "refresh_token", token.RefreshToken));
  SB_TRY(ReadString(json, "token_type", token.TokenType));
  SB_TRY(ReadString(json, "scope", token.Scope));
  // A quoted number is text and fails here: "expiration": "60" makes the whole decode an error.
  SB_TRY(ReadInteger(json, "expiration", token.Expiry));
  SB_TRY(ReadString(json, "uaa_token", token.UAAToken));
  SB_TRY(ReadString(json, "uaa_refresh_token", token.UAARefreshToken));
  SB_TRY(ReadInteger(json, "ims_user_id", token.IMSUserID));
  SB_TRY(ReadString(json, "ims_token", token.IMSToken));
  return token;
}

base::Expected<APIError> DecodeAPIError(std::string_view body) {
  const internal::Members json = SB_TRY(internal::ParseMembers(body, "an IAM error"));
  APIError error;
  SB_TRY(ReadString(json, "errorCode", error.ErrorCode));
  SB_TRY(ReadString(json, "errorMessage", error.ErrorMessage));
  SB_TRY(ReadString(json, "errorDetails", error.ErrorDetails));
  // Each occurrence is read into what the earlier left.
  for (const auto& [name, value] : json) {
    // With "requirements": {"code": "a"} followed by "Requirements": {"error": "b"}, the result
    // holds both "a" and "b", because a field that is absent from the second object stays
    // untouched.
    if (value.is_null() || !base::KeyMatchesFold("requirements", name)) continue;
    const internal::Members requirements = SB_TRY(internal::MembersOf(value, "the IAM error requirements"));
    SB_TRY(ReadString(requirements, "code", error.Requirements.ErrorCode));
    SB_TRY(ReadString(requirements, "error", error.Requirements.ErrorMessage));
  }
  return error;
}

TokenResult Client::GetToken(const TokenRequest& request) const {
  std::map<std::string, std::vector<std::string>> form;
  form["grant_type"] = {request.grant_type()};
  form["response_type"] = {Join(request.response_types(), ",")};
  // Request parameters replace the two entries above when they share a name. The entries written
  // after this loop win over the parameters instead, so with no response types the value is
  // "cloud_iam" whatever the parameters say.
  for (const auto& [name, values] : request.params()) form[name] = values;
  const auto& types = request.response_types();
  if (std::find(types.begin(), types.end(), "uaa") != types.end()) {
    form["uaa_client_id"] = {config_.UAAClientID};
    form["uaa_client_secret"] = {config_.UAAClientSecret};
  }
  if (types.empty()) form["response_type"] = {"cloud_iam"};

  // The parts are joined as they are, so an IAMEndpoint ending in "/" would give a doubled slash.
  const std::string address =
      config_.TokenEndpoint.empty() ? config_.IAMEndpoint + "/identity/token" : config_.TokenEndpoint;
  TokenResult result;
  Token token;
  result.error = PostTokenRequest(
      rest_, rest::PostRequest(address), config_.ClientID, config_.ClientSecret, form,
      [&token](std::string_view body) -> base::Expected<void> {
        token = SB_TRY(DecodeToken(body));
        return base::Expected<void>();
      },
      MapAPIError);
  // Exactly one of `token` and `error` is set on return; the local keeps a token out of the result
  // until the request is known to have succeeded.
  if (!result.error) result.token = std::move(token);
  return result;
}

Client NewClient(Config config, rest::Client rest_client) {
  return Client(std::move(config), std::move(rest_client));
}

}  // namespace stowbay::kit::authentication::iam
