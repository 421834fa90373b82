// The targeting commands of the built executable against the emulator.

#include <gtest/gtest.h>

#include <chrono>

#include "kit/rest/trace_logging_transport.h"
#include "tests/e2e/e2e_fixture.h"

namespace stowbay::e2e {
namespace {

using emulator::Fault;

// Gives the RFC 3339 text of the moment `age` before now. The cache tests store it as
// latest-regions-checked, which makes a cached list look old without any waiting.
std::string CheckedAgo(std::chrono::seconds age) {
  return kit::rest::FormatRFC3339(std::chrono::system_clock::now() - age);
}

class Targeting : public EmulatorTest {
 protected:
  // A fatal failure in SetUp makes googletest skip the test body, so the tests use emulator_
  // without checking it again. Each test starts logged in with the default session and calls Login
  // again when it needs a different one.
  void SetUp() override {
    ASSERT_TRUE(emulator_);
    Login(Session());
  }
  std::string Host() const { return emulator_->RegistryHost(); }
};

TEST_F(Targeting, RequestsCarryTheSessionHeaders) {
  emulator_->Update([](emulator::State& state) { state.notice = "Maintenance on Sunday."; });
  RunResult result = Run({"info"});
  ASSERT_EQ(result.code, 0) << result.out << result.err;
  auto requests = emulator_->RequestsTo("/messages");
  // This has to be an ASSERT, because front() on an empty list is undefined.
  ASSERT_EQ(requests.size(), 1u);
  const emulator::RecordedRequest& request = requests.front();
  EXPECT_EQ(request.method, "GET");
  EXPECT_EQ(request.path, "/api/v1/messages");
  EXPECT_EQ(request.Header("Authorization"), "Bearer " + tokens_.access_token);
  // Sent empty without an organization; the emulator's server library drops
  // empty header lines, so the request dump in the trace shows it.
  EXPECT_EQ(request.Header("Organization"), "");
  RunResult traced = Run({"info"}, {"ORVANECLOUD_TRACE=true"});
  // The line end follows straight after the colon and blank, so the text matches only a header
  // that was sent with no value.
  EXPECT_NE(traced.err.find("\nOrganization: \r\n"), std::string::npos) << traced.err;
  EXPECT_EQ(request.Header("Account"), emulator_->Snapshot().identity.account_id);
  EXPECT_EQ(request.Header("Accept"), "application/json");
  EXPECT_EQ(request.Header("Content-Type"), "application/json");
  EXPECT_EQ(request.Header("Accept-Language"), "en_US");
  // The whole string is compared, so a new version or platform text in the executable needs a
  // change here too.
  EXPECT_EQ(request.Header("User-Agent"), "Tarnwell-SB-CLI/0.1.368 (windows amd64)");
  EXPECT_EQ(request.Header("X-Region"), "us-south");
  EXPECT_NE(result.out.find("\nMaintenance on Sunday.\n\nOK\n"), std::string::npos) << result.out;
}

TEST_F(Targeting, XRegionSendsInternationalAsGlobal) {
  ASSERT_EQ(Run({"region-set", "global"}).code, 0);
  // Drops whatever region-set sent, so that the count below covers the info run alone.
  emulator_->ClearRequests();
  ASSERT_EQ(Run({"info"}).code, 0);
  auto requests = emulator_->RequestsTo("/messages");
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests.front().Header("X-Region"), "global");
}

TEST_F(Targeting, InfoShowsEndpointsAndOnlyVerboseShowsTokens) {
  RunResult plain = Run({"info"});
  ASSERT_EQ(plain.code, 0) << plain.out << plain.err;
  const std::string account = emulator_->Snapshot().identity.account_id;
  for (const std::string& expected : std::vector<std::string>{
           "Stowbay", Host(), "Stowbay API endpoint", "https://" + Host() + "/api", "Orvane Cloud API endpoint",
        std::string("https://cloud.orvane.example"), "Stowbay Demo Account (" + account + ")"}) {
    EXPECT_NE(plain.out.find(expected), std::string::npos) << expected << "\n" << plain.out;
  }
  // The bare token is searched for, without "Bearer ", so it is caught in whatever form it might
  // be printed.
  EXPECT_EQ(plain.out.find(tokens_.access_token), std::string::npos);
  EXPECT_EQ(plain.out.find("Current IAM bearer token"), std::string::npos);
  EXPECT_TRUE(plain.out.ends_with("\nOK\n")) << plain.out;

  RunResult verbose = Run({"info", "--verbose"});
  ASSERT_EQ(verbose.code, 0) << verbose.out << verbose.err;
  size_t org = verbose.out.find("Orvane Cloud organization details");
  size_t uaa = verbose.out.find("Current Orvane Cloud bearer token");
  size_t iam = verbose.out.find("Current IAM bearer token");
  // The three positions must be known to exist before they are compared. npos is the largest
  // size_t, so a missing IAM line would otherwise satisfy uaa < iam.
  ASSERT_NE(org, std::string::npos);
  ASSERT_NE(uaa, std::string::npos);
  ASSERT_NE(iam, std::string::npos);
  EXPECT_LT(org, uaa);
  EXPECT_LT(uaa, iam);
  EXPECT_NE(verbose.out.find("Bearer " + tokens_.access_token), std::string::npos);

  EXPECT_EQ(Run({"info", "extra"}).code, 1);
}

TEST_F(Targeting, RegionSetAcceptsNamesAliasesAndUpperCase) {
  // One call of region-set: the argument as typed, the name printed back and the name kept in the
  // settings. The last two differ only for the global region, which is shown as "global" and
  // stored as "international".
  struct Case {
    std::string argument;
    std::string shown;
    std::string stored;
  };
  const Case cases[] = {
      {"uk-south", "uk-south", "uk-south"},
      {"dallas", "us-south", "us-south"},
      {"Dallas", "us-south", "us-south"},
      {"FRANKFURT", "eu-central", "eu-central"},
      {"global", "global", "international"},
  };
  // The rows share one configuration, so each region-set also replaces the choice of the row
  // before it.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.argument);
    RunResult result = Run({"region-set", c.argument});
    ASSERT_EQ(result.code, 0) << result.out << result.err;
    EXPECT_EQ(result.out, "The region is set to '" + c.shown + "', the registry is '" + Host() + "'.\n\nOK\n");
    EXPECT_EQ(PluginSettings().value("registry-config-region", ""), c.stored);
    // A second run has to read the choice back from the settings, which shows that it outlives the
    // run that made it and that "international" is turned back into "global" for display.
    RunResult region = Run({"region"});
    EXPECT_EQ(region.out, "You are targeting region '" + c.shown + "', the registry is '" + Host() + "'.\n\nOK\n");
  }
}

