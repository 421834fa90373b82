#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "base/expected.h"
#include "kit/configuration/core_config.h"
#include "kit/configuration/models.h"
#include "kit/configuration/store.h"
#include "kit/plugin/plugin_config.h"
#include "kit/plugin/token_refresher.h"

namespace stowbay::kit::plugin {

// The name of this plugin, which names its directory under "plugins".
inline constexpr std::string_view kPluginName = "stowbay";

// Compare the version texts `a` and `b` part by part at "."; a missing part,
// or one that is not a decimal integer, counts as 0. Return 1 when `a` is
// greater, -1 when smaller, 0 when equal.
int compareVersion(std::string_view a, std::string_view b);

// The Cloud Foundry part of the session; each answer as in
// `configuration::CFConfig`.
class CFContext {
 public:
  CFContext(configuration::ReadWriter& core, TokenRefresher* refresher)
      : core_(&core), refresher_(refresher) {}

  std::string APIEndpoint() const;
  std::string APIVersion() const;
  configuration::OrganizationFields CurrentOrganization() const;
  configuration::SpaceFields CurrentSpace() const;
  std::string DopplerEndpoint() const;
  bool HasAPIEndpoint() const;
  bool HasTargetedOrganization() const;
  bool HasTargetedSpace() const;
  bool IsLoggedIn() const;
  // Renew the UAA token through the context's `TokenRefresher`.
  base::Expected<std::string> RefreshUAAToken();
  std::string UAAEndpoint() const;
  std::string UAARefreshToken() const;
  std::string UAAToken() const;
  std::string UserEmail() const;
  std::string UserGUID() const;
  std::string Username() const;

 private:
  configuration::ReadWriter* core_;
  TokenRefresher* refresher_;
};

// What `NewPluginContext` needs besides the plugin name.
struct PluginContextOptions {
  // Receives every load and save error of the host and Cloud Foundry stores.
  configuration::ErrorHandler on_config_error;
  // Receives the load error of the plugin settings.
  configuration::ErrorHandler on_plugin_config_error;
  // Performs `RefreshIAMToken` and `RefreshUAAToken`; without one both
  // return an error.
  std::shared_ptr<TokenRefresher> token_refresher;
};

// The per-process view of the host session and of the plugin's settings.
// Building it reads nothing; each store loads on its first use. The
// environment variables behind `Trace`, `ColorEnabled`, `CLIName` and
// `CommandNamespace` are read on every call.
class PluginContext {
 public:
  PluginContext(std::shared_ptr<configuration::ReadWriter> core,
                std::shared_ptr<plugin::PluginConfig> plugin_config, std::string plugin_directory,
                std::shared_ptr<TokenRefresher> token_refresher);

  // The host's `APIEndpoint` when its `SDKVersion` is at least 0.1.1,
  // otherwise the Cloud Foundry `Target`.
  std::string APIEndpoint() const;
  CFContext CF() const;
  std::string CFEEEnvID() const;
  // ORVANECLOUD_CLI / TARNWELL_CLI; empty when neither is set.
  std::string CLIName() const;
  std::string CloudName() const;
  std::string CloudType() const;
  // ORVANECLOUD_COLOR / TARNWELL_COLOR if set, else the host setting.
  std::string ColorEnabled() const;
  // ORVANECLOUD_PLUGIN_NAMESPACE / TARNWELL_PLUGIN_NAMESPACE.
  std::string CommandNamespace() const;
  std::string ConsoleEndpoint() const;
  configuration::Account CurrentAccount() const;
  configuration::Region CurrentRegion() const;
  configuration::ResourceGroup CurrentResourceGroup() const;
  int64_t HTTPTimeout() const;
  // This context's `APIEndpoint` is not empty.
  bool HasAPIEndpoint() const;
  bool HasTargetedAccount() const;
  bool HasTargetedCF() const;
  bool HasTargetedCFEE() const;
  bool HasTargetedPublicCF() const;
  bool HasTargetedRegion() const;
  bool HasTargetedResourceGroup() const;
  std::string IAMEndpoint() const;
  std::string IAMRefreshToken() const;
  std::string IAMToken() const;
  std::string IMSAccountID() const;
  bool IsLoggedIn() const;
  bool IsLoggedInWithServiceID() const;
  bool IsSSLDisabled() const;
  std::string Locale() const;
  plugin::PluginConfig& PluginConfig() const;
  std::string PluginDirectory() const;
  // Renew the IAM token; on success `IAMToken` and `IAMRefreshToken`
  // already answer the new values.
  base::Expected<std::string> RefreshIAMToken();
  // ORVANECLOUD_TRACE / TARNWELL_TRACE if set, else the host setting.
  std::string Trace() const;
  std::string UserEmail() const;
  // Not `CheckCLIVersionDisabled`.
  bool VersionCheckEnabled() const;

  // The host configuration store behind this context.
  configuration::ReadWriter& Core() const { return *core_; }

 private:
  std::shared_ptr<configuration::ReadWriter> core_;
  std::shared_ptr<plugin::PluginConfig> plugin_config_;
  std::string plugin_directory_;
  std::shared_ptr<TokenRefresher> token_refresher_;
};

// Build the context of plugin `plugin_name`: its directory `PluginDir`, its
// settings file "config.json" in it, and the host's core configuration.
std::unique_ptr<PluginContext> NewPluginContext(std::string_view plugin_name,
                                                PluginContextOptions options);

}  // namespace stowbay::kit::plugin
