/*
 * Runs a real emulator in-process and talks to it over HTTPS, checking status codes, exact bodies
 * and error codes from outside and the emulator's state through direct calls such as Snapshot and
 * Update. Each fixture test gets its own started emulator plus one issued session, and sends
 * requests through short-lived clients that carry this session. Tests shape the emulator by
 * seeding, updating state or queueing faults before a request, so the order of these calls
 * matters. Two tests outside the fixture start emulators themselves, one for other options and one
 * for repeated start and stop; a third calls the seeding function on a bare State. Small helpers
 * decode token claims, pack charts and check the common error shape.
 */
#include "emulator/emulator.h"

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <openssl/evp.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace stowbay::emulator {
namespace {

using json = nlohmann::json;

// An independent client: cpp-httplib trusting only the emulator's CA.
class EmulatorTest : public ::testing::Test {
 protected:
  // Runs before each fixture test, so no state, fault or recorded request carries over from one
  // test to the next. A failed start is a fatal failure here, and googletest then skips the test
  // body, which would otherwise dereference a null emu_.
  void SetUp() override {
    auto started = Emulator::Start();
    ASSERT_TRUE(started) << started.error().message;
    emu_ = std::move(*started);
    // The session and account are read once. A test that later expires tokens or changes the
    // identity still sends these values through Session().
    tokens_ = emu_->IssueTokens();
    account_ = emu_->Snapshot().identity.account_id;
  }

  // Builds a new client, and so a new connection, on each call. The host is a parameter because
  // certificate verification compares it with the names in the certificate.
  std::unique_ptr<httplib::SSLClient> Client(const std::string& host = "127.0.0.1") {
    auto client = std::make_unique<httplib::SSLClient>(host, emu_->Port());
    client->set_ca_cert_path(emu_->CAFile().c_str());
    client->enable_server_certificate_verification(true);
    // Five seconds without data fail the request, so a stuck answer becomes a test failure instead
    // of a hang.
    client->set_read_timeout(5, 0);
    return client;
  }

  // Both headers are needed: ChecksTheSessionHeaders shows that leaving out either one is answered
  // with 400.
  httplib::Headers Session() const {
    return {{"Authorization", "Bearer " + tokens_.access_token}, {"Account", account_}};
  }

  // The client is a temporary that is gone when this returns; the Result owns the response, so it
  // stays usable. A transport failure gives an empty Result, which must be tested before its
  // status or body is read.
  httplib::Result Get(const std::string& path) { return Client()->Get(path.c_str(), Session()); }

  std::unique_ptr<Emulator> emu_;
  SessionTokens tokens_;
  std::string account_;
};

// Decodes standard-alphabet base64 whose "=" padding may have been dropped, as in token parts.
// Missing padding is added back until the length is a multiple of four, since EVP_DecodeBlock
// refuses other lengths. Bad input gives an empty string.
std::string Base64Decode(std::string text) {
  while (text.size() % 4 != 0) text += '=';
  // Four characters decode to three bytes, so a buffer as long as the text is always large enough.
  std::string out(text.size(), '\0');
  int size = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                             reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  if (size < 0) return {};
  // EVP_DecodeBlock counts padding as zero bytes: "YQ==" gives size 3, an "a" followed by two
  // zeros. The loop below strips these, so this helper suits text such as JSON but not data that
  // may itself end in zero bytes.
  out.resize(static_cast<size_t>(size));
  while (!out.empty() && out.back() == '\0') out.pop_back();
  return out;
}

// Verification is on, so the certificate has to match both the address and the name, not just
// chain to the CA.
TEST_F(EmulatorTest, ServesTLSTrustedThroughTheCAFileForLoopbackNames) {
  for (const char* host : {"127.0.0.1", "localhost"}) {
    SCOPED_TRACE(host);
    auto res = Client(host)->Get("/health");
    ASSERT_TRUE(res) << httplib::to_string(res.error());
    EXPECT_EQ(res->status, 200);
  }
  // The counterpart: with no CA file to load, the same request must fail, which shows that the
  // successes above depend on the emulator's CA file.
  httplib::SSLClient untrusting("127.0.0.1", emu_->Port());
  untrusting.set_ca_cert_path("/nonexistent");
  untrusting.enable_server_certificate_verification(true);
  EXPECT_FALSE(untrusting.Get("/health"));
}

// Sends one request per broken header combination. A missing header is answered with 400, a
// present but unacceptable one with 401, and each reason has its own code except that an unknown
// token and a wrong scheme share one.
TEST_F(EmulatorTest, ChecksTheSessionHeaders) {
  // Issued next to the valid session, so the expired case differs from the valid one in nothing
  // but the token.
  const std::string expired = emu_->IssueTokens(/*expired=*/true).access_token;
  struct Case {
    const char* name;
    httplib::Headers headers;
    int status;
    const char* code;
  } cases[] = {
      {"no token", {{"Account", account_}}, 400, "SBG0003E"},
      {"unknown token", {{"Authorization", "Bearer nope"}, {"Account", account_}}, 401, "SBG0014E"},
      {"not bearer", {{"Authorization", "Basic " + tokens_.access_token}, {"Account", account_}}, 401, "SBG0014E"},
      {"expired token", {{"Authorization", "Bearer " + expired}, {"Account", account_}}, 401, "SBG0016E"},
      {"no account", {{"Authorization", "Bearer " + tokens_.access_token}}, 400, "SBG0007E"},
      {"other account", {{"Authorization", "Bearer " + tokens_.access_token}, {"Account", "0000"}}, 401, "SBG0009E"},
      {"valid", Session(), 200, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto res = Client()->Get("/api/v1/namespaces", c.headers);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, c.status);
    // An empty code marks the case that must succeed. Its body is "[]" because a freshly started
    // emulator has no namespaces.
    if (*c.code) {
      json body = json::parse(res->body);
      EXPECT_EQ(body["code"], c.code);
      EXPECT_EQ(body["rc"], c.status);
      EXPECT_FALSE(body["request-id"].get<std::string>().empty());
    } else {
      EXPECT_EQ(res->body, "[]");
    }
  }
}

// Goes through the refresh grant in order: an unknown refresh token, a known one with other client
// credentials, then the working grant after the old access tokens have expired. The new access
// token is finally used on a request that the old one can no longer make.
TEST_F(EmulatorTest, RefreshGrantIssuesWorkingTokensAndRejectsUnknownOnes) {
  const std::string basic = "Basic dHc6a3E=";  // tw:kq
  // Takes the client credentials and the refresh token separately, so each refusal below changes
  // just one of the two.
  auto grant = [&](const std::string& authorization, const std::string& refresh_token) {
    return Client()->Post("/identity/token", {{"Authorization", authorization}, {"Accept", "application/json"}},
                          "grant_type=refresh_token&refresh_token=" + refresh_token + "&response_type=cloud_iam",
                          "application/x-www-form-urlencoded");
  };

  auto unknown = grant(basic, "not-a-token");
  ASSERT_TRUE(unknown);
  EXPECT_EQ(unknown->status, 400);
  json error = json::parse(unknown->body);
  EXPECT_EQ(error["errorCode"], "TWNIM0407E");
  EXPECT_EQ(error["errorDetails"], "");
  EXPECT_EQ(error["errorMessage"], "Provided refresh token is invalid.");

  // The refresh token is valid here, so the 400 can come only from the client credentials.
  auto wrong_client = grant("Basic " + std::string("d3Jvbmc6d3Jvbmc="), tokens_.refresh_token);
  ASSERT_TRUE(wrong_client);
  EXPECT_EQ(wrong_client->status, 400);

  // Expires the access tokens but must leave the refresh token usable. It has to come before the
  // grant, because the new access token is expected to work afterwards.
  emu_->ExpireAccessTokens();
  auto ok = grant(basic, tokens_.refresh_token);
  ASSERT_TRUE(ok);
  ASSERT_EQ(ok->status, 200);
  json token = json::parse(ok->body);
  EXPECT_EQ(token["token_type"], "Bearer");
  ASSERT_TRUE(emu_->LastRefreshed());
  EXPECT_EQ(token["access_token"], emu_->LastRefreshed()->access_token);
  EXPECT_EQ(token["refresh_token"], emu_->LastRefreshed()->refresh_token);
  EXPECT_TRUE(token["expiration"].is_number_integer());

  // The claims part decodes with the standard base64 alphabet.
  const std::string access = token["access_token"];
  // The claims lie between the two dots. For "h.ccc.s" first is 1 and second is 5, so the
  // substring starts at 2 and is 5 - 1 - 1 = 3 characters long.
  const size_t first = access.find('.');
  const size_t second = access.find('.', first + 1);
  ASSERT_NE(second, std::string::npos);
  json claims = json::parse(Base64Decode(access.substr(first + 1, second - first - 1)));
  const Identity identity = emu_->Snapshot().identity;
  EXPECT_EQ(claims["account"]["bss"], identity.account_id);
  EXPECT_EQ(claims["iam_id"], identity.iam_id);
  EXPECT_EQ(claims["email"], identity.email);
  EXPECT_GT(claims["exp"].get<std::int64_t>(), 0);

  // Get still sends the access token from SetUp, which was expired above, so the refusal shows
  // that refreshing does not revive the old token.
  auto old_session = Get("/api/v1/namespaces");
  ASSERT_TRUE(old_session);
  EXPECT_EQ(old_session->status, 401);
  auto new_session =
      Client()->Get("/api/v1/namespaces", {{"Authorization", "Bearer " + access}, {"Account", account_}});
  ASSERT_TRUE(new_session);
  EXPECT_EQ(new_session->status, 200);
}

// Checks that the claims part holds letters and digits only, so a reader gets the same bytes
// whether it expects the standard or the URL-safe alphabet, and needs no padding either.
TEST_F(EmulatorTest, TokenClaimsReadTheSameInBothBase64Alphabets) {
  // ">", "?" and "~" in the claims would yield "+" and "/" (or "-" and "_").
  const std::string name = ">>>???~~~ Dev?>~";
  // The identity must change before the token is issued; the token from SetUp was made with the
  // earlier name and email.
  emu_->Update([&](State& state) {
    state.identity.name = name;
    state.identity.email = "a?b>c~d@stowbay.example";
  });
  const std::string token = emu_->IssueTokens().access_token;
  const std::string claims_part = token.substr(token.find('.') + 1, token.rfind('.') - token.find('.') - 1);
  // The set leaves out "+", "/", "-", "_" and "=", the characters in which the two alphabets and
  // their padding differ.
  EXPECT_EQ(claims_part.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789"),
            std::string::npos)
      << claims_part;
  json claims = json::parse(Base64Decode(claims_part));
  EXPECT_EQ(claims["name"], name);
  EXPECT_EQ(claims["email"], "a?b>c~d@stowbay.example");
}

// Sends one PATCH and compares the recorded request with what was sent. The query is kept as it
// was on the wire, while Param gives the decoded value, and header names are found regardless of
// case.
TEST_F(EmulatorTest, RecordsRequestsWithQueryHeadersAndBody) {
  emu_->SeedDemoState();
  // Clears the record so that index 0 below is certain to be the PATCH.
  emu_->ClearRequests();
  auto res = Client()->Patch(
      "/api/v1/quotas?x=1&y=a%20b",
      {{"Authorization", "Bearer " + tokens_.access_token}, {"Account", account_}, {"X-Region", "us-south"}},
      R"({"traffic":0,"store":100})", "application/json");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 204);
  auto recorded = emu_->RequestsTo("/quotas");
  ASSERT_EQ(recorded.size(), 1u);
  EXPECT_EQ(recorded[0].method, "PATCH");
  EXPECT_EQ(recorded[0].path, "/api/v1/quotas");
  EXPECT_EQ(recorded[0].query, "x=1&y=a%20b");
  EXPECT_EQ(recorded[0].Param("y"), "a b");
  EXPECT_EQ(recorded[0].Header("x-region"), "us-south");
  EXPECT_EQ(recorded[0].Header("Content-Type"), "application/json");
  EXPECT_EQ(recorded[0].body, R"({"traffic":0,"store":100})");
  // cpp-httplib's server can add a header of this name to a request it receives. The record must
  // hold only what the client sent.
  EXPECT_FALSE(recorded[0].HasHeader("REMOTE_ADDR"));
  EXPECT_EQ(emu_->Snapshot().quota.store_limit, 100u);
  // A traffic value of 0 means "leave as it is", so only the store limit moves to 100.
  EXPECT_EQ(emu_->Snapshot().quota.traffic_limit, 5120u);
}

// Queues a single-use fault and a two-use fault for different paths, then mixes the requests. A
// use is spent only by a request whose path matches: quotas takes 503, 503, then 200, and
// namespaces takes 401, then 200, whatever the other path does in between.
TEST_F(EmulatorTest, FaultsApplyToMatchingRequestsAsOftenAsAsked) {
  emu_->InjectFault(Fault::Unauthorized("/namespaces"));
  Fault error = Fault::Error("/quotas", 503, "SBG0005E", "Authentication is down.", "req-42");
  error.times = 2;
  emu_->InjectFault(error);

  auto quota = Get("/api/v1/quotas");  // not /namespaces: untouched by the first fault
  ASSERT_TRUE(quota);
  EXPECT_EQ(quota->status, 503);
  // Compared as text, so the key order and the lack of spaces are checked along with the values.
  EXPECT_EQ(quota->body, R"({"code":"SBG0005E","message":"Authentication is down.","rc":503,"request-id":"req-42"})");

  auto first = Get("/api/v1/namespaces");
  ASSERT_TRUE(first);
  EXPECT_EQ(first->status, 401);
  EXPECT_EQ(json::parse(first->body)["code"], "SBG0016E");
  auto second = Get("/api/v1/namespaces");
  ASSERT_TRUE(second);
  EXPECT_EQ(second->status, 200);

  EXPECT_EQ(Get("/api/v1/quotas")->status, 503);
  EXPECT_EQ(Get("/api/v1/quotas")->status, 200);
}

// Each fault in the table is used up by its own request, so the next round meets only the fault it
// injects itself.
TEST_F(EmulatorTest, FaultBodies) {
  struct Case {
    Fault fault;
    int status;
    std::string body;
  } cases[] = {
      {Fault::EmptyErrors("/plans", 400), 400, R"({"errors":[]})"},
      {Fault::NotJSON("/plans", 502, "<html>bad gateway</html>"), 502, "<html>bad gateway</html>"},
      {Fault::EmptyBody("/plans", 500), 500, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    emu_->InjectFault(c.fault);
    auto res = Get("/api/v1/plans");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, c.status);
    EXPECT_EQ(res->body, c.body);
  }
  // A fault for all requests stays until cleared.
  Fault always = Fault::Error("", 500, "SBG0001E", "down");
  // A negative count keeps the fault in force; the empty path makes it match the region document
  // as well as the API paths.
  always.times = -1;
  emu_->InjectFault(always);
  EXPECT_EQ(Get("/api/v1/plans")->status, 500);
  EXPECT_EQ(Client()->Get("/static/vexregions/regions.json")->status, 500);
  emu_->ClearFaults();
  EXPECT_EQ(Get("/api/v1/plans")->status, 200);
}

// Without a target the fault answers with the request's own path and query as Location, which
// sends a client that follows redirects round in a loop. The client here does not follow them,
// cpp-httplib's default, so the 302 itself can be checked.
TEST_F(EmulatorTest, RedirectFaultPointsBackAtTheSameAddress) {
  Fault loop = Fault::Redirect("/plans");
  loop.times = -1;
  emu_->InjectFault(loop);
  auto res = Get("/api/v1/plans?a=1");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 302);
  EXPECT_EQ(res->get_header_value("Location"), "/api/v1/plans?a=1");
  EXPECT_EQ(Get("/api/v1/plans")->status, 302);

  emu_->ClearFaults();
  // The looping fault must be cleared first, since it would otherwise still match this path.
  emu_->InjectFault(Fault::Redirect("/plans", "https://elsewhere.invalid/"));
  EXPECT_EQ(Get("/api/v1/plans")->get_header_value("Location"), "https://elsewhere.invalid/");
}