TEST_F(Targeting, RegionSetRefusesAnUnknownName) {
  RunResult result = Run({"region-set", "atlantis"});
  EXPECT_EQ(result.code, 1);
  EXPECT_EQ(result.out,
            "FAILED\nInvalid region 'atlantis' specified. Specify a valid region or, to list the available regions, "
            "re-run the command with no parameters.\n\n\n");
  // A refused name must leave no trace in the settings, or later runs would target it.
  EXPECT_FALSE(PluginSettings().contains("registry-config-region"));
}

TEST_F(Targeting, RegionSetChoosesInteractively) {
  emulator_->Update([this](emulator::State& state) {
    state.regions = emulator_->DefaultRegions();
    for (auto& region : state.regions) {
      // A hidden region is left out of the menu and takes no number. With ap-north gone,
      // eu-central is number 2 and global is number 3, the answer given below.
      if (region.name == "ap-north") region.hidden = true;
    }
  });
  // The options are sorted by text: ap-south, eu-central, global, uk-south, us-south.
  RunResult result = Run({"region-set"}, {}, "3\n");
  ASSERT_EQ(result.code, 0) << result.out << result.err;
  const std::string host = Host();
  const std::string expected_menu = "Choose a region\n1. ap-south ('" + host + "')\n2. eu-central ('" + host +
                                    "')\n3. global ('" + host + "')\n4. uk-south ('" + host + "')\n5. us-south ('" +
                                    host + "')\n";
  // rfind with position 0 can match only at the very start, so this is a prefix test: nothing may
  // be printed before the menu.
  EXPECT_EQ(result.out.rfind(expected_menu, 0), 0u) << result.out;
  EXPECT_EQ(result.out.find("ap-north"), std::string::npos);
  EXPECT_TRUE(result.out.ends_with("The region is set to 'global', the registry is '" + host + "'.\n\nOK\n"))
      << result.out;
  EXPECT_EQ(PluginSettings().value("registry-config-region", ""), "international");

  // An empty line does not pick a default. It is handled as the region name '' and fails like an
  // unknown name.
  RunResult empty_answer = Run({"region-set"}, {}, "\n");
  EXPECT_EQ(empty_answer.code, 1) << empty_answer.out;
  EXPECT_NE(empty_answer.out.find("Invalid region '' specified."), std::string::npos) << empty_answer.out;
}

