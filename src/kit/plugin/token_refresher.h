#pragma once

#include <string>

#include "base/expected.h"

namespace stowbay::kit::configuration {
class ReadWriter;
class CFConfig;
}  // namespace stowbay::kit::configuration

namespace stowbay::kit::plugin {

// Renews access tokens for a `PluginContext`. The context only declares the
// refresh; the token clients (kit/authentication) implement this interface,
// and whoever builds the context passes one in (`PluginContextOptions`).
// That keeps kit/plugin free of HTTP, and lets tests substitute a fake.
class TokenRefresher {
 public:
  virtual ~TokenRefresher() = default;

  // Exchange the host record's IAM refresh token for a new access token,
  // store both with the token writes `SetIAMToken` and `SetIAMRefreshToken`
  // of `config`, and return the new token text (type, one space, token).
  virtual base::Expected<std::string> RefreshIAMToken(configuration::ReadWriter& config) = 0;

  // The same for the Cloud Foundry UAA token, stored with `SetUAAToken` and
  // `SetUAARefreshToken` of `config`.
  virtual base::Expected<std::string> RefreshUAAToken(configuration::CFConfig& config) = 0;
};

}  // namespace stowbay::kit::plugin