TEST_F(EmulatorTest, CutAnswerEndsTheConnectionMidBody) {
  emu_->SeedDemoState();
  emu_->InjectFault(Fault::Cut("/images"));
  auto cut = Client()->Get("/api/v1/images?vulnerabilities=true", Session());
  // The Result is empty although an answer had begun, because the connection ended before the body
  // was complete. The fault is then spent, and the same request succeeds.
  EXPECT_FALSE(cut);
  auto whole = Client()->Get("/api/v1/images?vulnerabilities=true", Session());
  ASSERT_TRUE(whole);
  EXPECT_TRUE(json::parse(whole->body).is_array());
}

TEST_F(EmulatorTest, DelayedAnswerOutlastsAShortClientLimitAndStopEndsIt) {
  emu_->InjectFault(Fault::Delay("/plans", std::chrono::seconds(30)));
  auto client = Client();
  // The second argument is in microseconds, so this client gives up after 0.3 seconds, long before
  // the 30 second delay is over. The answer is still pending when Stop is called.
  client->set_read_timeout(0, 300'000);
  EXPECT_FALSE(client->Get("/api/v1/plans", Session()));
  // Stop must not wait for the 30 seconds.
  emu_->Stop();
}

// The region document needs no session headers. Its first entry must carry the emulator's own
// host, so a client that picks its registry from this document comes back to the emulator.
TEST_F(EmulatorTest, RegionDocumentPointsBackAtTheEmulatorAndCanBeReplaced) {
  auto res = Client()->Get("/static/vexregions/regions.json", {{"accept", "application/json"}});
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  json list = json::parse(res->body);
  ASSERT_EQ(list.size(), 6u);
  // Both sides are dumped to text; nlohmann::json keeps object keys sorted, so the order in which
  // they are written here does not matter.
  EXPECT_EQ(list[0].dump(), json({{"aliases", {"ng", "dallas", "usa"}},
                                  {"name", "us-south"},
                                  {"primaryDomain", emu_->RegistryHost()},
                                  {"registryUrls", {emu_->RegistryHost()}}})
                                .dump());
  EXPECT_FALSE(list[5].contains("hidden"));

  emu_->Update([](State& state) {
    // The replacement is sent as it stands, without a check that it is JSON, so tests can feed
    // clients a broken document.
    state.region_document = "not json";
    state.region_document_status = 200;
  });
  EXPECT_EQ(Client()->Get("/static/vexregions/regions.json")->body, "not json");
}

// One long story on one state: each step relies on what the steps before it left behind, from the
// namespace through the tag, the exemption and the removal. Inserting or moving a step changes the
// counts and names expected later.
TEST_F(EmulatorTest, StateChangesPersistAcrossRequests) {
  emu_->SeedDemoState();
  auto client = Client();
  const std::string host = emu_->RegistryHost();
  // Requests address images by RegistryHost(), while answers name them by the state's image host.
  // Keeping the two apart lets the last part of the test change the second one alone.
  const std::string image_host = "127.0.0.1";

  // The same PUT twice: 201 when the namespace is made, 200 when the account already has it.
  EXPECT_EQ(client->Put("/api/v1/namespaces/fresh-space", Session(), "", "application/json")->status, 201);
  EXPECT_EQ(client->Put("/api/v1/namespaces/fresh-space", Session(), "", "application/json")->status, 200);
  EXPECT_EQ(json::parse(client->Put("/api/v1/namespaces/NO", Session(), "", "application/json")->body)["code"],
            "SBN0007E");
  EXPECT_EQ(client->Put("/api/v1/namespaces/taken-elsewhere", Session(), "", "application/json")->status, 409);
  EXPECT_EQ(Get("/api/v1/namespaces")->body, R"(["build-tools","demo-team","fresh-space"])");

  auto tag = client->Post(("/api/v1/images/tags?fromimage=" + host + "/demo-team/web-frontend:1.4.2&toimage=" + host +
                           "/fresh-space/web:v1")
                              .c_str(),
                          Session(), "", "application/json");
  ASSERT_TRUE(tag);
  EXPECT_EQ(tag->status, 201);
  json listed = json::parse(Get("/api/v1/images?vulnerabilities=true&namespace=fresh-space")->body);
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0]["RepoTags"], json({image_host + "/fresh-space/web:v1"}));
  // DigestTags is an object keyed by digest. Taking its first value avoids having to know the
  // digest of the copied manifest.
  EXPECT_EQ(listed[0]["DigestTags"].begin().value(), json({image_host + "/fresh-space/web:v1"}));
  // The new tag brings along the findings of the image it was made from: three issues, none of
  // them exempt yet.
  EXPECT_EQ(listed[0]["IssueCount"], 3);
  EXPECT_EQ(listed[0]["ExemptIssueCount"], 0);

  // An exemption for the namespace changes both the report and the list.
  auto exempt =
      client->Post("/va/api/v3/exempt/image/fresh-space/issue/cve/CVE-2023-0286", Session(), "", "application/json");
  ASSERT_TRUE(exempt);
  EXPECT_EQ(exempt->status, 201);
  EXPECT_EQ(json::parse(exempt->body)["scope"]["scope_type"], "namespace");
  auto bad_id = client->Post("/va/api/v3/exempt/image/issue/cve/CVE-23-1", Session(), "", "application/json");
  ASSERT_TRUE(bad_id);
  EXPECT_EQ(bad_id->status, 400);
  EXPECT_EQ(json::parse(bad_id->body)["code"], "SWE0401E");
  json report = json::parse(Get("/va/api/v3/report/image/" + host + "/fresh-space/web:v1")->body);
  EXPECT_EQ(report["vulnerabilities"][0]["cve_exempt"], true);
  EXPECT_EQ(report["vulnerabilities"][0]["exempt_status"], "exempt");
  // Two of the three issues are still not exempt, so the verdict stays FAIL. The list below shows
  // the same split: IssueCount falls from 3 to 2 and ExemptIssueCount rises from 0 to 1.
  EXPECT_EQ(report["status"], "FAIL");
  listed = json::parse(Get("/api/v1/images?vulnerabilities=true&namespace=fresh-space")->body);
  EXPECT_EQ(listed[0]["IssueCount"], 2);
  EXPECT_EQ(listed[0]["ExemptIssueCount"], 1);
  EXPECT_EQ(Get("/va/api/v3/exempt/image/fresh-space")->body.find("CVE-2023-0286") != std::string::npos, true);

  auto removed = client->Delete(("/api/v1/images/" + host + "/fresh-space/web:v1").c_str(), Session());
  ASSERT_TRUE(removed);
  EXPECT_EQ(json::parse(removed->body)["Untagged"], image_host + "/fresh-space/web:v1");
  EXPECT_EQ(Get("/api/v1/images/" + host + "/fresh-space/web:v1/json")->status, 404);

  // The image host is applied when an answer is made, so images that already exist are listed
  // under the new host at once.
  emu_->Update([](State& state) { state.image_host = "registry.stowbay.test"; });
  listed = json::parse(Get("/api/v1/images?vulnerabilities=true&namespace=demo-team&repository=orders-api")->body);
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0]["RepoTags"], json({"registry.stowbay.test/demo-team/orders-api:2.0.0"}));

  auto token = client->Post("/api/v1/tokens?write=true&secondaryOwner=robot", Session(), "", "application/json");
  ASSERT_TRUE(token);
  const std::string text = json::parse(token->body)["token"];
  // The token's id is its "jti" claim, and the same id addresses the token in the paths below.
  json claims = json::parse(Base64Decode(text.substr(text.find('.') + 1, text.rfind('.') - text.find('.') - 1)));
  const std::string id = claims["jti"];
  EXPECT_EQ(json::parse(Get("/api/v1/tokens/" + id)->body)["token"], text);
  EXPECT_EQ(client->Delete(("/api/v1/tokens/" + id).c_str(), Session())->status, 204);
  EXPECT_EQ(Get("/api/v1/tokens/" + id)->status, 404);
}

