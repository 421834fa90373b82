/*
 * Gives a plugin one object through which to read the host's settings, its own settings and its
 * environment. NewPluginContext opens both configurations and hands them to PluginContext, whose
 * methods mostly forward to the core configuration; CF() returns a companion that reads the Cloud
 * Foundry part of the same core. For colour and trace a non-empty environment variable wins over
 * the stored value. Refreshing tokens needs the optional refresher, and without it those calls
 * return an error. The version comparison decides where the API endpoint is read from.
 */
#include "kit/plugin/plugin_context.h"

#include <charconv>
#include <vector>

#include "kit/configuration/config_dir.h"

namespace stowbay::kit::plugin {
namespace {

// A part that is not a decimal integer (optional sign, digits) counts as 0.
int64_t VersionPart(std::string_view part) {
  // from_chars accepts a leading "-" but not a "+", so the plus sign is taken off by hand.
  std::string_view digits = part;
  if (!digits.empty() && digits[0] == '+') digits.remove_prefix(1);
  int64_t value = 0;
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // The whole part has to be consumed: "1-rc" stops at the "-" and counts as 0, not 1. A number
  // too large for int64_t sets `error` and counts as 0 as well.
  if (digits.empty() || error != std::errc() || end != digits.data() + digits.size()) return 0;
  return value;
}

// The parts are views into `text`, which must outlive them. Empty parts are kept: "1..2" gives
// "1", "" and "2", and an empty text gives one empty part.
std::vector<std::string_view> SplitDots(std::string_view text) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (;;) {
    size_t dot = text.find('.', start);
    if (dot == std::string_view::npos) {
      parts.push_back(text.substr(start));
      return parts;
    }
    parts.push_back(text.substr(start, dot - start));
    start = dot + 1;
  }
}

base::Error NoRefresher() { return base::MakeError("token refresh is not available"); }

}  // namespace

// Compares part by part as numbers and returns 1, -1 or 0 at the first difference. "0.10.0" is
// above "0.9.0" because 10 > 9, where comparing text would say the opposite.
int compareVersion(std::string_view a, std::string_view b) {
  auto parts_a = SplitDots(a);
  auto parts_b = SplitDots(b);
  size_t count = std::max(parts_a.size(), parts_b.size());
  for (size_t i = 0; i < count; ++i) {
    // A missing part counts as 0, so "1.2" equals "1.2.0". A suffix lowers a version: in
    // "0.1.1-rc" the last part reads as 0, which puts it below "0.1.1".
    int64_t x = i < parts_a.size() ? VersionPart(parts_a[i]) : 0;
    int64_t y = i < parts_b.size() ? VersionPart(parts_b[i]) : 0;
    if (x > y) return 1;
    if (x < y) return -1;
  }
  return 0;
}

// ---- CFContext ----

std::string CFContext::APIEndpoint() const { return core_->CFConfig().APIEndpoint(); }
// These getters keep no copy; each asks the core for its Cloud Foundry record again on every call.
std::string CFContext::APIVersion() const { return core_->CFConfig().APIVersion(); }
configuration::OrganizationFields CFContext::CurrentOrganization() const {
  return core_->CFConfig().CurrentOrganization();
}
configuration::SpaceFields CFContext::CurrentSpace() const {
  return core_->CFConfig().CurrentSpace();
}
std::string CFContext::DopplerEndpoint() const { return core_->CFConfig().DopplerEndpoint(); }
bool CFContext::HasAPIEndpoint() const { return core_->CFConfig().HasAPIEndpoint(); }
bool CFContext::HasTargetedOrganization() const {
  return core_->CFConfig().HasTargetedOrganization();
}
bool CFContext::HasTargetedSpace() const { return core_->CFConfig().HasTargetedSpace(); }
bool CFContext::IsLoggedIn() const { return core_->CFConfig().IsLoggedIn(); }
base::Expected<std::string> CFContext::RefreshUAAToken() {
  // The refresher is optional, so its absence is reported to the caller as an error before the
  // pointer is used.
  if (!refresher_) return NoRefresher();
  // The refresher is given the whole core configuration, not just its Cloud Foundry record.
  return refresher_->RefreshUAAToken(*core_);
}
std::string CFContext::UAAEndpoint() const { return core_->CFConfig().UAAEndpoint(); }
std::string CFContext::UAARefreshToken() const { return core_->CFConfig().UAARefreshToken(); }
std::string CFContext::UAAToken() const { return core_->CFConfig().UAAToken(); }
std::string CFContext::UserEmail() const { return core_->CFConfig().UserEmail(); }
std::string CFContext::UserGUID() const { return core_->CFConfig().UserGUID(); }
std::string CFContext::Username() const { return core_->CFConfig().Username(); }

// ---- PluginContext ----

PluginContext::PluginContext(std::shared_ptr<configuration::ReadWriter> core,
                             std::shared_ptr<plugin::PluginConfig> plugin_config,
                             std::string plugin_directory,
                             std::shared_ptr<TokenRefresher> token_refresher)
    : core_(std::move(core)),
      plugin_config_(std::move(plugin_config)),
      plugin_directory_(std::move(plugin_directory)),
      token_refresher_(std::move(token_refresher)) {}

