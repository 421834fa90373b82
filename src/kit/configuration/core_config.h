#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/expected.h"
#include "kit/configuration/models.h"
#include "kit/configuration/persistor.h"
#include "kit/configuration/store.h"

namespace stowbay::kit::configuration {

// The Cloud Foundry store (".cf/config.json"). Getters take the shared lock
// and load the file on first use; setters are whole-record writes except
// `SetUAAToken` and `SetUAARefreshToken`, which are token writes (they save
// the file's raw object, so keys this record does not know survive). Load
// and save errors go to the error handler and to nothing else.
class CFConfig {
 public:
  CFConfig(std::unique_ptr<Persistor> persistor, ErrorHandler on_error);

  std::string APIEndpoint() const;  // `Target`
  std::string APIVersion() const;
  std::string AuthenticationEndpoint() const;  // `AuthorizationEndpoint`
  std::string DopplerEndpoint() const;
  std::string LoggregatorEndpoint() const;
  std::string RoutingAPIEndpoint() const;
  std::string UAAEndpoint() const;  // `UaaEndpoint`
  std::string SSHOAuthClient() const;
  std::string UAAOAuthClient() const;
  std::string UAAOAuthClientSecret() const;
  std::string UAAToken() const;                    // `AccessToken`
  std::string UAARefreshToken() const;             // `RefreshToken`
  OrganizationFields CurrentOrganization() const;
  SpaceFields CurrentSpace() const;
  bool IsSSLDisabled() const;
  uint64_t AsyncTimeout() const;
  std::string Trace() const;
  std::string ColorEnabled() const;
  std::string Locale() const;
  std::optional<std::vector<PluginRepo>> PluginRepos() const;

  // Both `APIVersion` and `Target` are not empty.
  bool HasAPIEndpoint() const;
  // Both `GUID` and `Name` of the organisation (space) are not empty.
  bool HasTargetedOrganization() const;
  bool HasTargetedSpace() const;
  // `AccessToken` is not empty.
  bool IsLoggedIn() const;
  // Claims "email", "user_id" and "user_name" of `AccessToken`.
  std::string UserEmail() const;
  std::string UserGUID() const;
  std::string Username() const;
  UAATokenInfo TokenInfo() const;

  // A copy of the whole record.
  CFConfigData Data() const;

  void SetAPIEndpoint(const std::string& endpoint);
  void SetAPIVersion(const std::string& version);
  void SetAuthenticationEndpoint(const std::string& endpoint);
  void SetDopplerEndpoint(const std::string& endpoint);
  void SetLoggregatorEndpoint(const std::string& endpoint);
  void SetRoutingAPIEndpoint(const std::string& endpoint);
  void SetUAAEndpoint(const std::string& endpoint);
  void SetSSHOAuthClient(const std::string& client);
  void SetMinCFCLIVersion(const std::string& version);
  void SetMinRecommendedCFCLIVersion(const std::string& version);
  void SetOrganization(const OrganizationFields& organization);
  void SetSpace(const SpaceFields& space);
  void SetSSLDisabled(bool disabled);
  void SetAsyncTimeout(uint64_t timeout);
  void SetTrace(const std::string& trace);
  void SetColorEnabled(const std::string& enabled);
  void SetLocale(const std::string& locale);
  // Token writes of "AccessToken" and "RefreshToken".
  void SetUAAToken(const std::string& token);
  void SetUAARefreshToken(const std::string& token);
  // Empty `AccessToken`, `RefreshToken`, `OrganizationFields`, `SpaceFields`.
  void ClearSession();
  // Empty the API version and every endpoint.
  void UnsetAPI();

 private:
  template <typename F>
  void WriteWhole(F&& change);
  void WriteToken(const char* key, std::string CFConfigData::*field, const std::string& token);

  Store<CFConfigData> store_;
  ErrorHandler on_error_;
};

// The host and Cloud Foundry stores together. Reads answer from the host
// record ("config.json") unless noted. Whole-record writes set `SDKVersion`
// to 0.2.1 and save every field in order; `SetIAMToken` and
// `SetIAMRefreshToken` are token writes: they save the file's raw object
// with only that key changed, keys sorted, unknown keys kept.
class ReadWriter {
 public:
  ReadWriter(std::unique_ptr<Persistor> cf_persistor, std::unique_ptr<Persistor> tw_persistor,
             ErrorHandler on_error);

  std::string APIEndpoint() const;
  std::string ConsoleEndpoint() const;
  std::string CloudName() const;
  std::string CloudType() const;
  std::string IAMEndpoint() const;
  std::string IAMToken() const;
  std::string IAMRefreshToken() const;
  std::string CFEEEnvID() const;
  std::optional<std::vector<configuration::PluginRepo>> PluginRepos() const;
  std::string Locale() const;
  std::string Trace() const;
  std::string ColorEnabled() const;
  int64_t HTTPTimeout() const;
  std::string CLIInfoEndpoint() const;
  bool CheckCLIVersionDisabled() const;
  bool UsageStatsDisabled() const;
  std::string SDKVersion() const;
  int64_t UpdateCheckInterval() const;
  int64_t UpdateRetryCheckInterval() const;
  int64_t UpdateNotificationInterval() const;