// A packaged chart: a gzip-compressed tar with "<name>/Chart.yaml".
std::string PackChart(const std::string& folder, const std::string& chart_yaml) {
  // The archive is written straight into this buffer, so 64 KiB is the upper limit for a packed
  // chart.
  std::string packed(64 * 1024, '\0');
  size_t used = 0;
  struct archive* writer = archive_write_new();
  // libarchive wants the filter and format chosen before the archive is opened for writing.
  archive_write_add_filter_gzip(writer);
  archive_write_set_format_pax_restricted(writer);
  archive_write_open_memory(writer, packed.data(), packed.size(), &used);
  struct archive_entry* entry = archive_entry_new();
  archive_entry_set_pathname(entry, (folder + "/Chart.yaml").c_str());
  // The size is part of the tar header, so it must be set before archive_write_header and match
  // the data written after it.
  archive_entry_set_size(entry, static_cast<la_int64_t>(chart_yaml.size()));
  archive_entry_set_filetype(entry, AE_IFREG);
  archive_entry_set_perm(entry, 0644);
  archive_write_header(writer, entry);
  archive_write_data(writer, chart_yaml.data(), chart_yaml.size());
  archive_entry_free(entry);
  // Closing flushes the remaining compressed bytes and the end of the archive. Only after this
  // does used hold the final length to which the buffer is cut.
  archive_write_close(writer);
  archive_write_free(writer);
  packed.resize(used);
  return packed;
}

