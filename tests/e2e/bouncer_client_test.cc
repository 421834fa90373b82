// The service client's request discipline in process against the emulator:
// token refresh, service error bodies, time-outs and transport failures.

#include <gtest/gtest.h>

#include <sstream>

#include "kit/authentication/token_refresher.h"
#include "kit/plugin/plugin_context.h"
#include "kit/terminal/color.h"
#include "kit/trace/printer.h"
#include "platform/environment.h"
#include "service/bouncer_api_client.h"
#include "tests/e2e/e2e_fixture.h"

namespace stowbay::e2e {
namespace {

using emulator::Fault;
using service::CallResult;

// Settings that the region functions mirror into the environment.
const char* const kMirroredKeys[] = {"registry-config-vex-regions-list", "latest-regions-checked",
                                     "registry-config-region", "registry-config-orvanecloud-region",
                                     "registry-endpoint", "registry-api-version"};

// Drives the client in process, so the environment variables and the trace logger set here belong
// to the whole test process and have to be undone. Most tests go through ListNamespaces and then
// compare its CallResult with the requests that the emulator recorded. A test may put its own
// context or client in place of the ones made here, since every call is handed the context it
// works with.
class BouncerClient : public EmulatorTest {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp makes gtest skip the test body, so the tests can use emulator_
    // without checking it again.
    ASSERT_TRUE(emulator_);
    // Variables outlive a test within one process. What an earlier test mirrored, such as a region
    // list that points at another emulator, has to go before the context is made.
    for (const char* key : kMirroredKeys) (void)platform::UnsetEnv(key);
    (void)platform::SetEnv("ORVANECLOUD_CONFIG_HOME", ConfigHome().string());
    (void)platform::SetEnv("SSL_CERT_FILE", emulator_->CAFile());
    (void)platform::SetEnv("SB_REGIONS_URL", emulator_->RegionsURL());
    (void)platform::SetEnv("IAM_ENDPOINT", emulator_->BaseURL());
    (void)platform::SetEnv("ORVANECLOUD_CLI", "orvanecloud");
    (void)platform::SetEnv("SB_HTTP_RETRIES", "0");
    // The tests compare whole messages, so no colour sequences may end up in them.
    kit::terminal::SetColorSupport(false);
    testing::HostSession session = Session();
    // A key that the host file does not normally hold. The refresh test reads it back to show that
    // rewriting the file keeps what it does not know.
    session.extra["PlantedKey"] = {{"kept", true}};
    // The session is stored before the context is made. A test that stores another session has to
    // make a new context afterwards, too.
    Login(session);
    context_ = NewContext();
    // Generous: a loaded machine must not turn slow answers into time-outs.
    client_ = service::NewBouncerAPIClient(*context_, std::chrono::seconds(60));
  }
  void TearDown() override {
    // A test may have installed a logger that writes to a stream local to its body. That stream is
    // already destroyed when TearDown runs, so the logger has to be replaced here.
    kit::trace::SetLogger(std::make_unique<kit::trace::NullLogger>());
    for (const char* key : kMirroredKeys) (void)platform::UnsetEnv(key);
  }

  // Makes a context with a token refresher of its own. Configuration errors are reported through
  // callbacks and not returned, so both callbacks turn them into test failures, which do not stop
  // the test.
  std::unique_ptr<kit::plugin::PluginContext> NewContext() {
    kit::plugin::PluginContextOptions options;
    options.on_config_error = [](const base::Error& error) { ADD_FAILURE() << error.message; };
    options.on_plugin_config_error = [](const base::Error& error) { ADD_FAILURE() << error.message; };
    options.token_refresher = kit::authentication::NewTokenRefresher();
    return kit::plugin::NewPluginContext("stowbay", std::move(options));
  }

  // GET /namespaces through the full discipline.
  CallResult ListNamespaces(std::vector<std::string>* names = nullptr) {
    // The sink needs a vector to decode into even when the caller does not want the names. This
    // local one lives until the call has returned.
    std::vector<std::string> ignored;
    kit::rest::Request request = client_->newRequest("GET", "/namespaces", *context_);
    return client_->doAndWrapBouncerErrors(request, kit::rest::ResponseSink::Into(names ? *names : ignored),
                                           *context_);
  }

