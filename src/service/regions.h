#pragma once

// Which region the plugin works in, which registry host it addresses and
// the base addresses of the registry and scan APIs. The region list comes
// from the region list document, cached in the plugin settings and fetched
// again when the cache is older than one day.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/expected.h"
#include "records/types.h"

namespace stowbay::kit::plugin {
class PluginConfig;
class PluginContext;
}  // namespace stowbay::kit::plugin

namespace stowbay::service {

using kit::plugin::PluginConfig;
using kit::plugin::PluginContext;
using records::RegistryVEXRegionDesc;
using records::RegistryVEXRegionsList;

// Plugin settings keys; an environment variable of exactly the key's name
// overrides each.
inline constexpr std::string_view kRegistryEndpointKey = "registry-endpoint";
inline constexpr std::string_view kRegistryAPIVersionKey = "registry-api-version";
inline constexpr std::string_view kRegionOverrideKey = "registry-config-region";
inline constexpr std::string_view kHostRegionKey = "registry-config-orvanecloud-region";
inline constexpr std::string_view kRegionsListKey = "registry-config-vex-regions-list";
inline constexpr std::string_view kRegionsCheckedKey = "latest-regions-checked";

// Age in seconds after which the cached region list is fetched again.
inline constexpr long long kRegionListMaxAge = 86400;
inline constexpr std::string_view kDefaultRegion = "us-south";
inline constexpr std::string_view kInternational = "international";

// Return the environment variable named `key` when not empty, else the
// stored value of `key` as text, else `fallback`.
std::string GetConfigWithDefault(std::string_view key, std::string_view fallback, const PluginConfig& config);

// Store `value` under `key` and set the environment variable of that name,
// so that later reads in this process see it. A failed store is ignored.
void SetConfig(std::string_view key, const std::string& value, PluginConfig& config);

// Whether the host's API endpoint is one of a staging installation.
bool IsStage(const PluginContext& context);

// Return the region override when set (as stored), else the name of the
// region record of the host's target region.
std::string GetCurrentRegion(PluginContext& context);

// The outcome of a region lookup: the record found or the fall-back record,
// and why the fall-back was used.
struct RegionLookup {
  RegistryVEXRegionDesc region;
  std::optional<base::Error> error;
};

// Return the record of the override when set, else of the host's region,
// after refreshing the region list.
RegionLookup GetCurrentRegionObject(PluginContext& context);

// Whether the current region (with "international" read as "global")
// contains "global".
bool IsGlobal(PluginContext& context);

std::string GetRegionOverride(const PluginContext& context);
void SetRegionOverride(PluginContext& context, const std::string& name);
// Whether the region override is "international".
bool UserSetInternational(const PluginContext& context);
// Whether the host's target region is set and differs from the one last
// remembered.
bool TwTargetChanged(const PluginContext& context);

// Fetch the region list document when the cached list is missing or older
// than `kRegionListMaxAge`, and cache it with the current time.
void RefreshRegions(PluginContext& context);

// Return the cached region list; an unreadable cache is an error.
base::Expected<RegistryVEXRegionsList> GetRegionList(const PluginContext& context);

// Return the region list at `address` as JSON text, or the fall-back list
// when it cannot be fetched or read or is larger than a few megabytes.
std::string GetRegionListFromServer(const PluginContext& context, const std::string& address);

// Find the region named, or aliased, exactly `name` in the cached list.
RegionLookup LookupRegion(const PluginContext& context, std::string_view name);

// Return `list` without the regions whose name is not plain printable text
// (printable ASCII, no spaces) and without such hosts, aliases and domains:
// they would end up in request headers and on the user's terminal.
RegistryVEXRegionsList KeepPlainRegions(RegistryVEXRegionsList list);

// Return `list` with the hidden Tokyo region `tokyo` appended when SB_HIDDEN
// is set and the list has no "ap-north".
RegistryVEXRegionsList addTokyoIfNeeded(RegistryVEXRegionsList list, const RegistryVEXRegionDesc& tokyo);

// Return the registry host of `region` to address: the first host ending in
// SB_DNS_OVERRIDE when set and one does, else the first ending in its
// domain, else the first; empty for a region without hosts.
std::string GetRightURLFromRegion(const RegistryVEXRegionDesc& region);

// The registry API endpoint, "https://<host>/api" or the staging setting.
std::string GetBouncerEndpoint(PluginContext& context);
// The registry API base address: the endpoint and the API version.
std::string GetBouncerAPIBaseURL(PluginContext& context);
// The scan API base address.
std::string GetVAAPIBaseURL(PluginContext& context);
// Return the scan API base address for the registry `endpoint`, API
// `version` and `primary_registry_domain`.
std::string VAAPIBaseURLFor(std::string_view endpoint, std::string_view version,
                            std::string_view primary_registry_domain);
// The registry host to show and to log in to.
std::string GetRegistryDNS(PluginContext& context);
// Every registry host of the current region.
std::vector<std::string> GetAllRegistryDNS(PluginContext& context);

// Whether a cache checked at the RFC 3339 time `checked` is still fresh at
// `now`; none when `checked` does not parse. Writes the refresh trace line
// when it is stale.
std::optional<bool> RegionCacheIsFresh(std::string_view checked, std::chrono::system_clock::time_point now);

// Parse an RFC 3339 time ("2026-12-15T04:16:24Z", "...+01:00", with optional
// fractional seconds).
std::optional<std::chrono::system_clock::time_point> ParseRFC3339(std::string_view text);

// The region name as the user sees it: "global" for "international".
std::string DisplayRegionName(std::string_view name);

}  // namespace stowbay::service
