#include "kit/rest/trace_logging_transport.h"

#include <gtest/gtest.h>
#include <re2/re2.h>

#include <cstdlib>
#include <sstream>

#include "kit/rest/client.h"
#include "kit/terminal/color.h"
#include "kit/trace/printer.h"

namespace stowbay::kit::rest {
namespace {

class CapturePrinter : public trace::Printer {
 public:
  void WriteRecord(std::string record) override {
    if (record.empty() || record.back() != '\n') record += '\n';
    records.push_back(std::move(record));
  }
  std::string All() const {
    std::string all;
    for (const auto& record : records) all += record;
    return all;
  }
  std::vector<std::string> records;
};

// Reads the request body as a real transport would and answers a canned
// response or error.
class FakeTransport : public Transport {
 public:
  Result RoundTrip(HTTPRequest& request) override {
    calls++;
    sent_body.clear();
    if (request.body) sent_body = *request.body;
    if (request.body_reader) {
      char buffer[7];
      while (true) {
        auto read = request.body_reader(buffer, sizeof buffer);
        if (!read) {
          Result failed;
          failed.error = Error(Error::Kind::kRequest, read.error().message);
          return failed;
        }
        if (*read == 0) break;
        sent_body.append(buffer, *read);
      }
    }
    return answer;
  }
  Result answer;
  std::string sent_body;
  int calls = 0;
};

class TraceLoggingTransportTest : public ::testing::Test {
 protected:
  TraceLoggingTransportTest() { terminal::SetColorSupport(false); }

  Result Send(const Request& request) {
    Client client = NewClient();
    client.http_client = std::make_shared<HTTPClient>(
        HTTPClient{std::make_shared<TraceLoggingTransport>(fake_, &printer_), {}});
    return client.Do(request);
  }

  static HTTPResponse TokenAnswer() {
    HTTPResponse response;
    response.status_code = 200;
    response.status = "200 OK";
    response.header.Set("Content-Type", "application/json");
    response.body =
        R"({"access_token":"SECRET-ACCESS","refresh_token":"SECRET-REFRESH","token_type":"Bearer","expiration":1700000000})";
    return response;
  }

