/*
 * Requests tokens from a UAA server and decodes its answers. GetToken builds the form and leaves
 * sending to PostTokenRequest, which calls back into DecodeToken for a good answer and MapAPIError
 * for an error answer. The result then holds either a token or an error.
 */
#include "kit/authentication/uaa_client.h"

#include <map>
#include <utility>

#include <nlohmann/json.hpp>

#include "kit/authentication/json_fields.h"
#include "kit/authentication/token_endpoint.h"

namespace stowbay::kit::authentication::uaa {
namespace {

using internal::ReadInteger;
using internal::ReadString;

// Puts the separator between parts only: "cloud_iam" and "uaa" give "cloud_iam,uaa", and an empty
// list gives an empty string.
std::string Join(const std::vector<std::string>& parts, std::string_view separator) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += separator;
    out += parts[i];
  }
  return out;
}

std::optional<TokenError> MapAPIError(int status_code, const std::string& body) {
  auto decoded = DecodeAPIError(body);
  // A body that does not decode or has no code is left to the caller, which reports the failure's
  // own text.
  if (!decoded || decoded->ErrorCode.empty()) return std::nullopt;
  if (decoded->ErrorCode == "invalid-token") return InvalidTokenError(decoded->Description);
  if (decoded->ErrorCode == "invalid_grant") return InvalidGrantTypeError(decoded->Description);
  return ServerError(status_code, decoded->ErrorCode, decoded->Description);
}

}  // namespace

base::Expected<Token> DecodeToken(std::string_view body) {
  const internal::Members json = SB_TRY(internal::ParseMembers(body, "the token answer"));
  Token token;
  SB_TRY(ReadString(json, "access_token", token.AccessToken));
  SB_TRY(ReadString(json, "refresh_token", token.RefreshToken));
  SB_TRY(ReadString(json, "token_type", token.TokenType));
  SB_TRY(ReadInteger(json, "expires_in", token.Expiry));
  SB_TRY(ReadString(json, "scope", token.Scope));
  return token;
}

base::Expected<APIError> DecodeAPIError(std::string_view body) {
  const internal::Members json = SB_TRY(internal::ParseMembers(body, "a UAA error"));
  APIError error;
  SB_TRY(ReadString(json, "error", error.ErrorCode));
  SB_TRY(ReadString(json, "error_description", error.Description));
  return error;
}

TokenResult Client::GetToken(const TokenRequest& request) const {
  std::map<std::string, std::vector<std::string>> form;
  form["grant_type"] = {request.grant_type()};
  form["response_type"] = {Join(request.response_types(), ",")};
  // A parameter named like one of the entries above replaces it.
  for (const auto& [name, values] : request.params()) form[name] = values;
  // Coming after the loop, this default holds even over a response_type parameter when the request
  // lists no types.
  if (request.response_types().empty()) form["response_type"] = {"uaa"};

  rest::Request http = rest::PostRequest(config_.UAAEndpoint + "/oauth/token");
  http.Field("scope", "");
  TokenResult result;
  Token token;
  // The decoder fills the local `token` by reference during this call; it is moved into the result
  // only if no error came back.
  result.error = PostTokenRequest(
      rest_, std::move(http), config_.ClientID, config_.ClientSecret, form,
      [&token](std::string_view body) -> base::Expected<void> {
        token = SB_TRY(DecodeToken(body));
        return base::Expected<void>();
      },
      MapAPIError);
  if (!result.error) result.token = std::move(token);
  return result;
}

Client NewClient(Config config, rest::Client rest_client) {
  return Client(std::move(config), std::move(rest_client));
}

}  // namespace stowbay::kit::authentication::uaa
