/*
 * Checks region lookup, host choice, address building, cache age and the parsing of installation
 * settings, mostly with tables of cases. The RegionsTest cases run against a fresh temporary
 * configuration home and hand in the region list through an environment variable, which
 * GetConfigWithDefault prefers to the stored settings. LookupRegion does not refresh, so these
 * cases need no region list server. The plain TEST cases call functions that need no plugin
 * context.
 */
#include "service/regions.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "kit/plugin/plugin_context.h"
#include "platform/environment.h"
#include "records/json.h"
#include "service/installation_settings.h"

namespace stowbay::service {
namespace {

// Sets hosts and aliases even when they are empty, so records made here have empty lists rather
// than absent ones.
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

// A context over an empty temporary configuration home; the cached region
// list comes through the environment variable of its settings key.
class RegionsTest : public ::testing::Test {
 protected:
  // The configuration home must be set before the context is created, and the variables are
  // cleared so that values from the developer's shell cannot change a result.
  void SetUp() override {
    std::random_device random;
    home_ = std::filesystem::temp_directory_path() / ("stowbay-regions-test-" + std::to_string(random()));
    std::filesystem::create_directories(home_);
    (void)platform::SetEnv("ORVANECLOUD_CONFIG_HOME", home_.string());
    for (const char* name : {"SB_HIDDEN", "SB_DNS_OVERRIDE", "registry-config-vex-regions-list"}) {
      (void)platform::UnsetEnv(name);
    }
    context_ = kit::plugin::NewPluginContext("stowbay", {});
  }
  void TearDown() override {
    for (const char* name : {"SB_HIDDEN", "SB_DNS_OVERRIDE", "registry-config-vex-regions-list"}) {
      (void)platform::UnsetEnv(name);
    }
    std::error_code ignored;
    // The error_code overload does not throw on a file system error, so a failed clean-up cannot
    // fail the test.
    std::filesystem::remove_all(home_, ignored);
  }
  // An empty `text` has the same effect as no variable: the read moves on to the stored settings,
  // which are empty here.
  void CacheList(const std::string& text) { (void)platform::SetEnv("registry-config-vex-regions-list", text); }

