#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/expected.h"

namespace stowbay::kit::configuration {

// The targeted account of the host session.
struct Account {
  std::string GUID;
  std::string Name;
  std::string Owner;
  bool operator==(const Account&) const = default;
};

// The targeted resource group of the host session.
struct ResourceGroup {
  std::string GUID;
  std::string Name;
  std::string State;
  bool Default = false;
  std::string QuotaID;
  bool operator==(const ResourceGroup&) const = default;
};

// The targeted region: `MCCPID` is the host's region identifier.
struct Region {
  std::string MCCPID;
  std::string Name;
  bool operator==(const Region&) const = default;
};

// A plugin repository known to the host.
struct PluginRepo {
  std::string Name;
  std::string URL;
  bool operator==(const PluginRepo&) const = default;
};

// The quota of a Cloud Foundry organisation (JSON keys in snake case).
struct QuotaFields {
  std::string GUID;  // "guid", omitted when empty
  std::string Name;  // "name"
  int64_t MemoryLimit = 0;          // "memory_limit"
  int64_t InstanceMemoryLimit = 0;  // "instance_memory_limit"
  int64_t RoutesLimit = 0;          // "total_routes"
  int64_t ServicesLimit = 0;        // "total_services"
  bool NonBasicServicesAllowed = false;  // "non_basic_services_allowed"
  int64_t AppInstanceLimit = 0;          // "app_instance_limit"
  bool operator==(const QuotaFields&) const = default;
};

// The targeted Cloud Foundry organisation.
struct OrganizationFields {
  std::string GUID;
  std::string Name;
  QuotaFields QuotaDefinition;
  bool operator==(const OrganizationFields&) const = default;
};

// The targeted Cloud Foundry space.
struct SpaceFields {
  std::string GUID;
  std::string Name;
  bool AllowSSH = false;
  bool operator==(const SpaceFields&) const = default;
};

// Something a `Persistor` saves and loads.
class DataInterface {
 public:
  virtual ~DataInterface() = default;
  // Encode the data as the bytes of its file.
  virtual base::Expected<std::string> Marshal() const = 0;
  // Decode `bytes` (a whole file) into the data.
  virtual base::Expected<void> Unmarshal(std::string_view bytes) = 0;
};

// A file's whole JSON object as last read, unknown keys included. Encoded
// with the keys in ascending byte order and numbers as double-precision
// values.
class RawObject : public DataInterface {
 public:
  RawObject() : object_(nlohmann::json::object()) {}
  explicit RawObject(nlohmann::json object) : object_(std::move(object)) {}

  base::Expected<std::string> Marshal() const override;
  base::Expected<void> Unmarshal(std::string_view bytes) override;

  const nlohmann::json& object() const { return object_; }
  nlohmann::json& object() { return object_; }

 private:
  nlohmann::json object_;  // std::map keys: always sorted
};

// The kit version written to `SDKVersion` by whole-record writes.
inline constexpr std::string_view kSDKVersion = "0.2.1";

// The host configuration record ("config.json" in the configuration
// directory). Fields are encoded in declaration order.
struct TWConfigData : DataInterface {
  std::string APIEndpoint;
  std::string ConsoleEndpoint;
  std::string CloudType;
  std::string CloudName;
  std::string Region;
  std::string RegionID;
  std::string IAMEndpoint;
  std::string IAMToken;
  std::string IAMRefreshToken;
  configuration::Account Account;
  configuration::ResourceGroup ResourceGroup;
  bool CFEETargeted = false;
  std::string CFEEEnvID;
  std::optional<std::vector<PluginRepo>> PluginRepos;  // none encodes as null
  bool SSLDisabled = false;
  std::string Locale;
  std::string Trace;
  std::string ColorEnabled;
  int64_t HTTPTimeout = 0;
  std::string CLIInfoEndpoint;
  bool CheckCLIVersionDisabled = false;
  bool UsageStatsDisabled = false;
  std::string SDKVersion;
  int64_t UpdateCheckInterval = 0;  // nanoseconds
  int64_t UpdateRetryCheckInterval = 0;
  int64_t UpdateNotificationInterval = 0;

