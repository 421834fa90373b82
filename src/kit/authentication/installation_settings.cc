/*
 * Looks up the IAM client ID and secret in the environment on each call, with built-in defaults
 * behind them.
 */
#include "kit/authentication/installation_settings.h"

#include "platform/environment.h"

namespace stowbay::kit::authentication {
namespace {

std::string SettingOrDefault(std::string_view variable, std::string_view fallback) {
  std::string value = platform::GetEnv(std::string(variable));
  // A variable set to the empty text counts as unset.
  return value.empty() ? std::string(fallback) : value;
}

}  // namespace

std::string IAMClientID() { return SettingOrDefault(kIAMClientIDVariable, kDefaultIAMClientID); }

std::string IAMClientSecret() {
  return SettingOrDefault(kIAMClientSecretVariable, kDefaultIAMClientSecret);
}

}  // namespace stowbay::kit::authentication