// Starts its own emulator because it needs chart credentials in the options, which the fixture
// does not set. The health path answers without credentials; uploads do not.
TEST(EmulatorChartMuseum, AcceptsEachChartVersionOnceWithItsCredentials) {
  Options options;
  options.chartmuseum_user = "charts";
  options.chartmuseum_password = "s3cret";
  auto started = Emulator::Start(options);
  ASSERT_TRUE(started) << started.error().message;
  Emulator& emu = **started;
  httplib::SSLClient client("127.0.0.1", emu.Port());
  client.set_ca_cert_path(emu.CAFile().c_str());
  client.enable_server_certificate_verification(true);

  EXPECT_EQ(client.Get("/health")->status, 200);
  const std::string chart = PackChart("webapp", "apiVersion: v2\nname: webapp\nversion: \"1.2.0\"\n");
  // This refused upload must leave nothing behind: the same chart is accepted with 201 right
  // after, where a stored copy would give 409.
  EXPECT_EQ(client.Post("/api/charts", chart, "application/octet-stream")->status, 401);
  client.set_basic_auth("charts", "s3cret");
  auto saved = client.Post("/api/charts", chart, "application/octet-stream");
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->status, 201);
  auto again = client.Post("/api/charts", chart, "application/octet-stream");
  ASSERT_TRUE(again);
  EXPECT_EQ(again->status, 409);
  EXPECT_EQ(again->body, R"({"error":"file already exists"})");
  EXPECT_EQ(client.Post("/api/charts", "not a chart", "application/octet-stream")->status, 500);
  // A client that labels the upload as a form still gets it through, whatever its size.
  std::string big_chart_yaml = "apiVersion: v2\nname: big\nversion: 2.0.0\ndescription: ";
  // The products modulo a prime give digits that gzip cannot shrink much. A repetitive text would
  // pack to far less than the 8192 bytes needed below.
  for (int i = 0; i < 4000; ++i) big_chart_yaml += std::to_string(i * 7919 % 10007);
  const std::string big_chart = PackChart("big", big_chart_yaml + "\n");
  // cpp-httplib by default limits bodies labelled as URL-encoded forms to 8192 bytes, so a smaller
  // chart would not exercise this case.
  ASSERT_GT(big_chart.size(), 8192u);
  EXPECT_EQ(client.Post("/api/charts", big_chart, "application/x-www-form-urlencoded")->status, 201);
  EXPECT_EQ(emu.Requests().back().body, big_chart);
  // Only the two accepted uploads are listed, in the order they arrived; the repeated and the
  // unreadable one add nothing.
  EXPECT_EQ(emu.Snapshot().charts, (std::vector<std::string>{"webapp-1.2.0", "big-2.0.0"}));
}

