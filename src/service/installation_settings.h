#pragma once

// The host names and addresses of one installation of the registry service:
// regional registry hosts, the primary registry domain, the staging markers
// and addresses, and where the region list document lives. The built-in
// values describe the platform's own installation; an operator of a private
// installation overrides any of them with the file "installation.json" in
// the plugin directory.

#include <string>
#include <string_view>
#include <vector>

#include "base/expected.h"
#include "records/types.h"

namespace stowbay::service {

// The name of the installation settings file in the plugin directory.
inline constexpr std::string_view kInstallationFileName = "installation.json";

// One registry the `api` command can be pointed at by a short name.
struct APITarget {
  // Arguments that select it exactly, for example "dev".
  std::vector<std::string> names;
  // An argument containing this text selects it too.
  std::string distinctive_part;
  // Its host; the endpoint is "https://" + host + "/api".
  std::string host;
};

// The two registry hosts of one staging environment.
struct StagingEnvironment {
  std::string legacy_host;
  std::string current_host;
};

struct InstallationSettings {
  // Domain of the current-generation registry hosts.
  std::string primary_registry_domain;
  // Address of the region list document.
  std::string region_list_url;
  // Host-name fragments of the host's API endpoint that mark a staging
  // installation.
  std::vector<std::string> staging_markers;
  // Registry API endpoint used on staging when none is configured.
  std::string staging_registry_endpoint;
  // The registries of the `api` command, in matching order.
  std::vector<APITarget> api_targets;
  std::vector<StagingEnvironment> staging_environments;
  // The region list used when the document cannot be fetched; its
  // "us-south" entry is also the default region record.
  records::RegistryVEXRegionsList fallback_regions;
  // The hidden Tokyo region added while SB_HIDDEN is set.
  records::RegistryVEXRegionDesc added_tokyo_region;
  // Address of the terms and conditions of the pricing plans, shown before a
  // plan upgrade.
  std::string pricing_plan_terms_url;
  // The maker's repositories in the registry's global namespace: a scope
  // that is one of them names a repository, not a namespace.
  std::vector<std::string> public_repositories;
};

// Return the built-in settings.
InstallationSettings DefaultInstallationSettings();

// Return the defaults with the members present in the JSON object `text`
// replaced. Keys: "primaryRegistryDomain", "regionListURL", "stagingMarkers",
// "stagingRegistryEndpoint", "apiTargets" (objects with "names",
// "distinctivePart", "host"), "stagingEnvironments" (objects with
// "legacyHost", "currentHost"), "fallbackRegions" and "addedTokyoRegion"
// (region descriptions as in the region list document), "pricingPlanTermsURL", "publicRepositories".
base::Expected<InstallationSettings> ParseInstallationSettings(std::string_view text);

// Return the settings of the installation whose plugin directory is
// `plugin_directory`: the file there when it exists, else the defaults. The
// file is read once per process; a damaged file is reported in the trace
// and the defaults apply.
const InstallationSettings& Installation(const std::string& plugin_directory);

}  // namespace stowbay::service