  std::unique_ptr<kit::plugin::PluginContext> context_;
  std::unique_ptr<service::BouncerAPIClient> client_;
};

// One call by the caller becomes three requests: the first is answered with 401, the token is
// renewed, and the request is repeated with the new token. The caller sees just the final 200.
TEST_F(BouncerClient, RefreshesOnceOn401AndKeepsUnknownHostKeys) {
  emulator_->Update([](emulator::State& state) { state.namespaces = {"team-a"}; });
  emulator_->ExpireAccessTokens();
  std::vector<std::string> names;
  CallResult result = ListNamespaces(&names);
  EXPECT_EQ(result.status, 200);
  EXPECT_TRUE(result.errors.empty());
  EXPECT_EQ(names, std::vector<std::string>{"team-a"});

  auto refreshed = emulator_->LastRefreshed();
  ASSERT_TRUE(refreshed);
  auto requests = emulator_->RequestsTo("/namespaces");
  // Fatal, because the next lines index both requests.
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].Header("Authorization"), "Bearer " + tokens_.access_token);
  EXPECT_EQ(requests[1].Header("Authorization"), "Bearer " + refreshed->access_token);
  EXPECT_EQ(emulator_->RequestsTo("/identity/token").size(), 1u);

  // The renewed tokens must also reach the file, or the next process would start with the expired
  // ones. The access token is stored with its "Bearer " prefix, the refresh token without one.
  nlohmann::json host = HostFile();
  EXPECT_EQ(host.value("IAMToken", ""), "Bearer " + refreshed->access_token);
  EXPECT_EQ(host.value("IAMRefreshToken", ""), refreshed->refresh_token);
  EXPECT_EQ(host["PlantedKey"], nlohmann::json({{"kept", true}}));
}

TEST_F(BouncerClient, FailedRefreshStillRepeatsTheRequestOnce) {
  testing::HostSession session = Session();
  session.iam_refresh_token = "unknown-refresh-token";
  Login(session);
  // The context of SetUp was made from the session with the good refresh token, so it is replaced.
  context_ = NewContext();
  emulator_->ExpireAccessTokens();
  CallResult result = ListNamespaces();
  EXPECT_EQ(result.status, 401);
  EXPECT_EQ(result.errors, std::vector<std::string>{"The provided authorization token has expired."});
  auto requests = emulator_->RequestsTo("/namespaces");
  // The repeat does not depend on the refresh having worked: it goes out with the old token, and
  // its 401 is what the caller gets.
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].Header("Authorization"), "Bearer " + tokens_.access_token);
  EXPECT_EQ(emulator_->RequestsTo("/identity/token").size(), 1u);
}

TEST_F(BouncerClient, SecondUnauthorizedIsNotRefreshedAgain) {
  Fault fault = Fault::Unauthorized("/namespaces");
  // Two faults cover the first request and its repeat. The refresh in between is not disturbed, as
  // the fault is bound to the path /namespaces.
  fault.times = 2;
  emulator_->InjectFault(fault);
  CallResult result = ListNamespaces();
  EXPECT_EQ(result.status, 401);
  EXPECT_EQ(emulator_->RequestsTo("/namespaces").size(), 2u);
  EXPECT_EQ(emulator_->RequestsTo("/identity/token").size(), 1u);
}

TEST_F(BouncerClient, OnlyUnauthorizedStartsARefreshAndARepeat) {
  struct Case {
    std::string name;
    Fault fault;
    int status;
  };
  const Case cases[] = {
      {"forbidden", Fault::Error("/namespaces", 403, "SBG0001E", "forbidden"), 403},
      {"bad request", Fault::Error("/namespaces", 400, "SBG0002E", "bad"), 400},
      {"not found", Fault::Error("/namespaces", 404, "SBG0003E", "missing"), 404},
      // Answers without a service error body count as an internal error.
      {"proxy authentication", Fault::NotJSON("/namespaces", 407), 600},
      {"server error", Fault::Error("/namespaces", 500, "SBG0004E", "broken"), 500},
      {"unavailable, no body", Fault::EmptyBody("/namespaces", 503), 600},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The emulator lives through the whole loop, so the records are dropped to let the counts
    // below start from zero for each case.
    emulator_->ClearRequests();
    emulator_->ClearFaults();
    emulator_->InjectFault(c.fault);
    CallResult result = ListNamespaces();
    EXPECT_EQ(result.status, c.status);
    EXPECT_FALSE(result.errors.empty());
    EXPECT_EQ(emulator_->RequestsTo("/namespaces").size(), 1u);
    EXPECT_EQ(emulator_->RequestsTo("/identity/token").size(), 0u);
  }
}