  // The file's whole object as last read (not part of the encoding).
  RawObject raw;

  // Every field, in order, two-space indentation, no trailing newline.
  base::Expected<std::string> Marshal() const override;
  // Take every known key of the object and keep the whole object as `raw`.
  // Keys match exactly, else ignoring ASCII case; null leaves a field as is.
  // A value of the wrong type is an error; fields decoded before it stay.
  base::Expected<void> Unmarshal(std::string_view bytes) override;
  // The record's own fields as a JSON object (nested records as objects).
  nlohmann::ordered_json ToJSON() const;
};

// The Cloud Foundry community plugin repository, the default of a fresh
// Cloud Foundry record.
inline constexpr std::string_view kCFCommunityRepoName = "CF-Community";
inline constexpr std::string_view kCFCommunityRepoURL = "https://plugins.cloudfoundry.org";

// The Cloud Foundry configuration record (".cf/config.json").
struct CFConfigData : DataInterface {
  int64_t ConfigVersion = 3;
  std::string Target;
  std::string APIVersion;
  std::string AuthorizationEndpoint;
  std::string LoggregatorEndpoint;
  std::string DopplerEndpoint;
  std::string UaaEndpoint;
  std::string RoutingAPIEndpoint;
  std::string AccessToken;
  std::string RefreshToken;
  std::string UAAOAuthClient = "cf";
  std::string UAAOAuthClientSecret;
  std::string SSHOAuthClient;
  configuration::OrganizationFields OrganizationFields;
  configuration::SpaceFields SpaceFields;
  bool SSLDisabled = false;
  uint64_t AsyncTimeout = 0;
  std::string Trace;
  std::string ColorEnabled;
  std::string Locale;
  std::optional<std::vector<PluginRepo>> PluginRepos;
  std::string MinCLIVersion;
  std::string MinRecommendedCLIVersion;

  RawObject raw;

  // Every field in order with `ConfigVersion` written as 3.
  base::Expected<std::string> Marshal() const override;
  // Like TWConfigData::Unmarshal; in addition a decoded `ConfigVersion`
  // other than 3 resets the record to all-empty values (no "cf" default)
  // and `raw` to an empty object, without an error.
  base::Expected<void> Unmarshal(std::string_view bytes) override;
  nlohmann::ordered_json ToJSON() const;
};

// The claims of the `account` claim of an IAM token.
struct AccountsInfo {
  std::string AccountID;     // "bss"
  std::string IMSAccountID;  // "ims"
  bool Valid = false;        // "valid"
};

// The claims of an IAM access token; all empty when it has none.
struct IAMTokenInfo {
  std::string IAMID;       // "iam_id"
  std::string ID;          // "id"
  std::string RealmID;     // "realmid"
  std::string Identifier;  // "identifier"
  std::string Firstname;   // "given_name"
  std::string Lastname;    // "family_name"
  std::string Fullname;    // "name"
  std::string UserEmail;   // "email"
  AccountsInfo Accounts;   // "account"
  std::string Subject;     // "sub"
  std::string SubjectType; // "sub_type"
  std::string Issuer;      // "iss"
  std::string GrantType;   // "grant_type"
  std::string Scope;       // "scope"
  int64_t Expiry = 0;      // "exp", seconds since 1970-01-01 UTC; 0 when none
};

// The claims of a UAA access token; all empty when it has none.
struct UAATokenInfo {
  std::string Username;  // "user_name"
  std::string Email;     // "email"
  std::string UserGUID;  // "user_id"
  int64_t Expiry = 0;    // "exp"
};

// Decode the claims of `token` ("<type> <header>.<claims>.<signature>").
// A token that is not of that shape, or whose claims do not decode, gives
// empty claims; this never fails.
IAMTokenInfo NewIAMTokenInfo(std::string_view token);
UAATokenInfo NewUAATokenInfo(std::string_view token);

}  // namespace stowbay::kit::configuration
