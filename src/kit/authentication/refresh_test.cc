/*
 * Drives the refresh functions and the two token clients against a loopback HTTP server and a
 * temporary configuration home. A test gives FakeTokenService a status and a body, points a
 * HostConfig or a client configuration at its url(), makes the call, and then compares the result,
 * the request the service recorded and, for refreshes, the files on disk. The answer has to be set
 * before the call, because the handler reads it while serving the request.
 */
#include "kit/authentication/refresh.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>

#include <nlohmann/json.hpp>

#include "kit/authentication/iam_client.h"
#include "kit/authentication/installation_settings.h"
#include "kit/authentication/uaa_client.h"
#include "kit/configuration/core_config.h"
#include "kit/rest/test_server.h"
#include "kit/rest/trace_logging_transport.h"
#include "kit/terminal/color.h"
#include "kit/trace/printer.h"

namespace stowbay::kit::authentication {
namespace {

using rest::testing::ScopedEnv;

// A token service on a loopback port: records what it was sent and answers
// with the status and body the test gives.
class FakeTokenService {
 public:
  // Registers one handler for both the IAM and the UAA path, so a test tells from `path` which one
  // was used. The handler captures `this` and works on the public fields, and the lock keeps two
  // requests from mixing their records. The routes are registered before the runner is given the
  // server.
  FakeTokenService() {
    auto handler = [this](const httplib::Request& request, httplib::Response& response) {
      std::lock_guard lock(mutex_);
      ++requests;
      path = request.path;
      body = request.body;
      authorization = request.get_header_value("Authorization");
      content_type = request.get_header_value("Content-Type");
      accept = request.get_header_value("Accept");
      response.status = status;
      response.set_content(answer, "application/json");
    };
    server_.Post("/identity/token", handler);
    server_.Post("/oauth/token", handler);
    runner_ = std::make_unique<rest::testing::ServerRunner>(server_);
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(runner_->port()); }

  // `status` and `answer` are what the test sets, and they stay in force until changed. The other
  // fields describe the latest request, each new one overwriting them, while `requests` counts up
  // over the life of the service.
  int status = 200;
  std::string answer;
  int requests = 0;
  std::string path, body, authorization, content_type, accept;

 private:
  std::mutex mutex_;
  httplib::Server server_;
  // Declared after the server so that it is destroyed first, while the server it refers to still
  // exists.
  std::unique_ptr<rest::testing::ServerRunner> runner_;
};

// Returns the bytes of the file unchanged, since binary mode does no newline translation; this
// lets a test compare two readings exactly. A file that cannot be opened gives an empty string.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// A host configuration home with a logged-in session.
class HostConfig {
 public:
  // Writes the host file at once but leaves the store unopened. The SECRET- values are distinctive
  // texts that can be searched for in a trace, and UnknownKey is there to show that a token write
  // keeps members it does not deal with. The Cloud Foundry path lies in a .cf directory beside the
  // host file, and nothing is created there until WriteCF.
  explicit HostConfig(const std::string& iam_endpoint) {
    nlohmann::json host = {{"IAMEndpoint", iam_endpoint},
                           {"IAMToken", "Bearer SECRET-OLD-ACCESS"},
                           {"IAMRefreshToken", "SECRET-OLD-REFRESH"},
                           {"SDKVersion", "0.2.1"},
                           {"UnknownKey", {{"kept", true}}}};
    host_path_ = rest::testing::WriteTempFile("config.json", host.dump(2));
    cf_path_ = (std::filesystem::path(host_path_).parent_path() / ".cf" / "config.json").string();
  }
  // Call this before the first store() so that the file is there when the store is created.
  void WriteCF(const nlohmann::json& cf) {
    std::filesystem::create_directories(std::filesystem::path(cf_path_).parent_path());
    std::ofstream(cf_path_) << cf.dump(2);
  }
  // Creates the store on first use and returns the same one afterwards, so a refresh and the
  // checks after it see one state. The error callback captures `this`, so the HostConfig must
  // outlive any use of the store.
  configuration::ReadWriter& store() {
    if (!store_) {
      store_ = configuration::NewCoreConfigFromPath(cf_path_, host_path_, [this](const base::Error& error) {
        errors_.push_back(error.message);
      });
    }
    return *store_;
  }
  std::string HostFile() const { return ReadFile(host_path_); }
  nlohmann::json HostJSON() const { return nlohmann::json::parse(HostFile()); }
  nlohmann::json CFJSON() const { return nlohmann::json::parse(ReadFile(cf_path_)); }
  const std::vector<std::string>& errors() const { return errors_; }