  configuration::Account CurrentAccount() const;
  bool HasTargetedAccount() const;  // account `GUID` not empty
  // `MCCPID` = `RegionID`, `Name` = `Region`.
  configuration::Region CurrentRegion() const;
  bool HasTargetedRegion() const;  // `Region` not empty
  configuration::ResourceGroup CurrentResourceGroup() const;
  bool HasTargetedResourceGroup() const;  // both `GUID` and `Name` not empty
  bool HasAPIEndpoint() const;
  bool IsSSLDisabled() const;
  bool CFEETargeted() const;
  // The first repository named `name`, ignoring ASCII letter case.
  std::optional<configuration::PluginRepo> PluginRepo(std::string_view name) const;

  // `IAMToken` is not empty, or the Cloud Foundry `AccessToken` is not empty.
  bool IsLoggedIn() const;
  // `IAMToken` is not empty and its claim "sub_type" is exactly "ServiceId".
  bool IsLoggedInWithServiceID() const;
  std::string IAMID() const;         // claim "iam_id"
  std::string IMSAccountID() const;  // claim "account" -> "ims"
  // Claim "email" if not empty, otherwise claim "sub".
  std::string UserDisplayText() const;
  // Claim "email" of `IAMToken`; if empty, of the Cloud Foundry token.
  std::string UserEmail() const;
  IAMTokenInfo TokenInfo() const;

  // The Cloud Foundry store.
  configuration::CFConfig& CFConfig() const;
  bool HasTargetedCF() const;      // the Cloud Foundry record has an API endpoint
  bool HasTargetedCFEE() const;    // and `CFEETargeted`
  bool HasTargetedPublicCF() const;  // and not `CFEETargeted`

  // A copy of the whole host record.
  TWConfigData Data() const;

  void SetAPIEndpoint(const std::string& endpoint);
  void SetConsoleEndpoint(const std::string& endpoint);
  void SetCloudType(const std::string& type);
  void SetCloudName(const std::string& name);
  // Set `RegionID` to `id` and `Region` to `name`.
  void SetRegion(const std::string& id, const std::string& name);
  void SetIAMEndpoint(const std::string& endpoint);
  void SetAccount(const configuration::Account& account);
  void SetResourceGroup(const configuration::ResourceGroup& group);
  void SetCFEETargeted(bool targeted);
  void SetCFEEEnvID(const std::string& id);
  // Append a repository.
  void SetPluginRepo(const configuration::PluginRepo& repo);
  // Remove the first repository named `name`, ignoring ASCII letter case.
  void UnsetPluginRepo(std::string_view name);
  void SetHTTPTimeout(int64_t timeout);
  void SetCLIInfoEndpoint(const std::string& endpoint);
  void SetCheckCLIVersionDisabled(bool disabled);
  void SetUsageStatsDisabled(bool disabled);
  void SetUpdateCheckInterval(int64_t nanoseconds);
  void SetUpdateRetryCheckInterval(int64_t nanoseconds);
  void SetUpdateNotificationInterval(int64_t nanoseconds);
  // These four write the value into both records.
  void SetSSLDisabled(bool disabled);
  void SetColorEnabled(const std::string& enabled);
  void SetLocale(const std::string& locale);
  void SetTrace(const std::string& trace);
  // Token writes of "IAMToken" and "IAMRefreshToken".
  void SetIAMToken(const std::string& token);
  void SetIAMRefreshToken(const std::string& token);
  // Empty the tokens, account and resource group here and the tokens,
  // organisation and space of the Cloud Foundry record.
  void ClearSession();
  // Empty the endpoints, region and cloud here and in the Cloud Foundry record.
  void UnsetAPI();

 private:
  template <typename F>
  void WriteWhole(F&& change);
  void WriteToken(const char* key, std::string TWConfigData::*field, const std::string& token);

  Store<TWConfigData> store_;
  std::unique_ptr<configuration::CFConfig> cf_;
  ErrorHandler on_error_;
};

// The core configuration over `CFConfigFilePath` and `ConfigFilePath`.
// `on_error` receives every load or save error of either store.
std::shared_ptr<ReadWriter> NewCoreConfig(ErrorHandler on_error);
std::shared_ptr<ReadWriter> NewCoreConfigFromPath(const std::string& cf_config_path,
                                                  const std::string& tw_config_path,
                                                  ErrorHandler on_error);
std::shared_ptr<ReadWriter> NewCoreConfigFromPersistor(std::unique_ptr<Persistor> cf_persistor,
                                                       std::unique_ptr<Persistor> tw_persistor,
                                                       ErrorHandler on_error);

}  // namespace stowbay::kit::configuration