// A running scan is counted in report requests, not in time. With scan_running_for at 2, two
// reports say INCOMPLETE and the third gives the verdict, FAIL here because of the configuration
// issue.
TEST_F(EmulatorTest, ScanFinishesAfterItsReportRequests) {
  emu_->Update([](State& state) {
    state.namespaces = {"team"};
    Image later;
    later.name = "team/later:1";
    later.scan_running_for = 2;
    later.configuration_issues = {{"application_configuration:mysql.ssl", "d", "c", {}}};
    Image never;
    never.name = "team/never:1";
    never.scan_running_for = kScanNeverFinishes;
    Image done;
    done.name = "team/done:1";
    // The order matters, as the snapshot below reads the images by index.
    state.images = {later, never, done};
  });
  const std::string prefix = "/va/api/v3/report/image/" + emu_->RegistryHost() + "/team/";
  auto status = [&](const std::string& image) {
    auto answer = Get(prefix + image);
    EXPECT_TRUE(answer);
    // googletest's ASSERT macros return without a value and cannot be used in a lambda that
    // returns one. Hence the EXPECT followed by an early return of a null value, which then fails
    // the caller's comparison.
    if (!answer) return json();
    json report = json::parse(answer->body);
    // The findings so far are the whole findings.
    EXPECT_EQ(report["configuration_issues"].size(), image == "later:1" ? 1u : 0u);
    return report["status"];
  };
  EXPECT_EQ(status("later:1"), "INCOMPLETE");
  EXPECT_EQ(status("later:1"), "INCOMPLETE");
  EXPECT_EQ(status("later:1"), "FAIL");
  EXPECT_EQ(status("later:1"), "FAIL");
  for (int i = 0; i < 4; ++i) EXPECT_EQ(status("never:1"), "INCOMPLETE");
  EXPECT_EQ(status("done:1"), "OK");

  const State state = emu_->Snapshot();
  // The counter stops at 0, as the repeated FAIL above also shows, while the endless scan keeps
  // its marker however often it is asked.
  EXPECT_EQ(state.images[0].scan_running_for, 0);
  EXPECT_EQ(state.images[1].scan_running_for, kScanNeverFinishes);
  // A saved state writes the endless scan as -1, and reading it must give the same marker back.
  auto back = StateFromJSON(R"({"images":[{"name":"team/x:1","scan_running_for":-1}]})");
  ASSERT_TRUE(back) << back.error().message;
  EXPECT_EQ(back->images.at(0).scan_running_for, kScanNeverFinishes);
}

// Writes the state as JSON, reads it back and writes it again; both texts must be identical. The
// rest covers partial and malformed input.
TEST_F(EmulatorTest, StateSurvivesItsJSONForm) {
  emu_->SeedDemoState();
  emu_->Update([](State& state) { state.region_document = "[]"; });
  const std::string text = StateToJSON(emu_->Snapshot());
  // The images, written one at a time, sit in the text as in one document.
  EXPECT_EQ(json::parse(text).dump(2) + "\n", text);
  auto back = StateFromJSON(text);
  ASSERT_TRUE(back) << back.error().message;
  EXPECT_EQ(StateToJSON(*back), text);
  EXPECT_EQ(back->images.size(), emu_->Snapshot().images.size());
  EXPECT_EQ(back->region_document, std::optional<std::string>("[]"));

  // Keys that are absent keep their defaults and unknown keys are ignored, so a hand-written file
  // may name only what it changes. A wrong type for a known key, or a top level that is not an
  // object, is an error.
  auto partial = StateFromJSON(R"({"namespaces":["only-one"],"unknown":1})");
  ASSERT_TRUE(partial);
  EXPECT_EQ(partial->namespaces, std::vector<std::string>{"only-one"});
  EXPECT_EQ(partial->plan, "Free");
  EXPECT_EQ(partial->identity.account_id, Identity().account_id);

  EXPECT_FALSE(StateFromJSON(R"({"namespaces":"not a list"})"));
  EXPECT_FALSE(StateFromJSON("[]"));
}

// Starts and stops twenty emulators without sending a request, so Stop also has to cope with a
// server that has barely begun to run. Each emulator is destroyed after its explicit Stop, so
// destruction must work on a stopped one.
TEST(EmulatorLifetime, StopsRightAfterStartAndRemovesItsCAFile) {
  for (int i = 0; i < 20; ++i) {
    auto started = Emulator::Start();
    ASSERT_TRUE(started) << started.error().message;
    // Copied before Stop, so that the path can still be checked once the file is gone.
    const std::string ca_file = (*started)->CAFile();
    EXPECT_TRUE(std::filesystem::exists(ca_file));
    (*started)->Stop();
    EXPECT_FALSE(std::filesystem::exists(ca_file));
  }
}

// With the same empty account the namespace list answers 200 and "[]", but the image list answers
// 404 with a code of its own.
TEST_F(EmulatorTest, ImageListWithoutNamespacesAnswersTheNoNamespaceCode) {
  auto res = Get("/api/v1/images?vulnerabilities=true");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 404);
  EXPECT_EQ(json::parse(res->body)["code"], "SBI0001I");
}

// The parts of a three-part token, the middle one decoded.
json TokenClaims(const std::string& token) {
  const size_t first = token.find('.');
  // If there is no first dot, npos + 1 wraps to 0 and this search simply starts over; the check
  // below then rejects the token by first alone.
  const size_t second = token.find('.', first + 1);
  if (first == std::string::npos || second == std::string::npos) return json();
  // Parsing without exceptions yields a discarded value for claims that are not JSON, so a bad
  // token does not throw here.
  return json::parse(Base64Decode(token.substr(first + 1, second - first - 1)), nullptr, false);
}

// Every name of every entry of an image list answer.
std::set<std::string> ListedNames(const json& list) {
  // A set, so order does not matter and a name listed twice counts once. Each entry must have
  // "RepoTags", since reading a missing key of a const object is not allowed.
  std::set<std::string> names;
  for (const json& entry : list) {
    for (const json& name : entry["RepoTags"]) names.insert(name.get<std::string>());
  }
  return names;
}

