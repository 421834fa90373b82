/*
 * Keeps two configuration records, one for the host and one for Cloud Foundry, each behind its own
 * store. Getters copy a value out through Read; setters pass Update a callback that changes the
 * record and returns the object to save. That object is the record itself in WriteWhole and its
 * raw JSON in WriteToken, so both forms must be kept in step. ReadWriter owns the CFConfig and
 * repeats the shared settings, the logout and the API reset on it. A failed update reaches the
 * caller through the error handler, since the setters return nothing.
 */
#include "kit/configuration/core_config.h"

#include "kit/configuration/config_dir.h"

namespace stowbay::kit::configuration {
namespace {

// Folds A to Z and compares all other bytes exactly, so the result does not depend on the locale.
// "Main" equals "mAiN", while "Zet" and "Zeta" already differ in length.
bool EqualFoldASCII(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = char(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = char(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// With an existing file PluginRepos stays unset, so a file without that key reads as having no
// list instead of gaining the community repository.
CFConfigData FreshCFConfigData(bool file_exists) {
  CFConfigData data;
  if (!file_exists) {
    data.PluginRepos = std::vector<PluginRepo>{
        {std::string(kCFCommunityRepoName), std::string(kCFCommunityRepoURL)}};
  }
  return data;
}

// A null handler is allowed; the error is then dropped and the setter still returns normally.
void Report(const ErrorHandler& handler, const base::Expected<void>& result) {
  if (!result && handler) handler(result.error());
}

}  // namespace

// ---- CFConfig ----

CFConfig::CFConfig(std::unique_ptr<Persistor> persistor, ErrorHandler on_error)
    : store_(std::move(persistor), on_error), on_error_(std::move(on_error)) {
  // The community repository is a default only for a file not yet created.
  store_.SetDefaults(FreshCFConfigData(store_.persistor().Exists()));
}

// The expression sees the record as d and its result is returned by value, so a caller holds a
// copy and no reference into the store. Each getter is a Read of its own: two getters called in a
// row may straddle a write, and Data() is the way to get several fields from one moment.
#define SB_CF_GETTER(type, name, expr) \
  type CFConfig::name() const { return store_.Read([](const CFConfigData& d) { return expr; }); }

// The tests that combine two fields, such as HasAPIEndpoint, evaluate both inside one Read, so
// they cannot mix the state before a write with the state after it.
SB_CF_GETTER(std::string, APIEndpoint, d.Target)
SB_CF_GETTER(std::string, APIVersion, d.APIVersion)
SB_CF_GETTER(std::string, AuthenticationEndpoint, d.AuthorizationEndpoint)
SB_CF_GETTER(std::string, DopplerEndpoint, d.DopplerEndpoint)
SB_CF_GETTER(std::string, LoggregatorEndpoint, d.LoggregatorEndpoint)
SB_CF_GETTER(std::string, RoutingAPIEndpoint, d.RoutingAPIEndpoint)
SB_CF_GETTER(std::string, UAAEndpoint, d.UaaEndpoint)
SB_CF_GETTER(std::string, SSHOAuthClient, d.SSHOAuthClient)
SB_CF_GETTER(std::string, UAAOAuthClient, d.UAAOAuthClient)
SB_CF_GETTER(std::string, UAAOAuthClientSecret, d.UAAOAuthClientSecret)
SB_CF_GETTER(std::string, UAAToken, d.AccessToken)
SB_CF_GETTER(std::string, UAARefreshToken, d.RefreshToken)
SB_CF_GETTER(OrganizationFields, CurrentOrganization, d.OrganizationFields)
SB_CF_GETTER(SpaceFields, CurrentSpace, d.SpaceFields)
SB_CF_GETTER(bool, IsSSLDisabled, d.SSLDisabled)
SB_CF_GETTER(uint64_t, AsyncTimeout, d.AsyncTimeout)
SB_CF_GETTER(std::string, Trace, d.Trace)
SB_CF_GETTER(std::string, ColorEnabled, d.ColorEnabled)
SB_CF_GETTER(std::string, Locale, d.Locale)
SB_CF_GETTER(std::optional<std::vector<PluginRepo>>, PluginRepos, d.PluginRepos)
SB_CF_GETTER(bool, HasAPIEndpoint, !d.APIVersion.empty() && !d.Target.empty())
SB_CF_GETTER(bool, HasTargetedOrganization,
             !d.OrganizationFields.GUID.empty() && !d.OrganizationFields.Name.empty())
SB_CF_GETTER(bool, HasTargetedSpace, !d.SpaceFields.GUID.empty() && !d.SpaceFields.Name.empty())
SB_CF_GETTER(bool, IsLoggedIn, !d.AccessToken.empty())
SB_CF_GETTER(CFConfigData, Data, d)
#undef SB_CF_GETTER

UAATokenInfo CFConfig::TokenInfo() const { return NewUAATokenInfo(UAAToken()); }
// These decode the stored access token again on each call. Nothing is cached, so the answers
// follow SetUAAToken and ClearSession at once.
std::string CFConfig::UserEmail() const { return TokenInfo().Email; }
std::string CFConfig::UserGUID() const { return TokenInfo().UserGUID; }
std::string CFConfig::Username() const { return TokenInfo().Username; }

// Applies the change, rebuilds raw from the whole record and saves the record. Keys in the file
// that the record has no field for are lost here, which is the difference from WriteToken. The
// template can be defined in this source file because its callers are all here.
template <typename F>
void CFConfig::WriteWhole(F&& change) {
  // The explicit return type hands the store a reference to the record; a deduced one would be a
  // value.
  Report(on_error_, store_.Update([&](CFConfigData& data) -> const DataInterface& {
    change(data);
    // This must follow the change. A raw object left as it was would make the next WriteToken save
    // the old values of the fields changed here.
    data.raw = RawObject(nlohmann::json(data.ToJSON()));
    return data;
  }));
}

// Sets the token twice: in the typed field, which the getters read, and in raw, which is what gets
// saved. With the field alone the file would keep the old token; with raw alone the getters would
// return the old one.
void CFConfig::WriteToken(const char* key, std::string CFConfigData::*field,
                          const std::string& token) {
  Report(on_error_, store_.Update([&](CFConfigData& data) -> const DataInterface& {
    data.*field = token;
    // Adds the key if the file did not have it and replaces its value otherwise; the other keys
    // stay as they were loaded.
    data.raw.object()[key] = token;
    return data.raw;
  }));
}

// The value is captured by reference, which works because the callback runs within the Update
// call, while the argument is still alive.
#define SB_CF_SETTER(name, type, field)                                             \
  void CFConfig::name(type value) {                                                 \
    WriteWhole([&](CFConfigData& d) { d.field = value; });                          \
  }

// Each call is an update and a save of its own, so setting five endpoints saves the file five
// times.
SB_CF_SETTER(SetAPIEndpoint, const std::string&, Target)
SB_CF_SETTER(SetAPIVersion, const std::string&, APIVersion)
SB_CF_SETTER(SetAuthenticationEndpoint, const std::string&, AuthorizationEndpoint)
SB_CF_SETTER(SetDopplerEndpoint, const std::string&, DopplerEndpoint)
SB_CF_SETTER(SetLoggregatorEndpoint, const std::string&, LoggregatorEndpoint)
SB_CF_SETTER(SetRoutingAPIEndpoint, const std::string&, RoutingAPIEndpoint)
SB_CF_SETTER(SetUAAEndpoint, const std::string&, UaaEndpoint)
SB_CF_SETTER(SetSSHOAuthClient, const std::string&, SSHOAuthClient)
SB_CF_SETTER(SetMinCFCLIVersion, const std::string&, MinCLIVersion)
SB_CF_SETTER(SetMinRecommendedCFCLIVersion, const std::string&, MinRecommendedCLIVersion)
SB_CF_SETTER(SetOrganization, const OrganizationFields&, OrganizationFields)
SB_CF_SETTER(SetSpace, const SpaceFields&, SpaceFields)
SB_CF_SETTER(SetSSLDisabled, bool, SSLDisabled)
SB_CF_SETTER(SetAsyncTimeout, uint64_t, AsyncTimeout)
SB_CF_SETTER(SetTrace, const std::string&, Trace)
SB_CF_SETTER(SetColorEnabled, const std::string&, ColorEnabled)
SB_CF_SETTER(SetLocale, const std::string&, Locale)
#undef SB_CF_SETTER

void CFConfig::SetUAAToken(const std::string& token) {
  // The key and the member pointer must name the same setting. Nothing ties them together at
  // compile time beyond the field being a string.
  WriteToken("AccessToken", &CFConfigData::AccessToken, token);
}

void CFConfig::SetUAARefreshToken(const std::string& token) {
  WriteToken("RefreshToken", &CFConfigData::RefreshToken, token);
}

// Empties the tokens and the targets in one write, so no saved file has one without the other. The
// endpoints stay, and a new login can use the same API.
void CFConfig::ClearSession() {
  WriteWhole([](CFConfigData& d) {
    d.AccessToken.clear();
    d.RefreshToken.clear();
    d.OrganizationFields = {};
    d.SpaceFields = {};
  });
}

// The counterpart of ClearSession: tokens, organization and space are left alone, so IsLoggedIn
// can still be true while HasAPIEndpoint is false.
void CFConfig::UnsetAPI() {
  WriteWhole([](CFConfigData& d) {
    d.APIVersion.clear();
    d.Target.clear();
    d.AuthorizationEndpoint.clear();
    d.UaaEndpoint.clear();
    d.RoutingAPIEndpoint.clear();
    d.LoggregatorEndpoint.clear();
    d.DopplerEndpoint.clear();
  });
}

// ---- ReadWriter ----

ReadWriter::ReadWriter(std::unique_ptr<Persistor> cf_persistor,
                       std::unique_ptr<Persistor> tw_persistor, ErrorHandler on_error)
    : store_(std::move(tw_persistor), on_error),
      cf_(std::make_unique<configuration::CFConfig>(std::move(cf_persistor), on_error)),
      on_error_(std::move(on_error)) {}

// Works like the Cloud Foundry getter macro. An expression with a comma inside braces, as in
// CurrentRegion, needs parentheses around it, or the preprocessor would split it into two
// arguments.
#define SB_TW_GETTER(type, name, expr) \
  type ReadWriter::name() const { return store_.Read([](const TWConfigData& d) { return expr; }); }

SB_TW_GETTER(std::string, APIEndpoint, d.APIEndpoint)
SB_TW_GETTER(std::string, ConsoleEndpoint, d.ConsoleEndpoint)
SB_TW_GETTER(std::string, CloudName, d.CloudName)
SB_TW_GETTER(std::string, CloudType, d.CloudType)
SB_TW_GETTER(std::string, IAMEndpoint, d.IAMEndpoint)
SB_TW_GETTER(std::string, IAMToken, d.IAMToken)
SB_TW_GETTER(std::string, IAMRefreshToken, d.IAMRefreshToken)
SB_TW_GETTER(std::string, CFEEEnvID, d.CFEEEnvID)
SB_TW_GETTER(std::optional<std::vector<configuration::PluginRepo>>, PluginRepos, d.PluginRepos)
SB_TW_GETTER(std::string, Locale, d.Locale)
SB_TW_GETTER(std::string, Trace, d.Trace)
SB_TW_GETTER(std::string, ColorEnabled, d.ColorEnabled)
SB_TW_GETTER(int64_t, HTTPTimeout, d.HTTPTimeout)
SB_TW_GETTER(std::string, CLIInfoEndpoint, d.CLIInfoEndpoint)
SB_TW_GETTER(bool, CheckCLIVersionDisabled, d.CheckCLIVersionDisabled)
SB_TW_GETTER(bool, UsageStatsDisabled, d.UsageStatsDisabled)
SB_TW_GETTER(std::string, SDKVersion, d.SDKVersion)
SB_TW_GETTER(int64_t, UpdateCheckInterval, d.UpdateCheckInterval)
SB_TW_GETTER(int64_t, UpdateRetryCheckInterval, d.UpdateRetryCheckInterval)
SB_TW_GETTER(int64_t, UpdateNotificationInterval, d.UpdateNotificationInterval)
SB_TW_GETTER(configuration::Account, CurrentAccount, d.Account)
SB_TW_GETTER(bool, HasTargetedAccount, !d.Account.GUID.empty())
SB_TW_GETTER(configuration::Region, CurrentRegion, (configuration::Region{d.RegionID, d.Region}))
SB_TW_GETTER(bool, HasTargetedRegion, !d.Region.empty())
SB_TW_GETTER(configuration::ResourceGroup, CurrentResourceGroup, d.ResourceGroup)
SB_TW_GETTER(bool, HasTargetedResourceGroup,
             !d.ResourceGroup.GUID.empty() && !d.ResourceGroup.Name.empty())
SB_TW_GETTER(bool, HasAPIEndpoint, !d.APIEndpoint.empty())
SB_TW_GETTER(bool, IsSSLDisabled, d.SSLDisabled)
SB_TW_GETTER(bool, CFEETargeted, d.CFEETargeted)
SB_TW_GETTER(TWConfigData, Data, d)
#undef SB_TW_GETTER

std::optional<configuration::PluginRepo> ReadWriter::PluginRepo(std::string_view name) const {
  // The return type is spelled out because the two return statements have different types. The
  // repository is copied, so it stays valid after a later UnsetPluginRepo; an unset list and a
  // list without a match both give nullopt.
  return store_.Read([&](const TWConfigData& d) -> std::optional<configuration::PluginRepo> {
    if (d.PluginRepos) {
      for (const auto& repo : *d.PluginRepos) {
        if (EqualFoldASCII(repo.Name, name)) return repo;
      }
    }
    return std::nullopt;
  });
}

IAMTokenInfo ReadWriter::TokenInfo() const { return NewIAMTokenInfo(IAMToken()); }

// Tests presence and does not decode either token. The Cloud Foundry store is asked only when the
// host token is empty, so a host login does not cause the other file to be loaded or created.
bool ReadWriter::IsLoggedIn() const { return !IAMToken().empty() || cf_->IsLoggedIn(); }

bool ReadWriter::IsLoggedInWithServiceID() const {
  // One copy serves both tests, so a token replaced in between cannot pass the first test and fail
  // the second.
  std::string token = IAMToken();
  return !token.empty() && NewIAMTokenInfo(token).SubjectType == "ServiceId";
}

std::string ReadWriter::IAMID() const { return TokenInfo().IAMID; }

std::string ReadWriter::IMSAccountID() const { return TokenInfo().Accounts.IMSAccountID; }

std::string ReadWriter::UserDisplayText() const {
  // Decoded once, so the email and the fallback subject come from the same token.
  IAMTokenInfo info = TokenInfo();
  return info.UserEmail.empty() ? info.Subject : info.UserEmail;
}

std::string ReadWriter::UserEmail() const {
  std::string email = TokenInfo().UserEmail;
  if (email.empty()) email = cf_->UserEmail();
  return email;
}

// The reference is to an object this ReadWriter owns and must not be used after the ReadWriter is
// gone. It allows writes even through a const ReadWriter.
configuration::CFConfig& ReadWriter::CFConfig() const { return *cf_; }

bool ReadWriter::HasTargetedCF() const { return cf_->HasAPIEndpoint(); }

// Combines the endpoint from the Cloud Foundry record with the flag from the host record. Without
// an endpoint this and HasTargetedPublicCF are both false, whatever the flag says.
bool ReadWriter::HasTargetedCFEE() const { return HasTargetedCF() && CFEETargeted(); }

bool ReadWriter::HasTargetedPublicCF() const { return HasTargetedCF() && !CFEETargeted(); }

template <typename F>
void ReadWriter::WriteWhole(F&& change) {
  Report(on_error_, store_.Update([&](TWConfigData& data) -> const DataInterface& {
    change(data);
    // Stamped after the change and before ToJSON, so the record and the rebuilt raw object carry
    // the same version.
    data.SDKVersion = std::string(kSDKVersion);
    data.raw = RawObject(nlohmann::json(data.ToJSON()));
    return data;
  }));
}

// Leaves SDKVersion alone, unlike WriteWhole: a file marked "0.1.0" keeps that mark after a token
// write.
void ReadWriter::WriteToken(const char* key, std::string TWConfigData::*field,
                            const std::string& token) {
  Report(on_error_, store_.Update([&](TWConfigData& data) -> const DataInterface& {
    data.*field = token;
    data.raw.object()[key] = token;
    return data.raw;
  }));
}

#define SB_TW_SETTER(name, type, field)                    \
  void ReadWriter::name(type value) {                      \
    WriteWhole([&](TWConfigData& d) { d.field = value; }); \
  }

// These setters touch the host record alone. The settings that both records share are written out
// as functions further down.
SB_TW_SETTER(SetAPIEndpoint, const std::string&, APIEndpoint)
SB_TW_SETTER(SetConsoleEndpoint, const std::string&, ConsoleEndpoint)
SB_TW_SETTER(SetCloudType, const std::string&, CloudType)
SB_TW_SETTER(SetCloudName, const std::string&, CloudName)
SB_TW_SETTER(SetIAMEndpoint, const std::string&, IAMEndpoint)
SB_TW_SETTER(SetAccount, const configuration::Account&, Account)
SB_TW_SETTER(SetResourceGroup, const configuration::ResourceGroup&, ResourceGroup)
SB_TW_SETTER(SetCFEETargeted, bool, CFEETargeted)
SB_TW_SETTER(SetCFEEEnvID, const std::string&, CFEEEnvID)
SB_TW_SETTER(SetHTTPTimeout, int64_t, HTTPTimeout)
SB_TW_SETTER(SetCLIInfoEndpoint, const std::string&, CLIInfoEndpoint)
SB_TW_SETTER(SetCheckCLIVersionDisabled, bool, CheckCLIVersionDisabled)
SB_TW_SETTER(SetUsageStatsDisabled, bool, UsageStatsDisabled)
SB_TW_SETTER(SetUpdateCheckInterval, int64_t, UpdateCheckInterval)
SB_TW_SETTER(SetUpdateRetryCheckInterval, int64_t, UpdateRetryCheckInterval)
SB_TW_SETTER(SetUpdateNotificationInterval, int64_t, UpdateNotificationInterval)
#undef SB_TW_SETTER

void ReadWriter::SetRegion(const std::string& id, const std::string& name) {
  // Both fields change in one write, so the file does not pair the id of one region with the name
  // of another.
  WriteWhole([&](TWConfigData& d) {
    d.RegionID = id;
    d.Region = name;
  });
}

void ReadWriter::SetPluginRepo(const configuration::PluginRepo& repo) {
  WriteWhole([&](TWConfigData& d) {
    // An unset list is saved as null and differs from an empty one, so it has to be created before
    // the first append.
    if (!d.PluginRepos) d.PluginRepos.emplace();
    // Names are not compared with those in the list. After adding "Main" and then "MAIN" both are
    // kept, and PluginRepo finds the first.
    d.PluginRepos->push_back(repo);
  });
}

void ReadWriter::UnsetPluginRepo(std::string_view name) {
  WriteWhole([&](TWConfigData& d) {
    if (!d.PluginRepos) return;
    for (auto it = d.PluginRepos->begin(); it != d.PluginRepos->end(); ++it) {
      if (EqualFoldASCII(it->Name, name)) {
        // Erasing invalidates the iterator, so the loop must end here. The return leaves the
        // callback alone: the record is saved whether or not a name matched. Removing the last
        // repository leaves an empty list, not an unset one.
        d.PluginRepos->erase(it);
        return;
      }
    }
  });
}

void ReadWriter::SetSSLDisabled(bool disabled) {
  WriteWhole([&](TWConfigData& d) { d.SSLDisabled = disabled; });
  // A second, separate save. It is tried even if the host write failed, and each failure is
  // reported on its own, so one call can reach the handler twice.
  cf_->SetSSLDisabled(disabled);
}

void ReadWriter::SetColorEnabled(const std::string& enabled) {
  WriteWhole([&](TWConfigData& d) { d.ColorEnabled = enabled; });
  cf_->SetColorEnabled(enabled);
}

void ReadWriter::SetLocale(const std::string& locale) {
  WriteWhole([&](TWConfigData& d) { d.Locale = locale; });
  cf_->SetLocale(locale);
}

void ReadWriter::SetTrace(const std::string& trace) {
  WriteWhole([&](TWConfigData& d) { d.Trace = trace; });
  cf_->SetTrace(trace);
}

void ReadWriter::SetIAMToken(const std::string& token) {
  WriteToken("IAMToken", &TWConfigData::IAMToken, token);
}

void ReadWriter::SetIAMRefreshToken(const std::string& token) {
  WriteToken("IAMRefreshToken", &TWConfigData::IAMRefreshToken, token);
}

// Region and endpoints survive a logout; UnsetAPI is what clears those.
void ReadWriter::ClearSession() {
  WriteWhole([](TWConfigData& d) {
    d.IAMToken.clear();
    d.IAMRefreshToken.clear();
    d.Account = {};
    d.ResourceGroup = {};
  });
  cf_->ClearSession();
}

void ReadWriter::UnsetAPI() {
  WriteWhole([](TWConfigData& d) {
    d.APIEndpoint.clear();
    d.Region.clear();
    d.RegionID.clear();
    d.ConsoleEndpoint.clear();
    d.IAMEndpoint.clear();
    d.CloudName.clear();
    d.CloudType.clear();
    // If the flag stayed set, the next Cloud Foundry endpoint would be taken for a CFEE target by
    // HasTargetedCFEE.
    d.CFEETargeted = false;
    d.CFEEEnvID.clear();
  });
  cf_->UnsetAPI();
}

// The paths are worked out once, here. A later change of the environment does not move an existing
// configuration.
std::shared_ptr<ReadWriter> NewCoreConfig(ErrorHandler on_error) {
  return NewCoreConfigFromPath(CFConfigFilePath(), ConfigFilePath(), std::move(on_error));
}

// Both paths are plain strings, so swapping them would compile; the Cloud Foundry path comes
// first.
std::shared_ptr<ReadWriter> NewCoreConfigFromPath(const std::string& cf_config_path,
                                                  const std::string& tw_config_path,
                                                  ErrorHandler on_error) {
  return NewCoreConfigFromPersistor(std::make_unique<DiskPersistor>(cf_config_path),
                                    std::make_unique<DiskPersistor>(tw_config_path),
                                    std::move(on_error));
}

// Takes ownership of both persistors. The Cloud Foundry one must not be null, because the CFConfig
// constructor already asks it whether the file exists.
std::shared_ptr<ReadWriter> NewCoreConfigFromPersistor(std::unique_ptr<Persistor> cf_persistor,
                                                       std::unique_ptr<Persistor> tw_persistor,
                                                       ErrorHandler on_error) {
  return std::make_shared<ReadWriter>(std::move(cf_persistor), std::move(tw_persistor),
                                      std::move(on_error));
}

}  // namespace stowbay::kit::configuration