TEST_F(Targeting, RegionCommandsNeedALogin) {
  testing::HostSession session = Session();
  // Both tokens are cleared, so the session holds neither an access token nor one to renew it
  // with.
  session.iam_token.clear();
  session.iam_refresh_token.clear();
  Login(session);
  for (const char* command : {"region", "region-set"}) {
    SCOPED_TRACE(command);
    RunResult result = Run({command});
    EXPECT_EQ(result.code, 1);
    EXPECT_NE(result.out.find("You are not logged in to Orvane Cloud."), std::string::npos) << result.out;
  }
  // The contrast to the loop above: info still ends with code 0 in the same session without
  // tokens.
  EXPECT_EQ(Run({"info"}).code, 0);
}

TEST_F(Targeting, ApiSetsTheEndpointOnlyOnStaging) {
  // The default session is not a staging one, so even the known name "dev" is refused and nothing
  // is stored.
  RunResult outside = Run({"api", "dev"});
  EXPECT_EQ(outside.code, 1);
  EXPECT_EQ(outside.out, "FAILED\nEndpoint for Orvane Cloud Stowbay commands cannot be overridden\n\n\n");
  EXPECT_FALSE(PluginSettings().contains("registry-endpoint"));

  // Without an argument the command only shows the endpoint, and that works outside staging as
  // well.
  RunResult shown = Run({"api"});
  ASSERT_EQ(shown.code, 0);
  EXPECT_NE(shown.out.find("Registry API endpoint"), std::string::npos);
  EXPECT_NE(shown.out.find("https://" + Host() + "/api"), std::string::npos) << shown.out;

  testing::HostSession staging = Session();
  // The "test." host makes this a staging session, and all the runs below depend on it.
  staging.api_endpoint = "https://test.cloud.orvane.example";
  Login(staging);
  struct Case {
    std::string argument;
    std::string stored;
  };
  // Short names expand to fixed URLs, where "dev" and "devvex" lead to different hosts, while a
  // full URL is stored as given. The emulator's row must stay last, because each row overwrites
  // the endpoint and the info run below uses the one that remains.
  const Case cases[] = {
      {"dev", "https://registry.dev.test.orvane.example/api"},
      {"devvex", "https://dev.stowbay.test.orvane.example/api"},
      {"https://registry.stage.test.orvane.example/api", "https://registry.stage.test.orvane.example/api"},
      {"stgvex", "https://stage.stowbay.test.orvane.example/api"},
      {emulator_->RegistryEndpoint(), emulator_->RegistryEndpoint()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.argument);
    RunResult result = Run({"api", c.argument});
    ASSERT_EQ(result.code, 0) << result.out << result.err;
    EXPECT_EQ(result.out, "Setting the Registry API endpoint to '" + c.stored + "'...\n\nOK\n");
    EXPECT_EQ(PluginSettings().value("registry-endpoint", ""), c.stored);
  }
  // The last one points at the emulator: the notice comes from there.
  emulator_->Update([](emulator::State& state) { state.notice = "Staging notice."; });
  RunResult info = Run({"info"});
  ASSERT_EQ(info.code, 0) << info.out << info.err;
  EXPECT_NE(info.out.find("Staging notice."), std::string::npos) << info.out;
  EXPECT_EQ(Run({"region"}).out, "You are targeting region 'us-south', the registry is '" + Host() + "'.\n\nOK\n");
  RunResult set = Run({"region-set", "uk-south"});
  // On staging the command ends with code 0 although it changes nothing, so only the message and
  // the absent setting tell this from a real change.
  EXPECT_EQ(set.code, 0);
  EXPECT_EQ(set.out, "Setting a region is not supported in the Orvane Staging environment.\n\nOK\n");
  EXPECT_FALSE(PluginSettings().contains("registry-config-region"));
  EXPECT_EQ(Run({"api", "a", "b"}).code, 1);
}