// The length 71 is 7 for "sha256:" plus 64 hex digits. The rfind from position 0 is a starts-with
// test, and the last search begins at 7, behind the prefix. Upper-case digits are refused.
bool IsDigest(const std::string& text) {
  return text.size() == 71 && text.rfind("sha256:", 0) == 0 &&
         text.find_first_not_of("0123456789abcdef", 7) == std::string::npos;
}

// Checks the shape shared by the service's errors. The fatal assertions leave only this helper, so
// the calling test goes on; callers that loop add a SCOPED_TRACE, since failures are reported at
// the lines here.
void ExpectServiceError(const httplib::Result& res, int status, const std::string& code) {
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, status);
  json body = json::parse(res->body, nullptr, false);
  // Guards the lookups below, which would throw on an array or a string.
  ASSERT_TRUE(body.is_object()) << res->body;
  EXPECT_EQ(body["code"], code);
  EXPECT_FALSE(body["message"].get<std::string>().empty());
  EXPECT_EQ(body["rc"], status);
  EXPECT_FALSE(body["request-id"].get<std::string>().empty());
}

TEST_F(EmulatorTest, NamespacesAreAddedListedAndRemovedWithTheirImages) {
  emu_->SeedDemoState();
  auto client = Client();
  auto put = [&](const std::string& name) {
    return client->Put(("/api/v1/namespaces/" + name).c_str(), Session(), "", "application/json");
  };
  auto created = put("team-new");
  ASSERT_TRUE(created);
  EXPECT_EQ(created->status, 201);
  EXPECT_EQ(created->body, R"({"namespace":"team-new"})");
  auto owned = put("team-new");
  ASSERT_TRUE(owned);
  EXPECT_EQ(owned->status, 200);
  EXPECT_EQ(owned->body, R"({"namespace":"team-new"})");
  ExpectServiceError(put("taken-elsewhere"), 409, "SBN0003E");
  // Too short, an upper-case letter, a trailing hyphen and a name of 31 characters. The name is
  // checked before ownership: deleting a badly formed name gives 400, while a well-formed one that
  // the account lacks gives 403 further down.
  for (const char* bad : {"abc", "Upper-case", "ends-with-", "a234567890123456789012345678901"}) {
    SCOPED_TRACE(bad);
    ExpectServiceError(put(bad), 400, "SBN0007E");
    ExpectServiceError(client->Delete((std::string("/api/v1/namespaces/") + bad).c_str(), Session()), 400,
                       "SBN0007E");
  }
  EXPECT_EQ(Get("/api/v1/namespaces")->body, R"(["build-tools","demo-team","team-new"])");

  auto removed = client->Delete("/api/v1/namespaces/demo-team", Session());
  ASSERT_TRUE(removed);
  EXPECT_EQ(removed->status, 204);
  EXPECT_EQ(Get("/api/v1/namespaces")->body, R"(["build-tools","team-new"])");
  ExpectServiceError(Get("/api/v1/images?vulnerabilities=true&namespace=demo-team"), 403, "SBG0002E");
  // Looks into the state itself, because the list request above is refused for the missing
  // namespace and could not show images left behind.
  for (const Image& image : emu_->Snapshot().images) EXPECT_NE(image.name.rfind("demo-team/", 0), 0u) << image.name;
  ExpectServiceError(client->Delete("/api/v1/namespaces/demo-team", Session()), 403, "SBG0002E");
}

TEST_F(EmulatorTest, ImageListFollowsItsQueryKeys) {
  emu_->SeedDemoState();
  emu_->Update([](State& state) {
    state.image_host = "reg.test";
    Image other;
    other.name = "partner-tools:3.1";
    other.third_party = true;
    // A quote, a backslash, a newline, a tab, a control character and a two-byte UTF-8 letter. The
    // label must come through the list answer unchanged, which checks how strings are escaped
    // there.
    other.labels = {{"note", "say \"hi\"\\\n\t\x01 \xc3\xbc"}};
    state.images.push_back(other);
  });
  const std::set<std::string> own = {"reg.test/demo-team/web-frontend:1.4.2", "reg.test/demo-team/web-frontend:latest",
                                     "reg.test/demo-team/orders-api:2.0.0", "reg.test/demo-team/orders-api:2.1.0-rc1",
                                     "reg.test/build-tools/go-builder:1.19"};
  // Takes the set by value, so each case extends its own copy and own stays as it is.
  auto with = [&](std::set<std::string> names, std::initializer_list<const char*> more) {
    names.insert(more.begin(), more.end());
    return names;
  };
  // Public and third-party images appear only when their key is given, and the namespace and
  // repository filters combine. A combination that matches nothing is an empty list with 200, not
  // an error.
  struct Case {
    std::string query;
    std::set<std::string> names;
  } cases[] = {
      {"", own},
      {"&includeORVANE=true", with(own, {"reg.test/orvane-base:22.04"})},
      {"&includeThirdParty=true", with(own, {"reg.test/partner-tools:3.1"})},
      {"&includeORVANE=true&includeThirdParty=true",
       with(own, {"reg.test/orvane-base:22.04", "reg.test/partner-tools:3.1"})},
      {"&namespace=build-tools", {"reg.test/build-tools/go-builder:1.19"}},
      {"&repository=orders-api", {"reg.test/demo-team/orders-api:2.0.0", "reg.test/demo-team/orders-api:2.1.0-rc1"}},
      {"&namespace=build-tools&repository=orders-api", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    auto res = Get("/api/v1/images?vulnerabilities=true" + c.query);
    ASSERT_TRUE(res);
    ASSERT_EQ(res->status, 200);
    EXPECT_EQ(ListedNames(json::parse(res->body)), c.names);
  }
  // Two tags of one manifest make one entry.
  json list = json::parse(Get("/api/v1/images?vulnerabilities=true&repository=web-frontend")->body);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]["DigestTags"].size(), 1u);
  EXPECT_EQ(list[0]["RepoTags"].size(), 2u);
  EXPECT_EQ(list[0]["Labels"], json({{"maintainer", "demo.user@stowbay.example"}}));

  json partner = json::parse(Get("/api/v1/images?includeThirdParty=true&repository=partner-tools")->body);
  ASSERT_EQ(partner.size(), 1u);
  EXPECT_EQ(partner[0]["Labels"]["note"], "say \"hi\"\\\n\t\x01 \xc3\xbc");

  // Without namespaces only the public images can be listed.
  emu_->Update([](State& state) { state.namespaces.clear(); });
  ExpectServiceError(Get("/api/v1/images?vulnerabilities=true"), 404, "SBI0001I");
  EXPECT_EQ(ListedNames(json::parse(Get("/api/v1/images?vulnerabilities=true&includeORVANE=true")->body)),
            std::set<std::string>{"reg.test/orvane-base:22.04"});
}

