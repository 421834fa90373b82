// The IAM token endpoint (POST /identity/token, refresh-token grant) and the
// session check that every registry and scan request passes.

#include <string>

#include "base/ascii.h"
#include "emulator/emulator_impl.h"

namespace stowbay::emulator {

// Issues and checks the sessions of the emulated account. IssueTokensLocked makes a signed access
// token and a random refresh token and records both; CheckSession then accepts an access token
// only if it is in that record, without looking at its signature or claims. IAMToken trades a
// recorded refresh token for a new pair. None of the three takes a lock, although they share the
// token tables and the state.
SessionTokens Emulator::Impl::IssueTokensLocked(std::chrono::seconds lifetime, bool expired) {
  const Identity& id = state.identity;
  const std::int64_t now = Now();
  const std::int64_t expiry = now + lifetime.count();
  json claims = {{"iam_id", id.iam_id},
                 {"id", id.iam_id},
                 {"realmid", "IAM"},
                 {"jti", RandomHexBytes(16)},
                 {"identifier", id.iam_id},
                 {"given_name", id.name.substr(0, id.name.find(' '))},
                 {"family_name", id.name.find(' ') == std::string::npos ? "" : id.name.substr(id.name.find(' ') + 1)},
                 {"name", id.name},
                 {"email", id.email},
                 {"sub", id.email},
                 {"account", {{"valid", true}, {"bss", id.account_id}, {"ims", id.ims_account_id}}},
                 {"iat", now},
                 {"exp", expiry},
                 {"iss", BaseURL() + "/identity"},
                 {"grant_type", "urn:orvane:params:oauth:grant-type:apikey"},
                 {"scope", "orvane openid"},
                 {"client_id", options.iam_client_id}};
  SessionTokens tokens{MakeJWT(claims, signing_key), "emu-refresh-" + RandomHexBytes(24)};
  // `expired` makes CheckSession refuse the token at once, even while its "exp" claim still lies
  // in the future.
  access_tokens[tokens.access_token] = AccessTokenInfo{expiry, expired};
  refresh_tokens.insert(tokens.refresh_token);
  return tokens;
}

// Returns nothing when the session is good, otherwise the answer to send. The token is checked
// before the account, so a bad token hides a wrong account.
std::optional<Answer> Emulator::Impl::CheckSession(const RecordedRequest& request) {
  const std::string authorization = request.Header("Authorization");
  if (authorization.empty()) return Error(400, "SBG0003E");
  size_t space = authorization.find(' ');
  // The scheme may be in any case, but all after the first space is the token: a second space
  // would become part of it and match nothing.
  if (space == std::string::npos || base::AsciiLower(authorization.substr(0, space)) != "bearer") {
    return Error(401, "SBG0014E");
  }
  auto token = access_tokens.find(authorization.substr(space + 1));
  if (token == access_tokens.end()) return Error(401, "SBG0014E");
  // A token is already refused in the second it expires, so a lifetime of 0 gives one that never
  // works.
  if (token->second.expired || token->second.expiry <= Now()) return Error(401, "SBG0016E");
  const std::string account = request.Header("Account");
  if (account.empty()) return Error(400, "SBG0007E");
  if (account != state.identity.account_id) return Error(401, "SBG0009E");
  return std::nullopt;
}

Answer Emulator::Impl::IAMToken(const RecordedRequest& request) {
  auto iam_error = [&](int status, const std::string& code, const std::string& message) {
    return JSONAnswer(status, {{"context", {{"requestId", NextRequestID()}}},
                               {"errorCode", code},
                               {"errorMessage", message},
                               {"errorDetails", ""}});
  };
  const std::string expected = "Basic " + Base64(options.iam_client_id + ":" + options.iam_client_secret);
  std::string credentials = request.Header("Authorization");
  // The padding is optional for us; compare without it.
  while (!credentials.empty() && credentials.back() == '=') credentials.pop_back();
  // Compared as one text, so unlike in CheckSession the case of the scheme counts.
  if (credentials != expected) return iam_error(400, "TWNIM0415E", "Provided client id or secret is invalid.");
  if (request.Param("grant_type") != "refresh_token") {
    return iam_error(400, "TWNIM0401E", "Grant type is not supported: " + request.Param("grant_type"));
  }
  const std::string refresh_token = request.Param("refresh_token");
  // The token is looked up, not used up: it stays valid after the new pair is issued.
  if (refresh_tokens.count(refresh_token) == 0) {
    return iam_error(400, "TWNIM0407E", "Provided refresh token is invalid.");
  }
  SessionTokens tokens = IssueTokensLocked(options.access_token_lifetime, false);
  last_refreshed = tokens;
  return JSONAnswer(200, {{"access_token", tokens.access_token},
                          {"refresh_token", tokens.refresh_token},
                          {"token_type", "Bearer"},
                          {"expires_in", options.access_token_lifetime.count()},
                          {"expiration", Now() + options.access_token_lifetime.count()},
                          {"scope", "orvane openid"}});
}

}  // namespace stowbay::emulator
