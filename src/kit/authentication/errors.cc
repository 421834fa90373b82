/*
 * Builds TokenError values, filling in the kind, the fields belonging to it and a finished
 * message. The text is fixed when the error is built, so callers can show it without knowing the
 * kind. Where an argument goes into both the message and a field, the message is made first.
 */
#include "kit/authentication/errors.h"

#include <utility>

#include "kit/i18n/i18n.h"

namespace stowbay::kit::authentication {

TokenError InvalidTokenError(std::string description) {
  TokenError error;
  error.kind = TokenError::Kind::kInvalidToken;
  // Has to come before the move below, which may leave `description` empty and the message with
  // nothing after its prefix.
  error.message = i18n::T("Invalid token: ") + description;
  error.Description = std::move(description);
  return error;
}

TokenError InvalidGrantTypeError(std::string description) {
  TokenError error;
  error.kind = TokenError::Kind::kInvalidGrantType;
  error.message = i18n::T("Invalid grant type: ") + description;
  error.Description = std::move(description);
  return error;
}

TokenError ServerError(int status_code, std::string error_code, std::string description) {
  TokenError error;
  error.kind = TokenError::Kind::kServer;
  // The names in braces must equal the keys in the list for the values to be filled in.
  error.message = i18n::T(
      "Remote server error. Status code: {{.StatusCode}}, error code: {{.ErrorCode}}, message: {{.Message}}",
      {{"StatusCode", std::to_string(status_code)}, {"ErrorCode", error_code}, {"Message", description}});
  error.StatusCode = status_code;
  error.ErrorCode = std::move(error_code);
  error.Description = std::move(description);
  return error;
}

TokenError ExternalAuthenticationError(std::string error_code, std::string error_message) {
  TokenError error;
  error.kind = TokenError::Kind::kExternalAuthentication;
  error.message = i18n::T("External authentication failed. Error code: {{.ErrorCode}}, message: {{.Message}}",
                          {{"ErrorCode", error_code}, {"Message", error_message}});
  error.ErrorCode = std::move(error_code);
  error.ErrorMessage = std::move(error_message);
  return error;
}

TokenError OtherTokenError(std::string message) {
  TokenError error;
  // `kind` keeps its default, kOther, and the text is used as given, without translation.
  error.message = std::move(message);
  return error;
}

}  // namespace stowbay::kit::authentication