// A token asked for without options is temporary and read-only. The list expresses the other
// choices by leaving keys out: no "expiry" for a permanent token, no "readonly" for one that may
// write, no "secondary_owner" when none was given.
TEST_F(EmulatorTest, RegistryTokensAreAddedListedRetrievedAndRevoked) {
  auto client = Client();
  auto add = [&](const std::string& query) {
    auto res = client->Post(("/api/v1/tokens" + query).c_str(), Session(), "", "application/json");
    EXPECT_TRUE(res && res->status == 200);
    return res ? json::parse(res->body)["token"].get<std::string>() : std::string();
  };
  const std::string permanent = add("?permanent=true&write=true&secondaryOwner=ci%20robot");
  const std::string temporary = add("");
  const std::string permanent_id = TokenClaims(permanent)["jti"];
  const std::string temporary_id = TokenClaims(temporary)["jti"];
  ASSERT_FALSE(permanent_id.empty());
  ASSERT_NE(permanent_id, temporary_id);

  json listed = json::parse(Get("/api/v1/tokens")->body);
  ASSERT_EQ(listed["tokens"].size(), 2u);
  // This and second refer into listed, so they must not be read after listed is assigned again
  // below.
  const json& first = listed["tokens"][0];
  EXPECT_EQ(first["_id"], permanent_id);
  EXPECT_EQ(first["secondary_owner"], "ci robot");
  EXPECT_FALSE(first.contains("expiry"));
  EXPECT_FALSE(first.contains("readonly"));
  const json& second = listed["tokens"][1];
  EXPECT_EQ(second["_id"], temporary_id);
  EXPECT_FALSE(second.contains("secondary_owner"));
  EXPECT_EQ(second["readonly"], true);
  EXPECT_GT(second["expiry"].get<std::int64_t>(), 0);

  EXPECT_EQ(json::parse(Get("/api/v1/tokens/" + permanent_id)->body)["token"], permanent);
  auto revoked = client->Delete(("/api/v1/tokens/" + permanent_id).c_str(), Session());
  ASSERT_TRUE(revoked);
  EXPECT_EQ(revoked->status, 204);
  listed = json::parse(Get("/api/v1/tokens")->body);
  ASSERT_EQ(listed["tokens"].size(), 1u);
  EXPECT_EQ(listed["tokens"][0]["_id"], temporary_id);
  ExpectServiceError(Get("/api/v1/tokens/" + permanent_id), 404, "SBT0102E");
  ExpectServiceError(client->Delete("/api/v1/tokens/no-such-token", Session()), 404, "SBT0102E");
  ExpectServiceError(
      client->Post(("/api/v1/tokens?secondaryOwner=" + std::string(200, 'x')).c_str(), Session(), "", "text/plain"),
      400, "SBT0010E");
}

// Changes each setting and reads it back. The order matters: the plan change lifts the store limit
// and cannot be undone, so the limits and refusals are tried before it.
TEST_F(EmulatorTest, QuotaPlanAndAuthorizationSettingsAreReportedBack) {
  auto client = Client();
  auto patch = [&](const char* path, const std::string& body) {
    return client->Patch(path, Session(), body, "application/json");
  };
  EXPECT_EQ(patch("/api/v1/quotas", R"({"traffic":1000,"store":200})")->status, 204);
  EXPECT_EQ(json::parse(Get("/api/v1/quotas")->body)["limit"], json({{"traffic", 1000}, {"store", 200}}));
  // Traffic 0 keeps the 1000 set just before, while the store limit moves from 200 to 300.
  EXPECT_EQ(patch("/api/v1/quotas", R"({"traffic":0,"store":300})")->status, 204);
  EXPECT_EQ(json::parse(Get("/api/v1/quotas")->body)["limit"], json({{"traffic", 1000}, {"store", 300}}));

  // Input that is malformed or of the wrong type is answered with 400; a well-formed value that is
  // not permitted is answered with 403.
  struct Case {
    const char* path;
    std::string body;
    int status;
    const char* code;
  } refused[] = {
      {"/api/v1/quotas", R"({"store":513})", 403, "SBQ0103E"},
      {"/api/v1/quotas", R"({"traffic":5121})", 403, "SBQ0104E"},
      {"/api/v1/quotas", R"({"traffic":-1})", 400, "SBQ0105E"},
      {"/api/v1/quotas", "not json", 400, "SBQ0105E"},
      {"/api/v1/plans", R"({"plan":"Gold"})", 403, "SBQ0306E"},
      {"/api/v1/plans", R"({"name":"Standard"})", 400, "SBQ0305E"},
      {"/api/v1/auth", R"({"iam_authz":"yes"})", 400, "SBQ0106E"},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(c.body);
    ExpectServiceError(patch(c.path, c.body), c.status, c.code);
  }

  // The plan name is accepted in lower case but reported back in its own spelling.
  EXPECT_EQ(patch("/api/v1/plans", R"({"plan":"standard"})")->status, 204);
  EXPECT_EQ(Get("/api/v1/plans")->body, R"({"plan":"Standard"})");
  EXPECT_EQ(json::parse(Get("/api/v1/quotas")->body)["limit"]["store"], kUnlimited);
  ExpectServiceError(patch("/api/v1/plans", R"({"plan":"Free"})"), 403, "SBQ0303E");

  EXPECT_EQ(patch("/api/v1/auth", R"({"iam_authz":true})")->status, 204);
  EXPECT_EQ(Get("/api/v1/auth")->body, R"({"iam_authz":true})");
  ExpectServiceError(patch("/api/v1/auth", R"({"iam_authz":false})"), 403, "SBQ0308E");
}