TEST_F(BouncerClient, MapsServiceErrorBodies) {
  const std::string host = emulator_->RegistryHost();
  struct Case {
    std::string name;
    Fault fault;
    int status;
    std::vector<std::string> errors;
  };
  // A known code selects a text of the client's own, so the "ignored" message of SBN0001E does not
  // appear. An unknown code that starts with SB gives the bare message, while a foreign one is put
  // in front: "E42: bad thing". The incident ID is added at 503 but not at 400. Status 600 lies
  // outside the HTTP range and marks answers that the client could not use. An empty error list
  // does not mean success: SBI0001I keeps its 404.
  const Case cases[] = {
      {"disabled in region",
       Fault::Error("/namespaces", 403, "SBG0015E", "disabled"),
       403,
       {"This action is currently disabled in us-south. Try again in a different region. To switch regions, run "
        "'orvanecloud sb region-set'."}},
      {"no namespaces", Fault::Error("/namespaces", 404, "SBI0001I", "none"), 404, {}},
      {"namespace taken",
       Fault::Error("/namespaces", 409, "SBN0003E", "taken"),
       409,
       {"The requested namespace is already in use in registry '" + host + "'.\nChoose a different namespace."}},
      {"incident from 500",
       Fault::Error("/namespaces", 503, "SBN0001E", "ignored", "req-42"),
       503,
       {"An internal server error occurred while listing your namespaces.\nTry again later. \nIncident ID:  req-42"}},
      {"no incident below 500",
       Fault::Error("/namespaces", 400, "SBN0001E", "ignored", "req-42"),
       400,
       {"An internal server error occurred while listing your namespaces.\nTry again later."}},
      {"unknown SB code", Fault::Error("/namespaces", 400, "SBX9999E", "Service says no"), 400, {"Service says no"}},
      {"foreign code", Fault::Error("/namespaces", 400, "E42", "bad thing"), 400, {"E42: bad thing"}},
      {"not JSON", Fault::NotJSON("/namespaces", 502), 600, {"An internal server error occurred."}},
      {"empty body", Fault::EmptyBody("/namespaces", 500), 600, {"An internal server error occurred."}},
      {"empty errors list", Fault::EmptyErrors("/namespaces", 500), 500, {}},
      {"redirect loop", Fault::Redirect("/namespaces"), 600, {"An internal server error occurred."}},
      {"many megabytes",
       Fault::NotJSON("/namespaces", 500, std::string(24 << 20, 'x')),
       600,
       {"An internal server error occurred."}},
      {"cut answer", Fault::Cut("/namespaces"), 600, {"An internal server error occurred."}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    emulator_->ClearFaults();
    Fault fault = c.fault;
    // The fault must not be used up by one request: in the redirect loop each hop has to be
    // redirected again. That is why every round begins by clearing the faults.
    fault.times = -1;
    emulator_->InjectFault(fault);
    CallResult result = ListNamespaces();
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.errors, c.errors);
  }
}

TEST_F(BouncerClient, TimeLimitEndsASlowAnswer) {
  Fault fault = Fault::Delay("/namespaces", std::chrono::milliseconds(5000));
  fault.times = -1;
  emulator_->InjectFault(fault);
  // The time limit is given when the client is made, so the client of SetUp with its 60 seconds is
  // replaced.
  client_ = service::NewBouncerAPIClient(*context_, std::chrono::milliseconds(500));
  const auto started = std::chrono::steady_clock::now();
  CallResult result = ListNamespaces();
  // The bound lies between the limit of 500 ms and the delay of 5000 ms. It leaves a slow machine
  // 3500 ms to spare and still fails if the client waits for the answer.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(4000));
  EXPECT_EQ(result.status, 600);
  EXPECT_EQ(result.errors, std::vector<std::string>{"The request timed out."});
}

TEST_F(BouncerClient, ConnectionRefusedIsAnInternalError) {
  std::string unused = UnusedLoopbackURL();
  // Keeps the part before the path, to which the API's base path is added below.
  unused = unused.substr(0, unused.find("/static"));
  // Declared before the client that is built on it, and so destroyed after it.
  kit::rest::Client restc;
  service::BouncerAPIClient client(restc, unused + "/api/v1");
  kit::rest::Request request = client.newRequest("GET", "/namespaces", *context_);
  CallResult result = client.doAndWrapBouncerErrors(request, {}, *context_);
  EXPECT_EQ(result.status, 600);
  // A refused connection gets the general text; an expired time limit has a text of its own, as
  // the test above shows.
  EXPECT_EQ(result.errors, std::vector<std::string>{"An internal server error occurred."});
}