 private:
  std::string host_path_;
  std::string cf_path_;
  std::shared_ptr<configuration::ReadWriter> store_;
  std::vector<std::string> errors_;
};

// A complete successful answer. Its type and access token are joined to "Bearer SECRET-NEW-ACCESS"
// by a refresh; the remaining members are checked through the client directly.
const char kTokenAnswer[] =
    R"({"access_token":"SECRET-NEW-ACCESS","refresh_token":"SECRET-NEW-REFRESH","token_type":"Bearer",)"
    R"("expiration":1700000000,"scope":"ibm openid","ims_user_id":118})";

// Blanks the three variables for the length of a test, so that values from the machine running it
// cannot change the endpoint or the credentials. A test that needs one of them sets it again in
// its own scope.
class RefreshIAMTokenTest : public ::testing::Test {
 protected:
  ScopedEnv no_endpoint_{"IAM_ENDPOINT", ""};
  ScopedEnv no_id_{"SB_IAM_CLIENT_ID", ""};
  ScopedEnv no_secret_{"SB_IAM_CLIENT_SECRET", ""};
  FakeTokenService service_;
};

// Follows one successful refresh from end to end: the returned text, the request as sent, the
// values in the store and the values in the file.
TEST_F(RefreshIAMTokenTest, SendsTheRefreshGrantAndWritesBothTokens) {
  service_.answer = kTokenAnswer;
  HostConfig config(service_.url());
  auto token = RefreshIAMToken(config.store());
  ASSERT_TRUE(token) << token.error().message;
  EXPECT_EQ(*token, "Bearer SECRET-NEW-ACCESS");

  EXPECT_EQ(service_.path, "/identity/token");
  // The fields appear in name order, and the refresh token sent is the old one from the host file.
  EXPECT_EQ(service_.body, "grant_type=refresh_token&refresh_token=SECRET-OLD-REFRESH&response_type=cloud_iam");
  EXPECT_EQ(service_.authorization, "Basic dHc6a3E=");  // tw:kq
  EXPECT_EQ(service_.content_type, "application/x-www-form-urlencoded");
  EXPECT_EQ(service_.accept, "application/json");

  EXPECT_EQ(config.store().IAMToken(), "Bearer SECRET-NEW-ACCESS");
  EXPECT_EQ(config.store().IAMRefreshToken(), "SECRET-NEW-REFRESH");
  // The file is parsed afresh, which shows that the new tokens reached the disk and not just the
  // store's memory.
  nlohmann::json file = config.HostJSON();
  EXPECT_EQ(file["IAMToken"], "Bearer SECRET-NEW-ACCESS");
  EXPECT_EQ(file["IAMRefreshToken"], "SECRET-NEW-REFRESH");
  EXPECT_EQ(file["UnknownKey"], (nlohmann::json{{"kept", true}}));
  EXPECT_EQ(file["IAMEndpoint"], service_.url());
  EXPECT_TRUE(config.errors().empty());
}

TEST_F(RefreshIAMTokenTest, EnvironmentOverridesEndpointAndClientCredentials) {
  service_.answer = kTokenAnswer;
  // The configured endpoint is a port where nothing listens, so the call can succeed only if the
  // variable takes precedence.
  HostConfig config("http://127.0.0.1:" + std::to_string(rest::testing::UnusedPort()));
  ScopedEnv endpoint("IAM_ENDPOINT", service_.url());
  ScopedEnv secret("SB_IAM_CLIENT_SECRET", "zz");
  auto token = RefreshIAMToken(config.store());
  ASSERT_TRUE(token) << token.error().message;
  EXPECT_EQ(service_.requests, 1);
  EXPECT_EQ(service_.authorization, "Basic dHc6eno=");  // tw:zz
  EXPECT_EQ(IAMClientSecret(), "zz");
}

// The variable is blank from the fixture and the configured endpoint is empty too, so the refresh
// ends before a client is built.
TEST_F(RefreshIAMTokenTest, NoEndpointSendsNothing) {
  HostConfig config("");
  auto token = RefreshIAMToken(config.store());
  ASSERT_FALSE(token);
  EXPECT_EQ(token.error().message, "IAM endpoint is not set");
  EXPECT_EQ(service_.requests, 0);
}

// Covers failures at different stages: an answer with status 200 that does not decode or is empty,
// an error body the client knows, and one that is not JSON. In the invalid-token row errorDetails
// is empty, so the text comes from errorMessage instead.
TEST_F(RefreshIAMTokenTest, FailuresWriteNothing) {
  struct Case {
    const char* name;
    int status;
    std::string answer;
    std::string want;
  } cases[] = {
      {"fractional expiration", 200, R"({"access_token":"a","token_type":"Bearer","expiration":1.5})",
       R"(json: cannot read 1.5 into the whole-number member "expiration")"},
      {"empty answer", 200, "", "empty response body"},
      {"invalid token", 400,
       R"({"errorCode":"TWNIM0407E","errorMessage":"Provided refresh token is expired","errorDetails":""})",
       "Invalid token: Provided refresh token is expired"},
      {"not JSON", 500, "<html>oops</html>",
       "Error response from server. Status code: 500; message: <html>oops</html>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    service_.status = c.status;
    service_.answer = c.answer;
    HostConfig config(service_.url());
    // Taken before the store is opened, so a rewrite caused by opening it would show up as well as
    // one caused by the refresh.
    const std::string before = config.HostFile();
    auto token = RefreshIAMToken(config.store());
    ASSERT_FALSE(token);
    EXPECT_EQ(token.error().message, c.want);
    EXPECT_EQ(config.HostFile(), before);
    EXPECT_EQ(config.store().IAMToken(), "Bearer SECRET-OLD-ACCESS");
  }
}

TEST_F(RefreshIAMTokenTest, TracedRefreshShowsNoToken) {
  // Colour sequences inside the trace could split the texts searched for below.
  terminal::SetColorSupport(false);
  service_.answer = kTokenAnswer;
  HostConfig config(service_.url());
  std::ostringstream trace_text;
  auto printer = trace::NewStreamLogger(trace_text);
  // The transport gets a plain pointer to the printer, so `printer` has to stay alive as long as
  // `http` is used.
  auto http = std::make_shared<rest::HTTPClient>(
      rest::HTTPClient{std::make_shared<rest::TraceLoggingTransport>(nullptr, printer.get()), {}});
  auto token = RefreshIAMToken(config.store(), http);
  ASSERT_TRUE(token) << token.error().message;
  const std::string trace = trace_text.str();
  // These two checks prove that the exchange was traced at all; with an empty trace the absence
  // checks below would pass without meaning anything.
  EXPECT_NE(trace.find("POST /identity/token HTTP/1.1"), std::string::npos) << trace;
  EXPECT_NE(trace.find("HTTP/1.1 200 OK"), std::string::npos) << trace;
  // The four texts cover the places a secret travels: the old refresh token in the request form,
  // the two new tokens in the answer, and the encoded client credentials in the Authorization
  // header.
  for (const char* secret : {"SECRET-OLD-REFRESH", "SECRET-NEW-ACCESS", "SECRET-NEW-REFRESH", "dHc6a3E="}) {
    SCOPED_TRACE(secret);
    EXPECT_EQ(trace.find(secret), std::string::npos) << trace;
  }
}

// Pins which error kind and message each IAM error body gives. Non-empty errorDetails are
// preferred to errorMessage, and a nested requirements code turns the error into an
// external-authentication one that reports the nested code and text. A body without a code, or
// with a code of the wrong type, is not mapped and is quoted whole with its status.
TEST(IAMGetToken, MapsErrorBodies) {
  FakeTokenService service;
  struct Case {
    const char* name;
    int status;
    std::string answer;
    TokenError::Kind kind;
    std::string want;
  } cases[] = {
      {"invalid token with details", 400,
       R"({"errorCode":"TWNIM0407E","errorMessage":"expired","errorDetails":"The refresh token expired at noon"})",
       TokenError::Kind::kInvalidToken, "Invalid token: The refresh token expired at noon"},
      {"external authentication", 400,
       R"({"errorCode":"TWNIM0400E","errorMessage":"x","requirements":{"code":"TWNIM0513E","error":"MFA required"}})",
       TokenError::Kind::kExternalAuthentication,
       "External authentication failed. Error code: TWNIM0513E, message: MFA required"},
      {"other code", 503, R"({"errorCode":"TWNIM5003E","errorMessage":"busy"})", TokenError::Kind::kServer,
       "Remote server error. Status code: 503, error code: TWNIM5003E, message: busy"},
      {"no code", 400, R"({"errorMessage":"no code"})", TokenError::Kind::kOther,
       R"(Error response from server. Status code: 400; message: {"errorMessage":"no code"})"},
      {"code of wrong type", 400, R"({"errorCode":7})", TokenError::Kind::kOther,
       R"(Error response from server. Status code: 400; message: {"errorCode":7})"},
  };
  iam::Config config = iam::DefaultConfig();
  // Setting this endpoint alone is enough for requests to arrive at /identity/token on the
  // service.
  config.IAMEndpoint = service.url();
  const iam::Client client = iam::NewClient(config, rest::NewClient());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    service.status = c.status;
    service.answer = c.answer;
    iam::TokenResult result = client.GetToken(RefreshTokenRequest("r"));
    ASSERT_TRUE(result.error.has_value());
    EXPECT_EQ(result.error->kind, c.kind);
    EXPECT_EQ(result.error->message, c.want);
  }
  // The same client is used again after the failures, now for the fields that the refresh
  // functions do not pass on.
  service.status = 200;
  service.answer = kTokenAnswer;
  iam::TokenResult ok = client.GetToken(RefreshTokenRequest("r"));
  ASSERT_TRUE(ok.token.has_value());
  EXPECT_EQ(ok.token->Expiry, 1700000000);
  EXPECT_EQ(ok.token->IMSUserID, 118);
  EXPECT_EQ(ok.token->Scope, "ibm openid");
}

// Asking for the uaa response type as well makes the IAM client add the UAA client's id and secret
// to the form. The types are joined by a comma, which form encoding turns into %2C.
TEST(IAMGetToken, UAAResponseTypeAddsTheUAAClient) {
  FakeTokenService service;
  service.answer = kTokenAnswer;
  iam::Config config = iam::DefaultConfig();
  // Names under .invalid never resolve, so success shows that an explicit TokenEndpoint is used in
  // place of this one.
  config.IAMEndpoint = "http://unused.invalid";
  config.TokenEndpoint = service.url() + "/identity/token";
  config.UAAClientSecret = "s";
  const iam::Client client = iam::NewClient(config, rest::NewClient());
  // The option runs after the refresh token is set and replaces the whole list of response types.
  TokenRequest request = RefreshTokenRequest("r", {[](TokenRequest& r) { r.SetResponseType({"cloud_iam", "uaa"}); }});
  iam::TokenResult result = client.GetToken(request);
  ASSERT_TRUE(result.token.has_value());
  EXPECT_EQ(service.body,
            "grant_type=refresh_token&refresh_token=r&response_type=cloud_iam%2Cuaa&uaa_client_id=cf&uaa_client_secret=s");
}

// The UAA counterpart of the IAM table. The two known codes are spelled differently,
// "invalid-token" with a hyphen and "invalid_grant" with an underscore, and another code becomes a
// server error whatever the status. Without a code, or without JSON, the body is quoted as it
// came.
TEST(UAAGetToken, MapsErrorBodies) {
  FakeTokenService service;
  struct Case {
    const char* name;
    int status;
    std::string answer;
    TokenError::Kind kind;
    std::string want;
  } cases[] = {
      {"invalid token", 401, R"({"error":"invalid-token","error_description":"expired"})",
       TokenError::Kind::kInvalidToken, "Invalid token: expired"},
      {"invalid grant", 400, R"({"error":"invalid_grant","error_description":"bad refresh"})",
       TokenError::Kind::kInvalidGrantType, "Invalid grant type: bad refresh"},
      {"other code", 503, R"({"error":"busy","error_description":"later"})", TokenError::Kind::kServer,
       "Remote server error. Status code: 503, error code: busy, message: later"},
      {"no code", 400, R"({"error_description":"no code"})", TokenError::Kind::kOther,
       R"(Error response from server. Status code: 400; message: {"error_description":"no code"})"},
      {"not JSON", 502, "bad gateway", TokenError::Kind::kOther,
       "Error response from server. Status code: 502; message: bad gateway"},
  };
  // ClientID is not given here, so the credentials checked after the loop also pin its default,
  // "cf".
  const uaa::Client client = uaa::NewClient({.UAAEndpoint = service.url(), .ClientSecret = "s"}, rest::NewClient());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    service.status = c.status;
    service.answer = c.answer;
    uaa::TokenResult result = client.GetToken(RefreshTokenRequest("r"));
    ASSERT_TRUE(result.error.has_value());
    // An error and a token exclude each other in the result.
    EXPECT_FALSE(result.token.has_value());
    EXPECT_EQ(result.error->kind, c.kind);
    EXPECT_EQ(result.error->message, c.want);
  }
  EXPECT_EQ(service.authorization, "Basic Y2Y6cw==");  // cf:s
  service.status = 200;
  service.answer = R"({"access_token":"A","token_type":"bearer","expires_in":60,"scope":"openid"})";
  uaa::TokenResult ok = client.GetToken(RefreshTokenRequest("r"));
  ASSERT_TRUE(ok.token.has_value());
  EXPECT_FALSE(ok.error.has_value());
  EXPECT_EQ(ok.token->AccessToken, "A");
  // The value of expires_in is handed on as it stands, a number of seconds and not a point in
  // time.
  EXPECT_EQ(ok.token->Expiry, 60);
  EXPECT_EQ(ok.token->Scope, "openid");
}

// Runs a UAA refresh against a Cloud Foundry file, then a second one that is refused. The host
// endpoint is empty, which does not matter because this path takes its address from
// AuthorizationEndpoint.
TEST(RefreshUAAToken, SendsTheCFClientAndWritesTheCFFile) {
  FakeTokenService service;
  service.answer = R"({"access_token":"UA","refresh_token":"UR","token_type":"bearer","expires_in":43199})";
  HostConfig config("");
  config.WriteCF({{"ConfigVersion", 3},
                  {"Target", "https://api.cf.test"},
                  {"APIVersion", "3.0"},
                  {"AuthorizationEndpoint", service.url()},
                  {"RefreshToken", "U1"},
                  {"Other", "kept"}});
  auto token = RefreshUAAToken(config.store());
  ASSERT_TRUE(token) << token.error().message;
  EXPECT_EQ(*token, "bearer UA");
  EXPECT_EQ(service.path, "/oauth/token");
  // The client adds the empty scope field first, yet it comes last here because the body is
  // ordered by name.
  EXPECT_EQ(service.body, "grant_type=refresh_token&refresh_token=U1&response_type=uaa&scope=");
  EXPECT_EQ(service.authorization, "Basic Y2Y6");  // cf:
  nlohmann::json file = config.CFJSON();
  EXPECT_EQ(file["AccessToken"], "bearer UA");
  EXPECT_EQ(file["RefreshToken"], "UR");
  EXPECT_EQ(file["Other"], "kept");

  // The service now refuses, and the same store is used, so the mapped message must come through
  // the refresh function unchanged.
  service.status = 401;
  service.answer = R"({"error":"invalid_grant","error_description":"bad refresh"})";
  token = RefreshUAAToken(config.store());
  ASSERT_FALSE(token);
  EXPECT_EQ(token.error().message, "Invalid grant type: bad refresh");
}

// No Cloud Foundry file is written, so the store has no API endpoint and the refresh stops at its
// first check.
TEST(RefreshUAAToken, NeedsACloudFoundryEndpoint) {
  HostConfig config("");
  auto token = RefreshUAAToken(config.store());
  ASSERT_FALSE(token);
  EXPECT_EQ(token.error().message, "CloudFoundry API endpoint is not set");
}

}  // namespace
}  // namespace stowbay::kit::authentication
