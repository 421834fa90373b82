/*
 * Supplies the host names, region lists and related settings of an installation: built-in
 * defaults, overlaid by an optional JSON file in the plugin directory. `Installation` is the entry
 * point; it loads the settings once per directory and hands out a reference to the kept copy.
 * `ParseInstallationSettings` starts from the defaults and replaces just the keys the file holds.
 * An unreadable or malformed file is traced and the defaults stay in force, so callers have no
 * error to handle.
 */
#include "service/installation_settings.h"

#include <map>
#include <memory>
#include <mutex>

#include "kit/trace/printer.h"
#include "platform/files.h"
#include "records/json.h"

namespace stowbay::service {
namespace {

using records::Json;
using records::RegistryVEXRegionDesc;

RegistryVEXRegionDesc Region(std::string name, std::vector<std::string> hosts, std::vector<std::string> aliases,
                             std::string domain, bool hidden = false) {
  RegistryVEXRegionDesc region;
  region.Name = std::move(name);
  region.URLS = std::move(hosts);
  region.Aliases = std::move(aliases);
  region.Domain = std::move(domain);
  region.Hidden = hidden;
  return region;
}

// One element that is not a text fails the whole list, while an empty array is accepted and gives
// an empty list. `key` serves only to name the setting in the error.
base::Expected<std::vector<std::string>> ReadTexts(const Json& value, std::string_view key) {
  if (!value.is_array()) return base::MakeError("\"" + std::string(key) + "\" must be a list of texts");
  std::vector<std::string> texts;
  for (const Json& element : value) {
    if (!element.is_string()) return base::MakeError("\"" + std::string(key) + "\" must be a list of texts");
    texts.push_back(element.get<std::string>());
  }
  return texts;
}

base::Expected<std::string> ReadText(const Json& object, std::string_view key) {
  auto it = object.find(std::string(key));
  // A missing key reads as an empty text, but a key that is present with another type, null
  // included, is an error.
  if (it == object.end()) return std::string();
  if (!it->is_string()) return base::MakeError("\"" + std::string(key) + "\" must be a text");
  return it->get<std::string>();
}

}  // namespace

InstallationSettings DefaultInstallationSettings() {
  const std::string domain = "stowbay.orvane.example";
  InstallationSettings settings;
  settings.primary_registry_domain = domain;
  settings.region_list_url = "https://registry.orvane.example/static/vexregions/regions.json";
  settings.staging_markers = {"test.cloud.orvane.example", "stage.cloud.orvane.example"};
  settings.staging_registry_endpoint = "https://stage.stowbay.test.orvane.example/api";
  // Each row gives the accepted names, the distinctive part and the host, in the order
  // `ParseInstallationSettings` reads them.
  settings.api_targets = {
      {{"dev"}, "registry.dev.", "registry.dev.test.orvane.example"},
      {{"vexdev", "devvex"}, "dev.stowbay.", "dev.stowbay.test.orvane.example"},
      {{"prestage"}, "registry.prestage.", "registry.prestage.test.orvane.example"},
      {{"vexpre", "prevex"}, "prestage.stowbay.", "prestage.stowbay.test.orvane.example"},
      {{"stage"}, "registry.stage.", "registry.stage.test.orvane.example"},
      {{"vexstg", "stgvex"}, "stage.stowbay.", "stage.stowbay.test.orvane.example"},
  };
  // Pairs of legacy host and current host, in that order. The same hosts appear in `api_targets`,
  // so a change to one belongs in both.
  settings.staging_environments = {
      {"registry.dev.test.orvane.example", "dev.stowbay.test.orvane.example"},
      {"registry.prestage.test.orvane.example", "prestage.stowbay.test.orvane.example"},
      {"registry.stage.test.orvane.example", "stage.stowbay.test.orvane.example"},
  };
  // The file's "fallbackRegions" replaces this list as a whole.
  settings.fallback_regions = {
      Region("us-south", {"registry.ng.orvane.example", "us.stowbay.orvane.example"}, {"ng", "dallas", "usa"},
             domain),
      Region("uk-south", {"registry.eu-gb.orvane.example", "uk.stowbay.orvane.example"}, {"eu-gb", "london", "uk"},
             domain),
      Region("eu-central", {"registry.eu-de.orvane.example", "de.stowbay.orvane.example"},
             {"eu-de", "frankfurt", "germany"}, domain),
      Region("ap-south", {"registry.au-syd.orvane.example", "au.stowbay.orvane.example"},
             {"au-syd", "sydney", "australia"}, domain),
      Region("international", {"registry.orvane.example", domain}, {"global"}, domain),
      Region("ap-north", {"jp.stowbay.orvane.example"}, {"jp-tok", "japan", "tokyo"}, domain),
  };
  // The same region as the last fallback entry, but hidden.
  settings.added_tokyo_region =
      Region("ap-north", {"jp.stowbay.orvane.example"}, {"jp-tok", "japan", "tokyo"}, domain, /*hidden=*/true);
  settings.pricing_plan_terms_url = "https://cloud.orvane.example/docs/stowbay?topic=stowbay-pricing-plans";
  settings.public_repositories = {"orvane-base",  "orvane-java",  "orvane-node",  "orvane-python",
                                  "orvane-nginx", "orvane-redis", "orvane-mysql", "orvane-mq"};
  return settings;
}

base::Expected<InstallationSettings> ParseInstallationSettings(std::string_view text) {
  Json document = SB_TRY(records::ParseJson(text));
  if (!document.is_object()) return base::MakeError("the installation settings must be a JSON object");
  // Starting from the defaults lets a file name only what differs. An error further down returns
  // without these settings, so a file is applied completely or not at all.
  InstallationSettings settings = DefaultInstallationSettings();
  auto replace_text = [&](std::string_view key, std::string& member) -> base::Expected<void> {
    // This test comes first because `ReadText` gives an empty text for a missing key, which would
    // wipe the default. A key set to "" does replace it.
    if (!document.contains(std::string(key))) return {};
    member = SB_TRY(ReadText(document, key));
    return {};
  };
  SB_TRY(replace_text("primaryRegistryDomain", settings.primary_registry_domain));
  SB_TRY(replace_text("regionListURL", settings.region_list_url));
  SB_TRY(replace_text("stagingRegistryEndpoint", settings.staging_registry_endpoint));
  SB_TRY(replace_text("pricingPlanTermsURL", settings.pricing_plan_terms_url));
  if (document.contains("publicRepositories")) {
    // Lists are replaced, not merged: `[]` leaves no public repositories, and one entry leaves
    // just that one.
    settings.public_repositories = SB_TRY(ReadTexts(document["publicRepositories"], "publicRepositories"));
  }
  if (document.contains("stagingMarkers")) {
    settings.staging_markers = SB_TRY(ReadTexts(document["stagingMarkers"], "stagingMarkers"));
  }
  if (document.contains("apiTargets")) {
    const Json& list = document["apiTargets"];
    if (!list.is_array()) return base::MakeError("\"apiTargets\" must be a list");
    // The built-in targets go as soon as the key holds a list. If a later entry is wrong, the
    // cleared list is dropped along with the other local settings.
    settings.api_targets.clear();
    for (const Json& entry : list) {
      if (!entry.is_object()) return base::MakeError("\"apiTargets\" must be a list of objects");
      APITarget target;
      // A target without "names" keeps an empty list; without this test, the missing value would
      // be read as one of the wrong type.
      if (entry.contains("names")) target.names = SB_TRY(ReadTexts(entry["names"], "names"));
      target.distinctive_part = SB_TRY(ReadText(entry, "distinctivePart"));
      target.host = SB_TRY(ReadText(entry, "host"));
      settings.api_targets.push_back(std::move(target));
    }
  }
  if (document.contains("stagingEnvironments")) {
    const Json& list = document["stagingEnvironments"];
    if (!list.is_array()) return base::MakeError("\"stagingEnvironments\" must be a list");
    settings.staging_environments.clear();
    for (const Json& entry : list) {
      if (!entry.is_object()) return base::MakeError("\"stagingEnvironments\" must be a list of objects");
      // Either host may be missing and is then stored as an empty text; only a value that is not a
      // text is an error.
      settings.staging_environments.push_back(
          {SB_TRY(ReadText(entry, "legacyHost")), SB_TRY(ReadText(entry, "currentHost"))});
    }
  }
  if (document.contains("fallbackRegions")) {
    settings.fallback_regions = SB_TRY(records::Decode<records::RegistryVEXRegionsList>(document["fallbackRegions"]));
  }
  if (document.contains("addedTokyoRegion")) {
    settings.added_tokyo_region = SB_TRY(records::Decode<RegistryVEXRegionDesc>(document["addedTokyoRegion"]));
    // Set after decoding, so the file can change this region's names and hosts but cannot make it
    // visible.
    settings.added_tokyo_region.Hidden = true;
  }
  return settings;
}

// A few host names and lists; anything larger is not an installation file.
constexpr uint64_t kInstallationFileMaxSize = 1024 * 1024;

// The returned reference stays valid for later calls, because entries are never removed or
// replaced once they have been handed out.
const InstallationSettings& Installation(const std::string& plugin_directory) {
  static std::mutex mutex;
  static std::map<std::string, std::unique_ptr<InstallationSettings>> loaded;
  // Held while the file is read too, so two threads asking for the same directory load it once and
  // neither sees half-loaded settings.
  std::lock_guard<std::mutex> lock(mutex);
  auto& slot = loaded[plugin_directory];
  // A filled slot is final: edits to the file show only after the process restarts.
  if (slot) return *slot;
  // The defaults go into the slot before the file is tried, so each early return below has
  // settings to give. A failed load is remembered in the same way and not tried again.
  slot = std::make_unique<InstallationSettings>(DefaultInstallationSettings());
  // With no directory there is no file to look for.
  if (plugin_directory.empty()) return *slot;
  const std::string path = platform::JoinPath(plugin_directory, kInstallationFileName);
  // The file is optional, so its absence is not traced.
  if (!platform::PathExists(path)) return *slot;
  auto text = platform::ReadFile(path, nullptr, kInstallationFileMaxSize);
  if (!text) {
    kit::trace::Logger().Printf("Unable to read the installation settings %s: %s", path, text.error().message);
    return *slot;
  }
  auto parsed = ParseInstallationSettings(*text);
  // Only a complete parse is moved into the slot; after an error it still holds the defaults.
  if (!parsed) {
    kit::trace::Logger().Printf("Ignoring the installation settings %s: %s", path, parsed.error().message);
    return *slot;
  }
  *slot = std::move(*parsed);
  return *slot;
}

}  // namespace stowbay::service