TEST_F(BouncerClient, TraceOfARefreshShowsNoSecrets) {
  std::ostringstream trace;
  kit::trace::SetLogger(kit::trace::NewStreamLogger(trace));
  emulator_->ExpireAccessTokens();
  CallResult result = ListNamespaces();
  EXPECT_TRUE(result.errors.empty());
  auto refreshed = emulator_->LastRefreshed();
  ASSERT_TRUE(refreshed);
  const std::string text = trace.str();
  // Shows that the trace was recording and covered the refresh. Without this, an empty trace would
  // pass the search for secrets below.
  EXPECT_NE(text.find("Got a 401 from IAM, refresh the token."), std::string::npos) << text;
  // The tokens from before and after the refresh are both searched for, as the exchange carries
  // the old refresh token out and the new pair back.
  for (const std::string& secret :
       {tokens_.access_token, tokens_.refresh_token, refreshed->access_token, refreshed->refresh_token}) {
    EXPECT_EQ(text.find(secret), std::string::npos) << text;
  }
}

// GetMessage returns a bare string with no status, so to its caller a failure looks the same as
// having no notice.
TEST_F(BouncerClient, GetMessageIsEmptyOnAnyFailure) {
  emulator_->Update([](emulator::State& state) { state.notice = "Hello."; });
  EXPECT_EQ(client_->GetMessage(*context_), "Hello.");
  emulator_->InjectFault(Fault::Error("/messages", 500, "SBC0028E", "x"));
  EXPECT_EQ(client_->GetMessage(*context_), "");
}

TEST_F(BouncerClient, GetMessageReadsANoticeOfAtMost64KiB) {
  // A JSON string of `bytes` bytes, quotes included.
  auto notice = [](size_t bytes) { return "\"" + std::string(bytes - 2, 'n') + "\""; };
  struct Case {
    std::string name;
    Fault fault;
    std::string want;
  };
  // The limit counts the bytes of the body, not the letters of the decoded text: 65,536 bytes are
  // 65,534 letters and two quotes. One byte more gives an empty notice and not a shortened one.
  // The endless body shows that reading stops by itself and does not wait for the end.
  const Case cases[] = {
      {"at the limit", Fault::NotJSON("/messages", 200, notice(65'536)), std::string(65'534, 'n')},
      {"one byte over", Fault::NotJSON("/messages", 200, notice(65'537)), ""},
      {"endless", Fault::EndlessBody("/messages", "\"n\""), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    emulator_->InjectFault(c.fault);
    EXPECT_EQ(client_->GetMessage(*context_), c.want);
  }
}

// Answers are read with Go's rules: of two members for one field, the later
// wins, also when the two keys differ in letter case.
TEST_F(BouncerClient, ReadsRepeatedMembersOfAnAnswerInTheirOrder) {
  emulator_->Update([](emulator::State& state) { state.namespaces = {"team"}; });
  // "Id" and "ID" both match the field ID, so the second value replaces the first.
  emulator_->InjectFault(Fault::NotJSON("/images/team/web:1/json", 200,
                                        R"({"Id": "sha256:first", "ID": "sha256:second", "Os": "linux"})"));
  auto inspected = client_->InspectImage(*context_, "team/web:1");
  ASSERT_TRUE(inspected.ok()) << inspected.errors.front();
  EXPECT_EQ(inspected.value.ID, "sha256:second");
  EXPECT_EQ(inspected.value.Os, "linux");

  Fault repeated = Fault::Error("/namespaces", 400, "", "");
  // The body is written by hand because the same member has to appear twice, in two spellings. The
  // code does not start with SB, so it is put in front of the message that won.
  repeated.body = R"({"code": "XA1", "message": "first", "Message": "second"})";
  emulator_->InjectFault(repeated);
  CallResult result = ListNamespaces();
  EXPECT_EQ(result.status, 400);
  EXPECT_EQ(result.errors, std::vector<std::string>{"XA1: second"});
}

}  // namespace
}  // namespace stowbay::e2e
