#pragma once

// The errors a token request answers beside plain failures.

#include <string>

namespace stowbay::kit::authentication {

struct TokenError {
  enum class Kind {
    kOther,                   // any other failure; `message` says what
    kInvalidToken,            // InvalidTokenError
    kInvalidGrantType,        // InvalidGrantTypeError
    kServer,                  // ServerError
    kExternalAuthentication,  // ExternalAuthenticationError
  };
  Kind kind = Kind::kOther;
  int StatusCode = 0;          // kServer
  std::string ErrorCode;       // kServer, kExternalAuthentication
  std::string Description;     // kInvalidToken, kInvalidGrantType, kServer
  std::string ErrorMessage;    // kExternalAuthentication
  // The ready text, in the kit's locale.
  std::string message;
};

// Build the four typed errors with their texts.
TokenError InvalidTokenError(std::string description);
TokenError InvalidGrantTypeError(std::string description);
TokenError ServerError(int status_code, std::string error_code, std::string description);
TokenError ExternalAuthenticationError(std::string error_code, std::string error_message);
// Wrap any other failure text.
TokenError OtherTokenError(std::string message);

}  // namespace stowbay::kit::authentication