  std::filesystem::path home_;
  std::unique_ptr<kit::plugin::PluginContext> context_;
};

TEST_F(RegionsTest, LookupMatchesNamesAndAliasesExactly) {
  // "dallas" is listed twice on purpose, to fix which of two regions gets a shared alias.
  RegistryVEXRegionsList list = {
      Region("us-south", {"registry.ng.example", "us.example"}, {"ng", "dallas"}, "example"),
      Region("uk-south", {"uk.example"}, {"london", "dallas"}, "example"),
      Region("international", {"global.example"}, {"global"}, "example"),
  };
  CacheList(records::Marshal(list));
  struct Case {
    std::string name;
    std::string want;
    bool error;
  };
  // The last five cases miss because of letter case, an unknown name, an empty name, or, for
  // "tokyo", because SB_HIDDEN is unset. Each must still return us-south along with the error.
  const Case cases[] = {
      {"us-south", "us-south", false}, {"ng", "us-south", false},
      // A later alias replaces an earlier entry of the same text.
      {"dallas", "uk-south", false},   {"global", "international", false},
      {"Dallas", "us-south", true},    {"atlantis", "us-south", true},
      {"", "us-south", true},          {"tokyo", "us-south", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RegionLookup found = LookupRegion(*context_, c.name);
    EXPECT_EQ(found.region.Name, c.want);
    ASSERT_EQ(found.error.has_value(), c.error);
    if (c.error) {
      // The text tells this fall-back from the one for an unreadable list, which returns a
      // us-south record too.
      EXPECT_EQ(found.error->message, "Invalid region, falling back to default");
    }
  }
}

TEST_F(RegionsTest, HiddenTokyoOnlyWithSBHidden) {
  CacheList(records::Marshal(RegistryVEXRegionsList{Region("us-south", {"us.example"}, {}, "example")}));
  // The same alias must fail before the variable is set, or the loop below would prove nothing
  // about SB_HIDDEN.
  EXPECT_TRUE(LookupRegion(*context_, "japan").error);
  (void)platform::SetEnv("SB_HIDDEN", "1");
  for (const char* name : {"ap-north", "jp-tok", "japan", "tokyo"}) {
    SCOPED_TRACE(name);
    RegionLookup found = LookupRegion(*context_, name);
    EXPECT_FALSE(found.error);
    EXPECT_EQ(found.region.Name, "ap-north");
    EXPECT_TRUE(found.region.Hidden);
  }
  // A list that has ap-north already keeps it as it is.
  RegistryVEXRegionsList with_tokyo = {Region("ap-north", {"tok.example"}, {}, "example")};
  // SB_HIDDEN is still "1" here, so it is the name check, not the unset variable, that keeps the
  // size at 1.
  EXPECT_EQ(addTokyoIfNeeded(with_tokyo, DefaultInstallationSettings().added_tokyo_region).size(), 1u);
}

TEST_F(RegionsTest, UnreadableCacheGivesTheDefaultRegion) {
  // Three ways to be unreadable: no list at all, broken JSON, and valid JSON that is an object
  // instead of an array.
  for (const std::string& text : {std::string(""), std::string("{not json"), std::string("{\"a\":1}")}) {
    SCOPED_TRACE(text);
    CacheList(text);
    RegionLookup found = LookupRegion(*context_, "us-south");
    ASSERT_TRUE(found.error);
    EXPECT_EQ(found.error->message, "Unable to process list of regions. Using default");
    EXPECT_EQ(found.region.Name, "us-south");
    // The list holds no hosts in these cases, so this one can only come from the built-in
    // fall-back regions.
    EXPECT_EQ(GetRightURLFromRegion(found.region), "us.stowbay.orvane.example");
    EXPECT_FALSE(GetRegionList(*context_));
  }
}

TEST_F(RegionsTest, EveryFallbackRegionMapsToItsOwnHosts) {
  // Nothing listens there: the fall-back list is what gets cached.
  CacheList(GetRegionListFromServer(*context_, "https://127.0.0.1:1/regions.json"));
  struct Case {
    std::string name;  // a region name or alias
    std::string region;
    std::string host;
    std::vector<std::string> hosts;
  };
  // For the regions with two hosts the expected one is the second, which shows that the domain
  // decides and not the order. Aliases must lead to the same record as the name.
  const Case cases[] = {
      {"us-south", "us-south", "us.stowbay.orvane.example",
       {"registry.ng.orvane.example", "us.stowbay.orvane.example"}},
      {"dallas", "us-south", "us.stowbay.orvane.example",
       {"registry.ng.orvane.example", "us.stowbay.orvane.example"}},
      {"uk-south", "uk-south", "uk.stowbay.orvane.example",
       {"registry.eu-gb.orvane.example", "uk.stowbay.orvane.example"}},
      {"london", "uk-south", "uk.stowbay.orvane.example",
       {"registry.eu-gb.orvane.example", "uk.stowbay.orvane.example"}},
      {"eu-central", "eu-central", "de.stowbay.orvane.example",
       {"registry.eu-de.orvane.example", "de.stowbay.orvane.example"}},
      {"frankfurt", "eu-central", "de.stowbay.orvane.example",
       {"registry.eu-de.orvane.example", "de.stowbay.orvane.example"}},
      {"ap-south", "ap-south", "au.stowbay.orvane.example",
       {"registry.au-syd.orvane.example", "au.stowbay.orvane.example"}},
      {"sydney", "ap-south", "au.stowbay.orvane.example",
       {"registry.au-syd.orvane.example", "au.stowbay.orvane.example"}},
      {"international", "international", "stowbay.orvane.example",
       {"registry.orvane.example", "stowbay.orvane.example"}},
      {"global", "international", "stowbay.orvane.example", {"registry.orvane.example", "stowbay.orvane.example"}},
      {"ap-north", "ap-north", "jp.stowbay.orvane.example", {"jp.stowbay.orvane.example"}},
      {"tokyo", "ap-north", "jp.stowbay.orvane.example", {"jp.stowbay.orvane.example"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RegionLookup found = LookupRegion(*context_, c.name);
    EXPECT_FALSE(found.error) << found.error->message;
    EXPECT_EQ(found.region.Name, c.region);
    EXPECT_EQ(GetRightURLFromRegion(found.region), c.host);
    // The whole list is compared in order, since GetRightURLFromRegion falls back to the first
    // host.
    EXPECT_EQ(found.region.URLS, c.hosts);
  }
}

TEST(KeepPlainRegions, DropsWhatIsNotPlainPrintableText) {
  // The first region loses the host with a line break, the empty host, the alias with a space and
  // the one with an escape character. The next four go entirely because of their names: line
  // break, escape character, empty, and bytes above 0x7E. The last one stays, but the tab empties
  // its domain.
  const RegistryVEXRegionsList list = {
      Region("us-south", {"us.example", "evil.example\r\nX-Injected: 1", "", "ok.example"},
             {"dallas", "da llas", "\x1b]0;title\x07"}, "example"),
      Region("eu\nX-Injected: 1", {"eu.example"}, {"frankfurt"}, "example"),
      Region("\x1b[2Jclear", {"c.example"}, {}, "example"),
      Region("", {"e.example"}, {}, "example"),
      Region("caf\xC3\xA9", {"cafe.example"}, {}, "example"),
      Region("uk-south", {"uk.example"}, {}, "exa\tmple"),
  };
  const RegistryVEXRegionsList want = {
      Region("us-south", {"us.example", "ok.example"}, {"dallas"}, "example"),
      Region("uk-south", {"uk.example"}, {}, ""),
  };
  // Comparing the JSON text checks order and content of the records in one step.
  EXPECT_EQ(records::Marshal(KeepPlainRegions(list)), records::Marshal(want));
}

TEST_F(RegionsTest, CachedNamesWithControlCharactersAreNotFound) {
  CacheList(records::Marshal(RegistryVEXRegionsList{
      Region("us-south", {"us.example"}, {}, "example"),
      Region("eu\nX-Injected: 1", {"eu.example"}, {}, "example"),
  }));
  // The name asked for is exactly the one in the cached text, so only the filter in GetRegionList
  // can make it unknown.
  RegionLookup found = LookupRegion(*context_, "eu\nX-Injected: 1");
  ASSERT_TRUE(found.error);
  EXPECT_EQ(found.region.Name, "us-south");
  ASSERT_TRUE(GetRegionList(*context_));
  // One of the two cached regions is left, so a bad name does not cost the rest of the list.
  EXPECT_EQ(GetRegionList(*context_)->size(), 1u);
}

TEST_F(RegionsTest, RightURLPrefersOverrideThenDomain) {
  const RegistryVEXRegionDesc region =
      Region("us-south", {"registry.ng.old.example", "us.new.example", "us.other.example"}, {}, "new.example");
  struct Case {
    std::string dns_override;
    RegistryVEXRegionDesc region;
    std::string want;
  };
  // In order: the domain picks the second host; a matching override beats the domain; an override
  // without a match gives way to it; an empty domain fits the first host; a domain without a match
  // falls back to the first host; and no hosts give an empty string.
  const Case cases[] = {
      {"", region, "us.new.example"},
      {"other.example", region, "us.other.example"},
      {"nowhere.example", region, "us.new.example"},
      {"", Region("x", {"a.example", "b.example"}, {}, ""), "a.example"},
      {"", Region("x", {"a.example", "b.example"}, {}, "c.example"), "a.example"},
      {"", Region("x", {}, {}, "c.example"), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dns_override + " " + c.want);
    // The variable is removed for an empty override, so that a value from the case before does not
    // carry over.
    if (c.dns_override.empty()) {
      (void)platform::UnsetEnv("SB_DNS_OVERRIDE");
    } else {
      (void)platform::SetEnv("SB_DNS_OVERRIDE", c.dns_override);
    }
    EXPECT_EQ(GetRightURLFromRegion(c.region), c.want);
  }
}

TEST_F(RegionsTest, StagingHostsComeFromTheEndpointSetting) {
  // The temporary stream closes at the end of this statement, so the file is complete before the
  // new context is created.
  std::ofstream(home_ / "config.json") << R"({"APIEndpoint": "https://api.test.cloud.orvane.example", "SDKVersion": "1.0.0"})";
  context_ = kit::plugin::NewPluginContext("stowbay", {});
  // Checked first because the functions below take the staging setting only when this holds;
  // otherwise they would look up a region.
  ASSERT_TRUE(IsStage(*context_));
  struct Case {
    std::string endpoint;
    std::string dns;
    std::vector<std::string> all;
  };
  // Without a setting the built-in staging endpoint applies. The second case names the legacy host
  // of a pair and must yield both hosts. The third belongs to no pair, so it keeps its host and
  // port but has an empty list.
  const Case cases[] = {
      {"", "stage.stowbay.test.orvane.example",
       {"registry.stage.test.orvane.example", "stage.stowbay.test.orvane.example"}},
      {"https://registry.dev.test.orvane.example/api", "registry.dev.test.orvane.example",
       {"registry.dev.test.orvane.example", "dev.stowbay.test.orvane.example"}},
      {"https://127.0.0.1:8443/api", "127.0.0.1:8443", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.endpoint);
    if (c.endpoint.empty()) {
      (void)platform::UnsetEnv("registry-endpoint");
    } else {
      (void)platform::SetEnv("registry-endpoint", c.endpoint);
    }
    EXPECT_EQ(GetRegistryDNS(*context_), c.dns);
    EXPECT_EQ(GetAllRegistryDNS(*context_), c.all);
  }
  (void)platform::UnsetEnv("registry-endpoint");
}

TEST(VAAPIBaseURL, FollowsTheRegistryEndpoint) {
  struct Case {
    std::string endpoint;
    std::string version;
    std::string want;
  };
  // The first endpoint contains the primary domain, so "/api" becomes "/va/api". The next two do
  // not, so "registry" becomes "va", with the version passed through. The last has neither mark
  // and only gets the version.
  const Case cases[] = {
      {"https://us.stowbay.orvane.example/api", "v3", "https://us.stowbay.orvane.example/va/api/v3"},
      {"https://registry.ng.orvane.example/api", "v3", "https://va.ng.orvane.example/api/v3"},
      {"https://registry.ng.orvane.example/api", "v9", "https://va.ng.orvane.example/api/v9"},
      {"https://127.0.0.1:8443/api", "v3", "https://127.0.0.1:8443/api/v3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.endpoint);
    EXPECT_EQ(VAAPIBaseURLFor(c.endpoint, c.version, "stowbay.orvane.example"), c.want);
  }
}

TEST(RegionCache, FreshForExactlyOneDay) {
  const auto checked = ParseRFC3339("2026-12-14T04:16:24+01:00");
  ASSERT_TRUE(checked);
  // 04:16:24 at one hour ahead of UTC is 03:16:24 UTC, so both texts must give the same instant.
  EXPECT_EQ(ParseRFC3339("2026-12-14T03:16:24Z"), checked);
  // The limit itself is still fresh, and one second more is stale. `now` is passed in, so the test
  // does not depend on the clock.
  EXPECT_EQ(RegionCacheIsFresh("2026-12-14T04:16:24+01:00", *checked + std::chrono::seconds(86400)), true);
  EXPECT_EQ(RegionCacheIsFresh("2026-12-14T04:16:24+01:00", *checked + std::chrono::seconds(86401)), false);
  // These fail on length, digits, the space where "T" belongs, month 13 and the lack of a zone,
  // which leaves 19 characters.
  for (const char* bad : {"", "yesterday", "2026-12-14 04:16:24Z", "2026-13-14T04:16:24Z", "2026-12-14T04:16:24"}) {
    SCOPED_TRACE(bad);
    // Tests that the optional is empty. One that held false, meaning stale, would count as true
    // here and fail the check.
    EXPECT_FALSE(RegionCacheIsFresh(bad, *checked));
  }
}

TEST(InstallationSettings, FileOverridesOnlyWhatItNames) {
  // Names three of the members, so that the checks below can tell replaced values from kept
  // defaults.
  auto settings = ParseInstallationSettings(R"({
    "primaryRegistryDomain": "registry.private.example",
    "stagingMarkers": ["qa.private.example"],
    "fallbackRegions": [{"name": "us-south", "registryUrls": ["us.registry.private.example"],
                         "primaryDomain": "registry.private.example"}]
  })");
  ASSERT_TRUE(settings) << settings.error().message;
  EXPECT_EQ(settings->primary_registry_domain, "registry.private.example");
  EXPECT_EQ(settings->staging_markers, std::vector<std::string>{"qa.private.example"});
  // The file's list replaces the built-in regions as a whole instead of being merged with them.
  ASSERT_EQ(settings->fallback_regions.size(), 1u);
  EXPECT_EQ(GetRightURLFromRegion(settings->fallback_regions[0]), "us.registry.private.example");
  // Neither this address nor the API targets appear in the JSON, so both must still have their
  // defaults.
  EXPECT_EQ(settings->region_list_url, DefaultInstallationSettings().region_list_url);
  EXPECT_EQ(settings->api_targets.size(), 6u);

  // In order: a list instead of an object at the top, a string where a list belongs, a number
  // where an object belongs, and JSON that breaks off. Each must fail as a whole rather than
  // return the defaults.
  for (const char* bad : {"[]", "{\"stagingMarkers\": \"x\"}", "{\"apiTargets\": [1]}", "{"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(ParseInstallationSettings(bad));
  }
}

}  // namespace
}  // namespace stowbay::service
