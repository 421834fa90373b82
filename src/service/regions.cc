/*
 * Resolves the region the plugin works in to a registry host and builds the registry and scan API
 * addresses from it. RefreshRegions caches the region list as JSON text in the plugin settings and
 * the environment; LookupRegion reads that text back through GetRegionList and finds a record by
 * name or alias. The address functions then pick one host of the record with
 * GetRightURLFromRegion, or take a configured endpoint when IsStage holds. LookupRegion fetches
 * nothing itself, so its answer depends on the list that an earlier RefreshRegions left in the
 * cache.
 */
#include "service/regions.h"

#include <algorithm>
#include <map>

#include "base/civil_date.h"
#include "kit/plugin/plugin_config.h"
#include "kit/plugin/plugin_context.h"
#include "kit/rest/client.h"
#include "kit/rest/curl_transport.h"
#include "kit/rest/trace_logging_transport.h"
#include "kit/trace/printer.h"
#include "platform/environment.h"
#include "records/json.h"
#include "service/installation_settings.h"

namespace stowbay::service {
namespace {

// The region list document is small; a server that keeps it from arriving
// must not hold every command forever.
constexpr std::chrono::seconds kRegionListTimeLimit{60};

// The document lists a few dozen regions in some kilobytes; a larger answer
// is not a region list and must not reach the plugin settings.
constexpr size_t kRegionListMaxSize = 4 * 1024 * 1024;

// Names and hosts travel in request headers and are shown to the user: only
// printable ASCII without spaces is plain enough for both.
bool IsPlainText(std::string_view text) {
  if (text.empty()) return false;
  for (unsigned char c : text) {
    // Bytes 0x21 to 0x7E pass. A UTF-8 letter such as é consists of bytes from 0x80 up, so a name
    // holding one is refused whole.
    if (c <= 0x20 || c >= 0x7F) return false;
  }
  return true;
}

// An absent list stays absent, and one that loses all its values becomes empty;
// GetRightURLFromRegion treats both as having no host.
void KeepPlain(std::optional<std::vector<std::string>>& values) {
  if (!values) return;
  std::erase_if(*values, [](const std::string& value) { return !IsPlainText(value); });
}

const InstallationSettings& Settings(const PluginContext& context) {
  return Installation(context.PluginDirectory());
}

std::string Key(std::string_view key) { return std::string(key); }

bool EndsWith(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// Needs no cached list, so LookupRegion can use it when the cache is unreadable. If the fall-back
// regions have no us-south, the record built here has a name and a domain but no hosts, and
// GetRightURLFromRegion returns an empty string for it.
RegistryVEXRegionDesc DefaultRegionRecord(const InstallationSettings& settings) {
  for (const RegistryVEXRegionDesc& region : settings.fallback_regions) {
    if (region.Name == kDefaultRegion) return region;
  }
  RegistryVEXRegionDesc region;
  region.Name = std::string(kDefaultRegion);
  region.Domain = settings.primary_registry_domain;
  return region;
}

// Reads exactly `count` decimal digits starting at `pos`; signs and spaces fail. For "08" the
// value goes 0, then 0 * 10 + 8 = 8. `out` is written only on success, and callers ask for at most
// four digits, so the int cannot overflow.
bool ParseDigits(std::string_view text, size_t pos, size_t count, int& out) {
  if (pos + count > text.size()) return false;
  int value = 0;
  for (size_t i = pos; i < pos + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    value = value * 10 + (text[i] - '0');
  }
  out = value;
  return true;
}

std::string StagingHost(PluginContext& context) {
  std::string host = GetBouncerEndpoint(context);
  if (host.rfind("https://", 0) == 0) host.erase(0, 8);
  if (EndsWith(host, "/api")) host.resize(host.size() - 4);
  return host;
}

}  // namespace

std::string GetConfigWithDefault(std::string_view key, std::string_view fallback, const PluginConfig& config) {
  std::string from_environment = platform::GetEnv(Key(key));
  // A variable that is set but empty counts as unset and lets the stored value through.
  if (!from_environment.empty()) return from_environment;
  if (config.Exists(Key(key))) {
    // A stored value that cannot be read as text gives the fall-back, but a stored empty string is
    // returned as it is.
    auto stored = config.GetString(Key(key));
    if (stored) return *stored;
  }
  return std::string(fallback);
}

// Both places must be written: GetConfigWithDefault asks the environment first, so a variable left
// at its old value would hide the new stored one.
void SetConfig(std::string_view key, const std::string& value, PluginConfig& config) {
  (void)config.Set(Key(key), value);
  (void)platform::SetEnv(Key(key), value);
}

bool IsStage(const PluginContext& context) {
  const std::string endpoint = context.APIEndpoint();
  for (const std::string& marker : Settings(context).staging_markers) {
    // An empty marker is skipped because find("") matches at position 0 and would turn every
    // endpoint into a staging one.
    if (!marker.empty() && endpoint.find(marker) != std::string::npos) return true;
  }
  return false;
}

// An override is returned at once, without a refresh or a lookup, so it may be an alias or a name
// the list does not have. Callers that need a record pass the result to LookupRegion.
std::string GetCurrentRegion(PluginContext& context) {
  std::string override_name = GetRegionOverride(context);
  if (!override_name.empty()) return override_name;
  RefreshRegions(context);
  // The lookup turns an alias into the record's own name and an unknown region into the default
  // one; its error is dropped here.
  return LookupRegion(context, context.CurrentRegion().Name).region.Name;
}

// Unlike GetCurrentRegion, this refreshes the list even when an override is set, and it hands on
// the lookup error.
RegionLookup GetCurrentRegionObject(PluginContext& context) {
  RefreshRegions(context);
  std::string name = GetRegionOverride(context);
  if (name.empty()) name = context.CurrentRegion().Name;
  return LookupRegion(context, name);
}

bool IsGlobal(PluginContext& context) {
  return DisplayRegionName(GetCurrentRegion(context)).find("global") != std::string::npos;
}

std::string GetRegionOverride(const PluginContext& context) {
  return GetConfigWithDefault(kRegionOverrideKey, "", context.PluginConfig());
}

void SetRegionOverride(PluginContext& context, const std::string& name) {
  SetConfig(kRegionOverrideKey, name, context.PluginConfig());
}

bool UserSetInternational(const PluginContext& context) { return GetRegionOverride(context) == kInternational; }

// With nothing remembered yet the stored name reads as empty, so any target region counts as
// changed; without a target region the answer is false.
bool TwTargetChanged(const PluginContext& context) {
  const std::string host_region = context.CurrentRegion().Name;
  return !host_region.empty() && GetConfigWithDefault(kHostRegionKey, "", context.PluginConfig()) != host_region;
}

std::optional<std::chrono::system_clock::time_point> ParseRFC3339(std::string_view text) {
  // YYYY-MM-DDTHH:MM:SS[.frac](Z|+hh:mm|-hh:mm)
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  // The length test must come before the fixed positions are indexed. The shortest valid text has
  // 20 characters: 19 for date and time, plus "Z".
  if (!ParseDigits(text, 0, 4, year) || text.size() < 20 || text[4] != '-' || !ParseDigits(text, 5, 2, month) ||
      text[7] != '-' || !ParseDigits(text, 8, 2, day) || (text[10] != 'T' && text[10] != 't') ||
      !ParseDigits(text, 11, 2, hour) || text[13] != ':' || !ParseDigits(text, 14, 2, minute) || text[16] != ':' ||
      !ParseDigits(text, 17, 2, second)) {
    return std::nullopt;
  }
  // Second 60 is let through because RFC 3339 allows leap seconds.
  if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60) return std::nullopt;
  size_t pos = 19;
  if (pos < text.size() && text[pos] == '.') {
    ++pos;
    size_t digits = pos;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') ++pos;
    // A point must be followed by at least one digit. The fraction is checked but not kept, so the
    // result has whole seconds.
    if (pos == digits) return std::nullopt;
  }
  long offset_seconds = 0;
  if (pos < text.size() && (text[pos] == 'Z' || text[pos] == 'z') && pos + 1 == text.size()) {
    offset_seconds = 0;
  } else if (pos + 6 == text.size() && (text[pos] == '+' || text[pos] == '-') && text[pos + 3] == ':') {
    int offset_hours = 0, offset_minutes = 0;
    if (!ParseDigits(text, pos + 1, 2, offset_hours) || !ParseDigits(text, pos + 4, 2, offset_minutes) ||
        offset_hours > 23 || offset_minutes > 59) {
      return std::nullopt;
    }
    // The offset is how far local time is ahead of UTC: "+01:00" gives 3600 and "-01:00" gives
    // -3600. Subtracting it below turns 04:16:24+01:00 into 03:16:24 UTC.
    offset_seconds = (offset_hours * 3600L + offset_minutes * 60L) * (text[pos] == '-' ? -1 : 1);
  } else {
    return std::nullopt;
  }
  // Days from the civil date, independent of the local time zone.
  const long long days = base::DaysFromCivil(year, month, day);
  const long long seconds = days * 86400 + hour * 3600LL + minute * 60LL + second - offset_seconds;
  return std::chrono::system_clock::time_point(std::chrono::seconds(seconds));
}

std::optional<bool> RegionCacheIsFresh(std::string_view checked, std::chrono::system_clock::time_point now) {
  auto when = ParseRFC3339(checked);
  if (!when) return std::nullopt;
  // The cast drops fractions of a second, so an age of 86400.9 seconds counts as 86400 and is
  // still fresh.
  const long long elapsed = std::chrono::duration_cast<std::chrono::seconds>(now - *when).count();
  if (elapsed <= kRegionListMaxAge) return true;
  kit::trace::Logger().Printf("Last regions cache check %v.  Threshold is %v, need to refresh", elapsed,
                              kRegionListMaxAge);
  return false;
}

void RefreshRegions(PluginContext& context) {
  PluginConfig& config = context.PluginConfig();
  const std::string checked = GetConfigWithDefault(kRegionsCheckedKey, "", config);
  const std::string cached = GetConfigWithDefault(kRegionsListKey, "", config);
  if (!checked.empty() && !cached.empty()) {
    // A time that does not parse gives no answer, which value_or turns into stale, so a damaged
    // time leads to a new fetch.
    if (RegionCacheIsFresh(checked, std::chrono::system_clock::now()).value_or(false)) return;
  }
  std::string address = platform::GetEnv("SB_REGIONS_URL");
  if (address.empty()) address = Settings(context).region_list_url;
  // This returns the fall-back list on failure, and that list is cached with the current time like
  // a fetched one. After a failed fetch the next attempt therefore waits until the cache expires.
  const std::string list = GetRegionListFromServer(context, address);
  kit::trace::Logger().Printf("Setting cached regions list to value: %v", list);
  // The list goes in before its time, so a new time is not recorded ahead of the list it vouches
  // for.
  SetConfig(kRegionsListKey, list, config);
  SetConfig(kRegionsCheckedKey, kit::rest::FormatRFC3339(std::chrono::system_clock::now()), config);
}

std::string GetRegionListFromServer(const PluginContext& context, const std::string& address) {
  // Prepared up front because each failure below returns it; callers get usable JSON text and no
  // error.
  const std::string fallback = records::Marshal(Settings(context).fallback_regions);
  kit::rest::Client client;
  client.http_client = std::make_shared<kit::rest::HTTPClient>(
      kit::rest::HTTPClient{kit::rest::DefaultTransport(), kRegionListTimeLimit});
  kit::rest::Request request = kit::rest::GetRequest(address);
  request.Set("accept", "application/json");
  request.MaxBodySize(kRegionListMaxSize);
  std::string body;
  kit::rest::Result result = client.Do(request, kit::rest::ResponseSink::Writer([&body](std::string_view chunk) {
    // The transport holds the body to the limit; this only keeps its growth cheap.
    (void)kit::rest::AppendWithinLimit(body, chunk, kRegionListMaxSize);
    return base::Expected<void>();
  }));
  // An answer with a failure status may arrive as an error instead of a response, so the status is
  // taken from either. Zero means that no HTTP answer came at all.
  int status = 0;
  if (result.response) {
    status = result.response->status_code;
  } else if (result.error && result.error->kind == kit::rest::Error::Kind::kStatus) {
    status = result.error->status_code;
  }
  if (status == 0) {
    kit::trace::Logger().Printf("Error retrieving regions list from server. %v",
                                result.error ? result.error->message : std::string("no response"));
    return fallback;
  }
  if (status != 200) {
    kit::trace::Logger().Printf("Non success status code retrieving regions list from server. %v", status);
    return fallback;
  }
  // A 200 answer can still carry an error, for example when its body breaks off, so the body is
  // not parsed until this is ruled out.
  if (result.error) {
    kit::trace::Logger().Printf("Error retrieving regions list from server. %v", result.error->message);
    return fallback;
  }
  auto list = records::Unmarshal<RegistryVEXRegionsList>(body);
  if (!list) {
    kit::trace::Logger().Printf("Error retrieving regions list from server. %v", list.error().message);
    return fallback;
  }
  // Parsing and marshalling again means that the cache holds the filtered records, not the
  // server's own text.
  return records::Marshal(KeepPlainRegions(std::move(*list)));
}

base::Expected<RegistryVEXRegionsList> GetRegionList(const PluginContext& context) {
  auto list =
      records::Unmarshal<RegistryVEXRegionsList>(GetConfigWithDefault(kRegionsListKey, "", context.PluginConfig()));
  if (!list) return base::MakeError("Unable to unmarshal region list");
  // A list cached before names were checked may still hold unusable ones.
  return KeepPlainRegions(std::move(*list));
}

RegionLookup LookupRegion(const PluginContext& context, std::string_view name) {
  const InstallationSettings& settings = Settings(context);
  auto list = GetRegionList(context);
  // Without a readable list there is no index to search, so the default record comes from the
  // installation settings.
  if (!list) return {DefaultRegionRecord(settings), base::MakeError("Unable to process list of regions. Using default")};
  RegistryVEXRegionsList regions = addTokyoIfNeeded(std::move(*list), settings.added_tokyo_region);
  // The index points into `regions`, which must not change or go away while it is in use; the
  // records returned are copies.
  std::map<std::string, const RegistryVEXRegionDesc*, std::less<>> index;
  for (const RegistryVEXRegionDesc& region : regions) {
    // Assignment lets later entries win: when two regions claim the alias "dallas", the second one
    // gets it. Matching is exact, so "Dallas" is not found.
    index[region.Name] = &region;
    if (region.Aliases) {
      for (const std::string& alias : *region.Aliases) index[alias] = &region;
    }
  }
  auto found = index.find(name);
  if (found != index.end() && !found->second->Name.empty()) return {*found->second, std::nullopt};
  // Here the default comes from the cached list. If that has no us-south either, the record is
  // empty and has no hosts.
  auto fallback = index.find(kDefaultRegion);
  return {fallback != index.end() ? *fallback->second : RegistryVEXRegionDesc{},
          base::MakeError("Invalid region, falling back to default")};
}

RegistryVEXRegionsList KeepPlainRegions(RegistryVEXRegionsList list) {
  // A region without a usable name is dropped whole, while a bad host, alias or domain costs the
  // region only that value.
  std::erase_if(list, [](const RegistryVEXRegionDesc& region) { return !IsPlainText(region.Name); });
  for (RegistryVEXRegionDesc& region : list) {
    KeepPlain(region.URLS);
    KeepPlain(region.Aliases);
    if (!region.Domain.empty() && !IsPlainText(region.Domain)) region.Domain.clear();
  }
  return list;
}

RegistryVEXRegionsList addTokyoIfNeeded(RegistryVEXRegionsList list, const RegistryVEXRegionDesc& tokyo) {
  if (platform::GetEnv("SB_HIDDEN").empty()) return list;
  // Only names are compared, so a region that merely has "ap-north" as an alias does not stop the
  // append.
  for (const RegistryVEXRegionDesc& region : list) {
    if (region.Name == "ap-north") return list;
  }
  list.push_back(tokyo);
  // Set here so that the region is hidden whatever the installation settings say about it.
  list.back().Hidden = true;
  return list;
}

std::string GetRightURLFromRegion(const RegistryVEXRegionDesc& region) {
  if (!region.URLS || region.URLS->empty()) return "";
  const std::vector<std::string>& hosts = *region.URLS;
  const std::string dns_override = platform::GetEnv("SB_DNS_OVERRIDE");
  if (!dns_override.empty()) {
    for (const std::string& host : hosts) {
      if (EndsWith(host, dns_override)) return host;
    }
  }
  // Each text ends in the empty string, so a region without a domain gets its first host here.
  for (const std::string& host : hosts) {
    if (EndsWith(host, region.Domain)) return host;
  }
  return hosts.front();
}

std::string GetBouncerEndpoint(PluginContext& context) {
  if (IsStage(context)) {
    return GetConfigWithDefault(kRegistryEndpointKey, Settings(context).staging_registry_endpoint,
                                context.PluginConfig());
  }
  // With an override set, GetCurrentRegion does not refresh, so the lookup works on whatever list
  // is cached already.
  return "https://" + GetRightURLFromRegion(LookupRegion(context, GetCurrentRegion(context)).region) + "/api";
}

// The version setting is shared with GetVAAPIBaseURL, but the default differs: "v1" here and "v3"
// there.
std::string GetBouncerAPIBaseURL(PluginContext& context) {
  return GetBouncerEndpoint(context) + "/" + GetConfigWithDefault(kRegistryAPIVersionKey, "v1", context.PluginConfig());
}

std::string VAAPIBaseURLFor(std::string_view endpoint, std::string_view version,
                            std::string_view primary_registry_domain) {
  std::string address(endpoint);
  if (!primary_registry_domain.empty() && address.find(primary_registry_domain) != std::string::npos) {
    if (EndsWith(address, "/api")) address.resize(address.size() - 4);
    address += "/va/api";
  } else if (size_t at = address.find("registry"); at != std::string::npos) {
    // Other hosts swap the first "registry", 8 characters, for "va": "registry.ng.orvane.example"
    // becomes "va.ng.orvane.example". An address with neither mark only gets the version appended.
    address.replace(at, 8, "va");
  }
  return address + "/" + std::string(version);
}

std::string GetVAAPIBaseURL(PluginContext& context) {
  return VAAPIBaseURLFor(GetBouncerEndpoint(context),
                         GetConfigWithDefault(kRegistryAPIVersionKey, "v3", context.PluginConfig()),
                         Settings(context).primary_registry_domain);
}

std::string GetRegistryDNS(PluginContext& context) {
  if (IsStage(context)) return StagingHost(context);
  return GetRightURLFromRegion(GetCurrentRegionObject(context).region);
}

std::vector<std::string> GetAllRegistryDNS(PluginContext& context) {
  if (IsStage(context)) {
    const std::string host = StagingHost(context);
    for (const StagingEnvironment& environment : Settings(context).staging_environments) {
      // Either host of a pair yields both, legacy host first. A staging host outside the
      // configured pairs gives an empty list.
      if (host == environment.legacy_host || host == environment.current_host) {
        return {environment.legacy_host, environment.current_host};
      }
    }
    return {};
  }
  return GetCurrentRegionObject(context).region.URLS.value_or(std::vector<std::string>{});
}

std::string DisplayRegionName(std::string_view name) {
  return name == kInternational ? std::string("global") : std::string(name);
}

}  // namespace stowbay::service
