#pragma once

// Settings of this installation of the kit that an operator may change
// without rebuilding. Each has a built-in default and an environment
// override; a later installation settings file will sit between the two.

#include <string>
#include <string_view>

namespace stowbay::kit::authentication {

// The OAuth client the host CLI is registered as with the IAM service.
inline constexpr std::string_view kDefaultIAMClientID = "tw";
// Its secret as registered with the IAM service (the host CLI's public client
// registration, not a user credential).
inline constexpr std::string_view kDefaultIAMClientSecret = "kq";
// Environment variables that override the two values above when set and not
// empty.
inline constexpr std::string_view kIAMClientIDVariable = "SB_IAM_CLIENT_ID";
inline constexpr std::string_view kIAMClientSecretVariable = "SB_IAM_CLIENT_SECRET";

// Return the IAM OAuth client ID of this installation.
std::string IAMClientID();
// Return the IAM OAuth client secret of this installation.
std::string IAMClientSecret();

}  // namespace stowbay::kit::authentication
