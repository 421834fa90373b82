/*
 * Checks version comparison on plain texts and the plugin context against real files. The fixture
 * tests write host, Cloud Foundry or plugin settings as JSON below a temporary configuration home,
 * then question a context built over them. Stores load on their first use, so a test has to write
 * its files before the first question that needs them. Errors from both handlers gather in one
 * list, in the order the stores report them.
 */
#include "kit/plugin/plugin_context.h"

#include <gtest/gtest.h>

#include "kit/configuration/test_support.h"

namespace stowbay::kit::plugin {
namespace {

using configuration::testing::ScopedEnv;
using configuration::testing::TempDir;
using configuration::testing::WriteText;

TEST(CompareVersion, Cases) {
  // Parts compare as numbers, so "0.10" is above "0.9". A sign is accepted: the -1 in "1.-1" ranks
  // below the 0 in "1.0". A blank is not, so " 2" counts as 0 and "1. 2" equals "1.0".
  struct Case {
    const char* a;
    const char* b;
    int want;
  } cases[] = {
      {"0.1.1", "0.1.1", 0}, {"0.1.0", "0.1.1", -1}, {"0.2", "0.1.1", 1},  {"1", "0.1.1", 1},
      {"", "0.1.1", -1},     {"0.1.1.0", "0.1.1", 0}, {"0.x.2", "0.0.2", 0}, {"0.10", "0.9", 1},
      {"1.-1", "1.0", -1},   {"1.+2", "1.2", 0},      {"1. 2", "1.0", 0},   {"", "", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
    EXPECT_EQ(compareVersion(c.a, c.b), c.want);
  }
}

// Stands in for the token clients. The IAM refresh writes both tokens into the store it is handed,
// because the context answers `IAMToken` from that store and not from the returned text. The UAA
// refresh fails, to show that its error passes through unchanged.
class FakeRefresher : public TokenRefresher {
 public:
  base::Expected<std::string> RefreshIAMToken(configuration::ReadWriter& config) override {
    config.SetIAMToken("Bearer new");
    config.SetIAMRefreshToken("new-refresh");
    return std::string("Bearer new");
  }
  base::Expected<std::string> RefreshUAAToken(configuration::ReadWriter&) override {
    return base::MakeError("UAA refresh failed");
  }
};

class PluginContextTest : public ::testing::Test {
 protected:
  PluginContextTest() {
    env_.Set("ORVANECLOUD_CONFIG_HOME", home_.path());
    // Variables set in the shell that runs the tests would override the values from the files, so
    // each pair is cleared first.
    for (const char* name : {"ORVANECLOUD_TRACE", "TARNWELL_TRACE", "ORVANECLOUD_COLOR",
                             "TARNWELL_COLOR", "ORVANECLOUD_CLI", "TARNWELL_CLI",
                             "ORVANECLOUD_PLUGIN_NAMESPACE", "TARNWELL_PLUGIN_NAMESPACE"})
      env_.Unset(name);
  }

  // The handlers capture `this`, so a context must not outlive the fixture. Only host and Cloud
  // Foundry errors get the "configuration error: " prefix, which tells the two handlers apart in
  // `errors_`.
  std::unique_ptr<PluginContext> Context(std::shared_ptr<TokenRefresher> refresher = nullptr) {
    return NewPluginContext(kPluginName,
                            {.on_config_error = [this](const base::Error& e) {
                               errors_.push_back("configuration error: " + e.message);
                             },
                             .on_plugin_config_error =
                                 [this](const base::Error& e) { errors_.push_back(e.message); },
                             .token_refresher = std::move(refresher)});
  }

  TempDir home_;
  ScopedEnv env_;
  std::vector<std::string> errors_;
};

TEST_F(PluginContextTest, APIEndpointDependsOnHostKitVersion) {
  WriteText(home_.Path(".cf/config.json"),
            R"({"ConfigVersion": 3, "Target": "https://cf.example", "APIVersion": "2"})");
  // The rows sit around the 0.1.1 limit, which itself selects the host endpoint. An empty version
  // counts as 0 and so falls back to the Cloud Foundry target.
  struct Case {
    const char* sdk_version;
    const char* want;
  } cases[] = {{"0.1.0", "https://cf.example"},
               {"", "https://cf.example"},
               {"0.1.1", "https://host.example"},
               {"0.2", "https://host.example"},
               {"1", "https://host.example"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sdk_version);
    WriteText(home_.Path("config.json"),
              std::string(R"({"APIEndpoint": "https://host.example", "SDKVersion": ")") +
                  c.sdk_version + "\"}");
    // A new context for each row makes the row start from the file just written, not from values
    // already loaded.
    auto context = Context();
    EXPECT_EQ(context->APIEndpoint(), c.want);
    EXPECT_TRUE(context->HasAPIEndpoint());
  }
  EXPECT_TRUE(errors_.empty());
}

TEST_F(PluginContextTest, EnvironmentOverridesAreReadOnEveryCall) {
  WriteText(home_.Path("config.json"),
            R"({"Trace": "false", "ColorEnabled": "true", "Locale": "de_DE"})");
  auto context = Context();
  EXPECT_EQ(context->Trace(), "false");
  // A variable set to an empty text counts as unset, so the TARNWELL name is asked next; once both
  // have text, the ORVANECLOUD name wins.
  env_.Set("ORVANECLOUD_TRACE", "");
  env_.Set("TARNWELL_TRACE", "true");
  EXPECT_EQ(context->Trace(), "true");
  env_.Set("ORVANECLOUD_TRACE", "/tmp/trace.log");
  EXPECT_EQ(context->Trace(), "/tmp/trace.log");

  EXPECT_EQ(context->ColorEnabled(), "true");
  env_.Set("TARNWELL_COLOR", "false");
  EXPECT_EQ(context->ColorEnabled(), "false");

  EXPECT_EQ(context->CLIName(), "");
  EXPECT_EQ(context->CommandNamespace(), "");
  env_.Set("ORVANECLOUD_CLI", "orvanecloud");
  env_.Set("TARNWELL_PLUGIN_NAMESPACE", "sb");
  EXPECT_EQ(context->CLIName(), "orvanecloud");
  EXPECT_EQ(context->CommandNamespace(), "sb");
  EXPECT_EQ(context->Locale(), "de_DE");
  EXPECT_EQ(context->PluginDirectory(), home_.Path("plugins/stowbay"));
}

TEST_F(PluginContextTest, RefreshGoesThroughTheRefresher) {
  WriteText(home_.Path("config.json"), R"({"IAMToken": "Bearer old", "Other": 1})");
  auto context = Context(std::make_shared<FakeRefresher>());
  auto token = context->RefreshIAMToken();
  ASSERT_TRUE(token.has_value());
  EXPECT_EQ(*token, "Bearer new");
  EXPECT_EQ(context->IAMToken(), "Bearer new");
  EXPECT_EQ(context->IAMRefreshToken(), "new-refresh");
  // `CF()` returns a temporary view, which lives to the end of this statement, long enough to
  // compare the message.
  EXPECT_EQ(context->CF().RefreshUAAToken().error().message, "UAA refresh failed");

  auto without = Context();
  EXPECT_EQ(without->RefreshIAMToken().error().message, "token refresh is not available");
}

TEST_F(PluginContextTest, ErrorsReachTheirHandlers) {
  // The two files break differently: this one is cut-off JSON, the next is valid JSON whose top
  // value is not an object.
  WriteText(home_.Path("config.json"), "{");
  WriteText(home_.Path("plugins/stowbay/config.json"), "\"text\"");
  auto context = Context();
  // A store that fails to load still answers, here with false. The order of these two questions
  // fixes the order of the errors checked below.
  EXPECT_FALSE(context->IsLoggedIn());
  EXPECT_FALSE(context->PluginConfig().Exists("registry-config-region"));
  ASSERT_EQ(errors_.size(), 2u);
  // `rfind` with position 0 tests for a prefix, leaving the parser's own wording after the path
  // open.
  EXPECT_EQ(errors_[0].rfind("configuration error: " + home_.Path("config.json") + ": ", 0), 0u)
      << errors_[0];
  EXPECT_EQ(errors_[1], home_.Path("plugins/stowbay/config.json") +
                            ": json: cannot unmarshal string into Go value of type "
                            "map[string]interface {}");
}

TEST_F(PluginContextTest, SessionAnswers) {
  WriteText(home_.Path("config.json"), R"({
    "Region": "us-south", "RegionID": "r1", "Account": {"GUID": "acc", "Name": "n", "Owner": "o"},
    "CheckCLIVersionDisabled": true, "IAMToken": "Bearer x"
  })");
  WriteText(home_.Path(".cf/config.json"),
            R"({"ConfigVersion": 3, "OrganizationFields": {"GUID": "org", "Name": "o1"}})");
  auto context = Context();
  EXPECT_TRUE(context->IsLoggedIn());
  EXPECT_TRUE(context->HasTargetedAccount());
  EXPECT_EQ(context->CurrentAccount().GUID, "acc");
  EXPECT_EQ(context->CurrentRegion().Name, "us-south");
  EXPECT_FALSE(context->VersionCheckEnabled());
  EXPECT_EQ(context->CF().CurrentOrganization().GUID, "org");
  EXPECT_TRUE(context->CF().HasTargetedOrganization());
  // The Cloud Foundry file names an organization but no "Target", and that does not count as
  // targeted.
  EXPECT_FALSE(context->HasTargetedCF());
}

}  // namespace
}  // namespace stowbay::kit::plugin