// Calls SeedImages on a plain State, without a server. Namespaces already there are kept and not
// added twice: "bulk-alpha" stays first and only the three missing ones are appended.
TEST(EmulatorSeeding, SpreadsImagesOverNamespacesRepositoriesAndVerdicts) {
  State state;
  state.namespaces = {"bulk-alpha", "mine"};
  SeedImages(state, 10'000);
  EXPECT_EQ(state.namespaces,
            (std::vector<std::string>{"bulk-alpha", "mine", "bulk-bravo", "bulk-charlie", "bulk-delta"}));
  ASSERT_EQ(state.images.size(), 10'000u);

  std::set<std::string> names;
  std::set<std::string> repositories;
  std::set<std::string> digests;
  std::map<std::string, int> verdicts;
  for (const Image& image : state.images) {
    names.insert(image.name);
    repositories.insert(image.name.substr(0, image.name.find(':')));
    digests.insert(image.digest);
    EXPECT_TRUE(IsDigest(image.digest)) << image.digest;
    EXPECT_TRUE(IsDigest(image.id)) << image.id;
    EXPECT_GT(image.size, 0);
    EXPECT_GT(image.created, 0);
    // An image either states its verdict outright or has it follow from its findings. Those
    // without a stated one are sorted into "clean" and "issues", so the four verdicts expected
    // below include these two.
    std::string verdict = image.vulnerable;
    if (verdict.empty()) verdict = image.vulnerabilities.empty() && image.configuration_issues.empty() ? "clean" : "issues";
    ++verdicts[verdict];
  }
  EXPECT_EQ(names.size(), 10'000u);
  // 10,000 names over 1,000 repositories make ten tags for each on average.
  EXPECT_EQ(repositories.size(), 1'000u);
  EXPECT_EQ(digests.size(), 9'000u);  // every tenth tag shares the manifest before it
  EXPECT_EQ(verdicts.size(), 4u);
  for (const auto& [verdict, count] : verdicts) {
    SCOPED_TRACE(verdict);
    EXPECT_GT(count, 200);
  }

  // Seeding is repeatable and does not depend on what the state held before: an empty state ends
  // in the same last image.
  State again;
  SeedImages(again, 10'000);
  EXPECT_EQ(again.images.back().name, state.images.back().name);
  EXPECT_EQ(again.images.back().digest, state.images.back().digest);
}

// The 10,000 tags make 9,000 entries, because tags that share a manifest are listed together, yet
// each tag name must still appear once.
TEST_F(EmulatorTest, SeededAccountIsListedWhole) {
  emu_->SeedImages(10'000);
  auto res = Get("/api/v1/images?vulnerabilities=true");
  ASSERT_TRUE(res);
  ASSERT_EQ(res->status, 200);
  // Made while it is sent: no length announced ahead.
  EXPECT_EQ(res->get_header_value("Transfer-Encoding"), "chunked");
  EXPECT_FALSE(res->has_header("Content-Length"));
  json list = json::parse(res->body);
  EXPECT_EQ(list.size(), 9'000u);
  EXPECT_EQ(ListedNames(list).size(), 10'000u);
  std::int64_t issues = 0;
  for (const json& entry : list) issues += entry["IssueCount"].get<std::int64_t>();
  EXPECT_GT(issues, 0);
  json billing = json::parse(Get("/api/v1/images?vulnerabilities=true&namespace=bulk-bravo&repository=billing-0")->body);
  EXPECT_EQ(ListedNames(billing).size(), 10u);
}

// The image list is planned as the state stands when it is asked for; a
// change while it is being sent cuts it short rather than mixing states.
TEST_F(EmulatorTest, ImageListStreamStopsWhenTheStateChanges) {
  // The list must be long enough that part of it is still unsent when the first piece arrives;
  // otherwise there would be nothing left to cut.
  emu_->SeedImages(50'000);
  std::string received;
  bool changed = false;
  auto res = Client()->Get("/api/v1/images?vulnerabilities=true", Session(), [&](const char* data, size_t size) {
    received.append(data, size);
    if (!changed) {
      // Runs inside the receiving callback, so Update has to finish while the answer is still
      // being sent.
      emu_->Update([](State& state) { state.images.resize(10); });
      changed = true;
    }
    // The client never cancels, so the failed Result below can only come from the emulator ending
    // the answer.
    return true;
  });
  EXPECT_FALSE(res);
  EXPECT_TRUE(changed);
  EXPECT_FALSE(json::accept(received));
  // The next answer lists the state as it is now.
  EXPECT_EQ(json::parse(Get("/api/v1/images?vulnerabilities=true")->body).size(), 10u);
}

// The body must have the asked size to the byte and still parse as an array. An empty element
// means image list entries are used, and the smallest size, 2, leaves room only for "[]".
TEST_F(EmulatorTest, HugeBodyIsAJSONArrayOfExactlyTheAskedSize) {
  emu_->SeedDemoState();
  struct Case {
    std::string path;
    std::uint64_t size;
    std::string element;
  } cases[] = {
      {"/api/v1/images", 2'000'000, ""},
      {"/api/v1/images", 700, ""},
      {"/api/v1/images", 2, ""},
      {"/static/vexregions/regions.json", 1'000, R"({"name":"r"})"},
      {"/static/vexregions/regions.json", 13 + 2, R"({"name":"r"})"},  // one element, no padding
      {"/static/vexregions/regions.json", 13 + 14 + 2, R"({"name":"r"})"},  // two, no padding
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path + " " + std::to_string(c.size));
    // The fault is matched on the last path segment with its slash, "/images" or "/regions.json".
    emu_->InjectFault(Fault::HugeBody(c.path.substr(c.path.rfind('/')), c.size, c.element));
    auto res = c.path.rfind("/api", 0) == 0 ? Get(c.path) : Client()->Get(c.path.c_str());
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(res->body.size(), c.size);
    json list = json::parse(res->body, nullptr, false);
    ASSERT_TRUE(list.is_array());
    for (const json& element : list) {
      if (c.element.empty()) {
        EXPECT_TRUE(element.contains("RepoTags"));
      } else {
        EXPECT_EQ(element, json::parse(c.element));
      }
    }
    // Two million bytes with more than 1,000 entries means fewer than 2,000 bytes each, so the
    // size comes from many entries and not from filler.
    if (c.size > 100'000) {
      EXPECT_GT(list.size(), 1000u);
    }
  }
  // Taken once: the next answer is the real one.
  EXPECT_EQ(json::parse(Client()->Get("/static/vexregions/regions.json")->body).size(), 6u);
}

// The fault stays in force for both rounds, and each time the client is the side that ends the
// transfer, by returning false once it holds 3,000,000 bytes.
TEST_F(EmulatorTest, EndlessBodyStreamsUntilTheClientGivesUp) {
  Fault endless = Fault::EndlessBody("/images");
  endless.times = -1;
  emu_->InjectFault(endless);
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    std::string received;
    auto res = Client()->Get("/api/v1/images?vulnerabilities=true", Session(), [&](const char* data, size_t size) {
      received.append(data, size);
      return received.size() < 3'000'000;
    });
    EXPECT_FALSE(res);
    EXPECT_GE(received.size(), 3'000'000u);
    EXPECT_EQ(received.substr(0, 8), R"([{"Id":")");
    // Whole elements one after another.
    const std::string element = received.substr(1, received.find("},{") + 1 - 1);
    EXPECT_TRUE(json::parse(element, nullptr, false).is_object()) << element;
    EXPECT_EQ(received.compare(1 + element.size() + 1, element.size(), element), 0);
  }
  // Other paths are served meanwhile, and stopping ends a stream in progress.
  EXPECT_EQ(Get("/api/v1/plans")->status, 200);
  // This reader never gives up, so only Stop can end its request. If Stop left the stream running,
  // join would hang.
  std::thread reader([&] {
    Client()->Get("/api/v1/images", Session(), [](const char*, size_t) { return true; });
  });
  // Gives the stream time to get going, so that Stop meets it in progress.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  emu_->Stop();
  reader.join();
}

}  // namespace
}  // namespace stowbay::emulator