TEST_F(Targeting, RegionListIsFetchedOnceADay) {
  // The first run fetches the list and stores it with the time of the check; the second finds both
  // and sends no request.
  ASSERT_EQ(Run({"region"}).code, 0);
  ASSERT_EQ(Run({"region"}).code, 0);
  EXPECT_EQ(RegionRequests(), 1u);
  nlohmann::json settings = PluginSettings();
  ASSERT_TRUE(settings.contains("registry-config-vex-regions-list"));
  ASSERT_TRUE(settings.contains("latest-regions-checked"));

  // 86000 seconds is 400 short of the 86400 threshold, so the cached list still holds and the
  // request count stays at 1.
  settings["latest-regions-checked"] = CheckedAgo(std::chrono::seconds(86000));
  WritePluginSettings(settings);
  ASSERT_EQ(Run({"region"}).code, 0);
  EXPECT_EQ(RegionRequests(), 1u);

  // 86500 seconds is 100 past the threshold, so this run fetches again and the count becomes 2.
  // The rest of `settings` is unchanged, which leaves the age as the only cause.
  settings["latest-regions-checked"] = CheckedAgo(std::chrono::seconds(86500));
  WritePluginSettings(settings);
  RunResult traced = Run({"region"}, {"ORVANECLOUD_TRACE=true"});
  ASSERT_EQ(traced.code, 0);
  EXPECT_EQ(RegionRequests(), 2u);
  // The run may start a second after the time was written.
  const bool traced_refresh =
      traced.err.find("Last regions cache check 86500.  Threshold is 86400, need to refresh") != std::string::npos ||
      traced.err.find("Last regions cache check 86501.  Threshold is 86400, need to refresh") != std::string::npos;
  EXPECT_TRUE(traced_refresh) << traced.err;
}