std::string PluginContext::APIEndpoint() const {
  // Kits before 0.1.1 kept the endpoint only in the Cloud Foundry record.
  if (compareVersion(core_->SDKVersion(), "0.1.1") >= 0) return core_->APIEndpoint();
  // An empty SDK version also ends up here: against "0.1.1" its single part reads as 0 and ties,
  // then the missing second part gives 0 < 1 and the result is -1.
  return core_->CFConfig().APIEndpoint();
}

// Passes the core by reference and the refresher as a plain pointer, so the result shares no
// ownership and should not be used after this context is gone.
CFContext PluginContext::CF() const { return CFContext(*core_, token_refresher_.get()); }
std::string PluginContext::CFEEEnvID() const { return core_->CFEEEnvID(); }
// Comes from the environment alone; there is no stored value to fall back on, and the same holds
// for CommandNamespace.
std::string PluginContext::CLIName() const {
  return configuration::LookupEnv(configuration::kEnvCLIName);
}
std::string PluginContext::CloudName() const { return core_->CloudName(); }
std::string PluginContext::CloudType() const { return core_->CloudType(); }
std::string PluginContext::ColorEnabled() const {
  std::string color = configuration::LookupEnv(configuration::kEnvColor);
  // An empty variable cannot be told from one that is not set, so both give the stored setting.
  return color.empty() ? core_->ColorEnabled() : color;
}
std::string PluginContext::CommandNamespace() const {
  return configuration::LookupEnv(configuration::kEnvPluginNamespace);
}
std::string PluginContext::ConsoleEndpoint() const { return core_->ConsoleEndpoint(); }
configuration::Account PluginContext::CurrentAccount() const { return core_->CurrentAccount(); }
configuration::Region PluginContext::CurrentRegion() const { return core_->CurrentRegion(); }
configuration::ResourceGroup PluginContext::CurrentResourceGroup() const {
  return core_->CurrentResourceGroup();
}
int64_t PluginContext::HTTPTimeout() const { return core_->HTTPTimeout(); }
// Asks this class's own APIEndpoint, not the core, so that an endpoint found only in the Cloud
// Foundry record counts too.
bool PluginContext::HasAPIEndpoint() const { return !APIEndpoint().empty(); }
bool PluginContext::HasTargetedAccount() const { return core_->HasTargetedAccount(); }
bool PluginContext::HasTargetedCF() const { return core_->HasTargetedCF(); }
bool PluginContext::HasTargetedCFEE() const { return core_->HasTargetedCFEE(); }
bool PluginContext::HasTargetedPublicCF() const { return core_->HasTargetedPublicCF(); }
bool PluginContext::HasTargetedRegion() const { return core_->HasTargetedRegion(); }
bool PluginContext::HasTargetedResourceGroup() const { return core_->HasTargetedResourceGroup(); }
std::string PluginContext::IAMEndpoint() const { return core_->IAMEndpoint(); }
std::string PluginContext::IAMRefreshToken() const { return core_->IAMRefreshToken(); }
std::string PluginContext::IAMToken() const { return core_->IAMToken(); }
std::string PluginContext::IMSAccountID() const { return core_->IMSAccountID(); }
bool PluginContext::IsLoggedIn() const { return core_->IsLoggedIn(); }
bool PluginContext::IsLoggedInWithServiceID() const { return core_->IsLoggedInWithServiceID(); }
bool PluginContext::IsSSLDisabled() const { return core_->IsSSLDisabled(); }
std::string PluginContext::Locale() const { return core_->Locale(); }
// The type needs its namespace here because inside the class the plain name means this method. The
// reference allows changes even through a const context, and it requires that a configuration was
// given to the constructor.
plugin::PluginConfig& PluginContext::PluginConfig() const { return *plugin_config_; }
std::string PluginContext::PluginDirectory() const { return plugin_directory_; }

base::Expected<std::string> PluginContext::RefreshIAMToken() {
  // The same rule as for the UAA token: no refresher gives an error, not a crash.
  if (!token_refresher_) return NoRefresher();
  return token_refresher_->RefreshIAMToken(*core_);
}

std::string PluginContext::Trace() const {
  std::string trace = configuration::LookupEnv(configuration::kEnvTrace);
  // Follows ColorEnabled: the stored setting is read only when the variable is empty.
  return trace.empty() ? core_->Trace() : trace;
}
std::string PluginContext::UserEmail() const { return core_->UserEmail(); }
// The core stores the opposite, whether the check is disabled, so the answer is turned round.
bool PluginContext::VersionCheckEnabled() const { return !core_->CheckCLIVersionDisabled(); }

std::unique_ptr<PluginContext> NewPluginContext(std::string_view plugin_name,
                                                PluginContextOptions options) {
  // Kept in a local because it is needed twice: to locate the settings file and as the directory
  // the context reports.
  std::string plugin_dir = configuration::PluginDir(plugin_name);
  // `options` was taken by value, so its handlers can be moved out. Errors in the plugin's file
  // and in the core configuration go to separate handlers.
  auto plugin_config = NewPluginConfig(plugin_dir, std::move(options.on_plugin_config_error));
  auto core = configuration::NewCoreConfig(std::move(options.on_config_error));
  // `plugin_dir` is moved only here, after NewPluginConfig has read it; moving it earlier would
  // leave that call without a usable path.
  return std::make_unique<PluginContext>(std::move(core), std::move(plugin_config),
                                         std::move(plugin_dir), std::move(options.token_refresher));
}

}  // namespace stowbay::kit::plugin