  std::shared_ptr<FakeTransport> fake_ = std::make_shared<FakeTransport>();
  CapturePrinter printer_;
};

const char* const kSecrets[] = {"SECRET-ACCESS", "SECRET-REFRESH", "SECRET-OLD-REFRESH", "SECRET-BEARER",
                                "SECRET-PASSWORD", "SECRET-APIKEY", "SECRET-XAUTH"};

TEST_F(TraceLoggingTransportTest, DumpsRequestAndResponseWithSecretsMasked) {
  fake_->answer.response = TokenAnswer();
  const std::string form = "grant_type=refresh_token&refresh_token=SECRET-OLD-REFRESH&response_type=cloud_iam";
  Result result = Send(PostRequest("https://user:pw@iam.test:8443/identity/token?apikey=SECRET-APIKEY&x=1")
                           .Set("Authorization", "Bearer SECRET-BEARER")
                           .Set("X-Auth-Refresh-Token", "SECRET-XAUTH")
                           .Set("Content-Type", "application/x-www-form-urlencoded")
                           .Body(form));
  ASSERT_TRUE(result.ok());
  // Handed on intact both ways.
  EXPECT_EQ(fake_->sent_body, form);
  EXPECT_EQ(result.response->body, TokenAnswer().body);

  ASSERT_EQ(printer_.records.size(), 2u);
  const std::string& request = printer_.records[0];
  EXPECT_TRUE(RE2::PartialMatch(request, R"(^\nREQUEST: \[\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(Z|[+-]\d\d:\d\d)\]\n)"))
      << request;
  EXPECT_NE(request.find("POST /identity/token?apikey=[PRIVATE DATA HIDDEN]&x=1 HTTP/1.1\r\nHost: iam.test:8443\r\n"),
            std::string::npos)
      << request;
  EXPECT_NE(request.find("Authorization: [PRIVATE DATA HIDDEN]"), std::string::npos) << request;
  EXPECT_NE(request.find("X-Auth-Refresh-Token: [PRIVATE DATA HIDDEN]"), std::string::npos) << request;
  EXPECT_NE(request.find("Content-Length: " + std::to_string(form.size()) + "\r\n"), std::string::npos);
  EXPECT_NE(request.find("grant_type=refresh_token&refresh_token=[PRIVATE DATA HIDDEN]&response_type=cloud_iam"),
            std::string::npos)
      << request;

  const std::string& response = printer_.records[1];
  EXPECT_TRUE(RE2::PartialMatch(response, R"(^\nRESPONSE: \[[-0-9T:+Z]+\] Elapsed: \d+ms\nHTTP/1\.1 200 OK\r\n)"))
      << response;
  EXPECT_NE(response.find(R"("access_token":"[PRIVATE DATA HIDDEN]")"), std::string::npos) << response;
  EXPECT_NE(response.find(R"("token_type":"Bearer")"), std::string::npos) << response;

  const std::string all = printer_.All();
  for (const char* secret : kSecrets) {
    SCOPED_TRACE(secret);
    EXPECT_EQ(all.find(secret), std::string::npos) << all;
  }
  EXPECT_EQ(all.find("user:pw"), std::string::npos);
}

TEST_F(TraceLoggingTransportTest, JSONRequestBodyIsMaskedAndAStreamedBodyStillSent) {
  fake_->answer.response = TokenAnswer();
  const std::string body = R"({"username":"me","password":"SECRET-PASSWORD"})";
  Result result = Send(PostRequest("https://svc.test/login").Body(std::make_shared<std::istringstream>(body)));
  ASSERT_TRUE(result.ok());
  EXPECT_EQ(fake_->sent_body, body);
  EXPECT_NE(printer_.records[0].find(R"({"username":"me","password":"[PRIVATE DATA HIDDEN]"})"), std::string::npos)
      << printer_.records[0];
  EXPECT_EQ(printer_.All().find("SECRET-PASSWORD"), std::string::npos);
}

TEST_F(TraceLoggingTransportTest, WithTheTraceOffBodiesPassUntouched) {
  // No dump is formed: a streamed request body is not read whole before it
  // is sent, and the transport sees the request as the client made it.
  fake_->answer.response = TokenAnswer();
  trace::NullLogger off;
  HTTPRequest request;
  request.method = "POST";
  request.url = "https://svc.test/builds";
  int reads = 0;
  request.body_reader = [&reads](char* buffer, size_t size) -> base::Expected<size_t> {
    if (reads++ > 0 || size == 0) return size_t{0};
    buffer[0] = 'x';
    return size_t{1};
  };
  TraceLoggingTransport transport(fake_, &off);
  Result result = transport.RoundTrip(request);
  ASSERT_TRUE(result.ok());
  EXPECT_EQ(fake_->sent_body, "x");
  EXPECT_TRUE(request.body_reader != nullptr);
  EXPECT_FALSE(request.body.has_value());
}

TEST_F(TraceLoggingTransportTest, MultipartBodyIsHidden) {
  fake_->answer.response = TokenAnswer();
  Result result = Send(PostRequest("https://charts.test/api/charts")
                           .File("chart", File{"c.tgz", std::make_shared<std::istringstream>("CHART-BYTES"), ""}));
  ASSERT_TRUE(result.ok());
  EXPECT_NE(fake_->sent_body.find("CHART-BYTES"), std::string::npos);
  ASSERT_EQ(printer_.records.size(), 3u);
  EXPECT_NE(printer_.records[0].find("POST /api/charts HTTP/1.1\r\n"), std::string::npos);
  EXPECT_NE(printer_.records[0].find("Content-Type: multipart/form-data; boundary="), std::string::npos);
  EXPECT_EQ(printer_.records[0].find("CHART-BYTES"), std::string::npos);
  EXPECT_EQ(printer_.records[1], "[MULTIPART/FORM-DATA CONTENT HIDDEN]\n");
}

TEST_F(TraceLoggingTransportTest, FailedSendLeavesOnlyTheRequestDump) {
  fake_->answer.error = Error(Error::Kind::kTransport, "Get \"https://svc.test/\": Couldn't connect to server");
  Result result = Send(GetRequest("https://svc.test/"));
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error->message, "Get \"https://svc.test/\": Couldn't connect to server");
  ASSERT_EQ(printer_.records.size(), 1u);
  EXPECT_TRUE(printer_.records[0].starts_with("\nREQUEST: [")) << printer_.records[0];
}

// A password pasted unescaped ("@", "/", "#" in it, which a URL parser
// takes for the end of the user information) shows in no line of the dump.
TEST_F(TraceLoggingTransportTest, APasswordWithDelimitersStaysHidden) {
  HTTPResponse ok;
  ok.status_code = 200;
  ok.status = "200 OK";
  fake_->answer.response = ok;
  const struct {
    std::string url, request_line;
  } cases[] = {
      {"https://admin:Xq7@Zk9@chart.test:8080/health", "GET /health HTTP/1.1\r\nHost: chart.test:8080\r\n"},
      {"https://admin:Xq7/Zk9@chart.test:8080/health", "GET /health HTTP/1.1\r\nHost: chart.test:8080\r\n"},
      {"https://admin:Xq7#Zk9@chart.test?x=1#top", "GET /?x=1 HTTP/1.1\r\nHost: chart.test\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    printer_.records.clear();
    HTTPRequest request;
    request.method = "GET";
    request.url = c.url;
    TraceLoggingTransport transport(fake_, &printer_);
    ASSERT_TRUE(transport.RoundTrip(request).ok());
    const std::string all = printer_.All();
    EXPECT_NE(all.find(c.request_line), std::string::npos) << all;
    for (const char* secret : {"Xq7", "Zk9", "admin"}) EXPECT_EQ(all.find(secret), std::string::npos) << all;
  }
}

TEST_F(TraceLoggingTransportTest, DumpFailureGoesOnlyIntoTheTrace) {
  fake_->answer.response = TokenAnswer();
  HTTPRequest request;
  request.method = "POST";
  request.url = "https://svc.test/builds";
  request.body_reader = [](char*, size_t) -> base::Expected<size_t> { return base::MakeError("disk gone"); };
  TraceLoggingTransport transport(fake_, &printer_);
  Result result = transport.RoundTrip(request);
  // The request was still sent; the body failure surfaces where it would without trace.
  EXPECT_EQ(fake_->calls, 1);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error->message, "disk gone");
  ASSERT_EQ(printer_.records.size(), 1u);
  EXPECT_EQ(printer_.records[0], "An error occurred while dumping request:\ndisk gone\n");
}

TEST(FormatRFC3339, LocalTimeWithOffset) {
  const auto time = std::chrono::system_clock::from_time_t(1614834367);  // 2021-03-04T05:06:07Z
  struct Case {
    const char* tz;
    const char* want;
  } cases[] = {
      {"UTC0", "2021-03-04T05:06:07Z"},
      {"EST5", "2021-03-04T00:06:07-05:00"},
      {"IST-5:30", "2021-03-04T10:36:07+05:30"},
  };
  const char* old = std::getenv("TZ");
  const std::string saved = old ? old : "";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tz);
    setenv("TZ", c.tz, 1);
    EXPECT_EQ(FormatRFC3339(time), c.want);
  }
  if (old) {
    setenv("TZ", saved.c_str(), 1);
  } else {
    unsetenv("TZ");
  }
}

TEST(DumpResponse, StatusLineHeadersAndBody) {
  HTTPResponse response;
  response.status_code = 404;
  response.status = "404 Not Found";
  response.header.Add("Content-Type", "application/json");
  response.header.Add("X-Request-Id", "r1");
  response.body = R"({"code":"SBN0001E"})";
  EXPECT_EQ(DumpResponse(response),
            "HTTP/1.1 404 Not Found\r\nContent-Type: application/json\r\nX-Request-Id: r1\r\n\r\n"
            R"({"code":"SBN0001E"})");
}

}  // namespace
}  // namespace stowbay::kit::rest