TEST_F(Targeting, UnreachableOrBrokenRegionListFallsBack) {
  // One way for the fetch to fail: extra environment for the run, and a step that sets up the
  // emulator just before it.
  struct Case {
    std::string name;
    std::vector<std::string> environment;
    std::function<void()> prepare;
  };
  const Case cases[] = {
      {"connection refused", {"SB_REGIONS_URL=" + UnusedLoopbackURL()}, [] {}},
      {"not JSON",
       {},
       [this] {
         emulator_->Update([](emulator::State& state) { state.region_document = "<html>oops</html>"; });
       }},
      {"server error",
       {},
       [this] {
         emulator_->Update([](emulator::State& state) {
           state.region_document = "[]";
           state.region_document_status = 503;
         });
       }},
      {"many megabytes",
       {},
       [this] {
         emulator_->Update(
             [](emulator::State& state) { state.region_document = "[" + std::string(16 << 20, ' ') + "{]"; });
       }},
      {"redirect loop", {}, [this] { emulator_->InjectFault(Fault::Redirect("/static/vexregions/regions.json")); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Removes the list and check time stored by the row before. They would still be fresh, and the
    // run would then answer from the cache without meeting the failure.
    std::filesystem::remove_all(PluginDir());
    emulator_->ClearFaults();
    // Must come after ClearFaults, which would otherwise remove the redirect that the last row
    // injects.
    c.prepare();
    RunResult result = Run({"region"}, c.environment);
    EXPECT_EQ(result.code, 0) << result.out << result.err;
    // The registry is a fixed name here and not Host(), which shows that the answer comes from the
    // fallback list.
    EXPECT_EQ(result.out, "You are targeting region 'us-south', the registry is 'us.stowbay.orvane.example'.\n\nOK\n");
    EXPECT_NE(PluginSettings().value("registry-config-vex-regions-list", "").find("registry.ng.orvane.example"),
              std::string::npos);
    // A failed fetch records its check time too, next to the fallback list that it stores.
    EXPECT_FALSE(PluginSettings().value("latest-regions-checked", "").empty());
  }
}

TEST_F(Targeting, BrokenCachedListFallsBackToTheDefaultRegion) {
  // The check time is only 10 seconds old, so the unreadable list counts as fresh and is not
  // fetched again; the request count of 0 at the end confirms it.
  WritePluginSettings({{"registry-config-vex-regions-list", "{not json"},
                       {"latest-regions-checked", CheckedAgo(std::chrono::seconds(10))}});
  RunResult region = Run({"region"});
  EXPECT_EQ(region.code, 0) << region.out << region.err;
  EXPECT_EQ(region.out, "You are targeting region 'us-south', the registry is 'us.stowbay.orvane.example'.\n\nOK\n");
  // The default region serves only for display. Choosing needs a list to look names up in, so even
  // us-south is refused here, and the menu cannot be built.
  RunResult set = Run({"region-set", "us-south"});
  EXPECT_EQ(set.code, 1);
  EXPECT_NE(set.out.find("Invalid region 'us-south' specified."), std::string::npos) << set.out;
  RunResult choice = Run({"region-set"}, {}, "1\n");
  EXPECT_EQ(choice.code, 1);
  EXPECT_NE(choice.out.find("Unable to retrieve the list of available regions."), std::string::npos) << choice.out;
  EXPECT_EQ(RegionRequests(), 0u);
}

TEST_F(Targeting, MessageFailuresDoNotFailInfo) {
  const Fault faults[] = {Fault::Redirect("/messages"), Fault::NotJSON("/messages", 500),
                          Fault::Error("/messages", 503, "SBC0028E", "boom", "req-1"),
                          Fault::Delay("/messages", std::chrono::milliseconds(3000))};
  for (const Fault& fault : faults) {
    SCOPED_TRACE(static_cast<int>(fault.kind));
    emulator_->ClearFaults();
    // The array is const, so the repeat count is set on a copy.
    Fault f = fault;
    f.times = -1;
    emulator_->InjectFault(f);
    RunResult result = Run({"info"}, {"SB_REQUEST_TIMEOUT=1"});
    EXPECT_EQ(result.code, 0) << result.out << result.err;
    // The output must go from the closing bracket of the account line straight to OK. An error
    // text or a notice from /messages would stand in between and break the match.
    EXPECT_TRUE(result.out.ends_with(")   \n\nOK\n")) << result.out;
  }
}

TEST_F(Targeting, TraceShowsNoSecrets) {
  testing::HostSession session = Session();
  // WriteHostSession copies `extra` last, so this entry replaces the session's own refresh token.
  // The file then holds the very value that is searched for below.
  session.extra["IAMRefreshToken"] = tokens_.refresh_token;
  Login(session);
  std::vector<RunResult> results;
  results.push_back(Run({"info"}, {"ORVANECLOUD_TRACE=true"}));
  results.push_back(Run({"region-set", "uk-south"}, {"ORVANECLOUD_TRACE=true"}));
  results.push_back(Run({"region"}, {"ORVANECLOUD_TRACE=true"}));
  // Placed before the last run, so that output produced with an expired access token is searched
  // as well.
  emulator_->ExpireAccessTokens();
  results.push_back(Run({"api"}, {"ORVANECLOUD_TRACE=true"}));
  bool traced = false;
  for (const RunResult& result : results) {
    EXPECT_EQ(result.code, 0) << result.out << result.err;
    // Guards against an empty success: with tracing off no secret would be found either, so at
    // least one run must show a request dump.
    traced = traced || result.err.find("GET /api/v1/messages") != std::string::npos;
    for (const std::string& secret : {tokens_.access_token, tokens_.refresh_token}) {
      // An empty token would be found at position 0 and fail the check, so it cannot pass for want
      // of a token.
      EXPECT_EQ(result.out.find(secret), std::string::npos) << result.out;
      EXPECT_EQ(result.err.find(secret), std::string::npos) << result.err;
    }
  }
  EXPECT_TRUE(traced) << "no request dump in the trace";
}

TEST_F(Targeting, HostRegionSwitchDropsTheOverrideUnlessInternational) {
  ASSERT_EQ(Run({"region-set", "uk-south"}).code, 0);
  // region-set also records the host region at that time. Later runs compare it with the current
  // one to notice a switch.
  EXPECT_EQ(PluginSettings().value("registry-config-orvanecloud-region", ""), "us-south");
  testing::HostSession moved = Session();
  moved.region = "eu-central";
  Login(moved);
  // The host moved from us-south to eu-central, so this run drops the uk-south override and
  // follows the host. The settings are checked after it because the run itself makes the change.
  EXPECT_EQ(Run({"region"}).out,
            "You are targeting region 'eu-central', the registry is '" + Host() + "'.\n\nOK\n");
  EXPECT_FALSE(PluginSettings().contains("registry-config-region"));
  EXPECT_EQ(PluginSettings().value("registry-config-orvanecloud-region", ""), "eu-central");

  // The same switch with the global region chosen: the host goes from eu-central to uk-south, yet
  // the override stays.
  ASSERT_EQ(Run({"region-set", "global"}).code, 0);
  moved.region = "uk-south";
  Login(moved);
  EXPECT_EQ(Run({"region"}).out, "You are targeting region 'global', the registry is '" + Host() + "'.\n\nOK\n");
  EXPECT_EQ(PluginSettings().value("registry-config-region", ""), "international");
}

TEST_F(Targeting, InstallationFilePointsThePluginAtPrivateHosts) {
  const std::string host = Host();
  nlohmann::json installation = {
      {"stagingMarkers", {"qa.private.example"}},
      {"fallbackRegions",
       {{{"name", "us-south"}, {"registryUrls", {host}}, {"aliases", {"home"}}, {"primaryDomain", ""}}}},
  };
  WriteAll(PluginDir() / "installation.json", installation.dump());
  emulator_->Update([](emulator::State& state) { state.notice = "Private notice."; });
  // The region list document is out of reach, so the installation's list applies.
  const std::vector<std::string> environment = {"SB_REGIONS_URL=" + UnusedLoopbackURL()};
  // "home" resolves to us-south only if the installation's list is in use.
  RunResult set = Run({"region-set", "home"}, environment);
  EXPECT_EQ(set.out, "The region is set to 'us-south', the registry is '" + host + "'.\n\nOK\n");
  RunResult info = Run({"info"}, environment);
  ASSERT_EQ(info.code, 0) << info.out << info.err;
  // The notice arrives because the region's registry URL leads to the emulator.
  EXPECT_NE(info.out.find("\nPrivate notice.\n"), std::string::npos) << info.out;

  testing::HostSession staging = Session();
  // The host contains the marker from the installation file, which makes this a staging session.
  // Otherwise the api command below would be refused.
  staging.api_endpoint = "https://api.qa.private.example";
  Login(staging);
  RunResult api = Run({"api", "stage"}, environment);
  EXPECT_EQ(api.code, 0) << api.out;
  EXPECT_EQ(PluginSettings().value("registry-endpoint", ""), "https://registry.stage.test.orvane.example/api");
}

}  // namespace
}  // namespace stowbay::e2e
