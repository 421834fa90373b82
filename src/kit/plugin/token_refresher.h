#pragma once

#include <string>

#include "base/expected.h"

namespace stowbay::kit::configuration {
class ReadWriter;
}  // namespace stowbay::kit::configuration

namespace stowbay::kit::plugin {

// Renews access tokens for a `PluginContext`. The context only declares the
// refresh; an implementation forwarding to the token clients
// (kit/authentication `RefreshIAMToken` / `RefreshUAAToken`) is passed in by
// whoever builds the context (`PluginContextOptions`). That keeps kit/plugin
// free of HTTP, and lets tests substitute a fake.
class TokenRefresher {
 public:
  virtual ~TokenRefresher() = default;

  // Exchange the host record's IAM refresh token for a new access token,
  // store both with the token writes `SetIAMToken` and `SetIAMRefreshToken`
  // of `config`, and return the new token text (type, one space, token).
  virtual base::Expected<std::string> RefreshIAMToken(configuration::ReadWriter& config) = 0;

  // The same for the Cloud Foundry UAA token, stored with `SetUAAToken` and
  // `SetUAARefreshToken` of `config.CFConfig()`.
  virtual base::Expected<std::string> RefreshUAAToken(configuration::ReadWriter& config) = 0;
};

}  // namespace stowbay::kit::plugin
