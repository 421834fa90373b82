/*
 * Exercises the libcurl transport end to end against httplib servers on the loopback interface,
 * plus AppendWithinLimit on its own. Most tests register handlers, start a ServerRunner, then send
 * a request either straight through RoundTrip or through a Client, and compare the Result with
 * what the handler recorded or sent. The cases cover wire format, body size limits, header checks,
 * large and streamed bodies, timeouts, redirects, failing writers and TLS trust. Handlers are
 * registered before the runner starts, and environment overrides must be in place before the
 * transport that should see them is created.
 */
#include "kit/rest/curl_transport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <new>
#include <thread>

#include "kit/rest/client.h"
#include "kit/rest/test_server.h"

namespace stowbay::kit::rest {
namespace {

using namespace std::chrono_literals;

// The numeric loopback address needs no name lookup, so only the port varies between tests.
std::string BaseURL(int port) { return "http://127.0.0.1:" + std::to_string(port); }

using testing::ScopedEnv;

TEST(CurlTransport, SendsMethodHeadersAndBodyAsGiven) {
  httplib::Server server;
  std::string seen;
  server.Put("/things", [&](const httplib::Request& request, httplib::Response& response) {
    // The parts are joined with "|", and a header that did not arrive reads as an empty part. The
    // expected "|global|||payload" therefore also proves that libcurl's own default Accept and
    // Content-Type headers, which it would otherwise add to a request with a body, were
    // suppressed.
    seen = request.method + " " + request.target + "|" + request.get_header_value("X-Region") + "|" + request.get_header_value("Accept") + "|" +
           request.get_header_value("Content-Type") + "|" + request.body;
    response.status = 201;
    response.set_header("X-Answer", "yes");
    response.set_content("created", "text/plain");
  });
  testing::ServerRunner runner(server);

  HTTPRequest request;
  request.method = "PUT";
  request.url = BaseURL(runner.port()) + "/things?a=1";
  request.header.Set("Organization", "");
  request.header.Set("X-Region", "global");
  request.body = "payload";
  Result result = NewCurlTransport()->RoundTrip(request);
  ASSERT_TRUE(result.ok()) << result.error->message;
  EXPECT_EQ(seen, "PUT /things?a=1|global|||payload");
  EXPECT_EQ(result.response->status_code, 201);
  EXPECT_EQ(result.response->status, "201 Created");
  EXPECT_EQ(result.response->proto, "HTTP/1.1");
  EXPECT_EQ(result.response->header.Get("x-answer"), "yes");
  EXPECT_EQ(result.response->body, "created");
}

// Serves "/endless" as a chunked body that never ends and "/sized" as a
// body of `sized_bytes` bytes.
class HostileServer {
 public:
  // The runner is created last, through a pointer, so that both routes exist before it starts on
  // the server.
  explicit HostileServer(size_t sized_bytes) {
    server_.Get("/endless", [](const httplib::Request&, httplib::Response& response) {
      response.set_chunked_content_provider("application/json", [](size_t, httplib::DataSink& sink) {
        // One static 64 KiB block is reused for each call. The provider never signals the end of
        // the body, so the response stops only when a write fails because the client has gone.
        static const std::string kChunk(64 * 1024, '[');
        return sink.write(kChunk.data(), kChunk.size());
      });
    });
    server_.Get("/sized", [sized_bytes](const httplib::Request&, httplib::Response& response) {
      response.set_content(std::string(sized_bytes, 'x'), "text/plain");
    });
    runner_ = std::make_unique<testing::ServerRunner>(server_);
  }
  // Stops the server before the members are destroyed; the runner then goes first and the server
  // it refers to after it.
  ~HostileServer() { server_.stop(); }
  std::string URL(const std::string& path) const { return BaseURL(runner_->port()) + path; }

 private:
  httplib::Server server_;
  std::unique_ptr<testing::ServerRunner> runner_;
};

TEST(CurlTransport, BodyPastTheRequestLimitFailsTheRequest) {
  HostileServer server(1000);
  struct Case {
    std::string name;
    std::string path;
    bool streamed;
    size_t limit;
    bool want_ok;
  };
  // The sized body has 1000 bytes, so limit 999 is one byte too small and 1000 must still pass:
  // the limit is inclusive. Limit 0 means the request sets none, and a collected body then falls
  // under kDefaultMaxBodySize. The endless cases can end only through the limit, here 1 MiB.
  const Case cases[] = {
      {"endless, collected", "/endless", false, 1 << 20, false},
      {"endless, streamed", "/endless", true, 1 << 20, false},
      {"one byte over, collected", "/sized", false, 999, false},
      {"one byte over, streamed", "/sized", true, 999, false},
      {"exactly at the limit", "/sized", false, 1000, true},
      {"no limit of its own", "/sized", false, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HTTPRequest request;
    request.url = server.URL(c.path);
    request.max_body_size = c.limit;
    size_t streamed = 0;
    if (c.streamed) {
      // Setting a router that returns a writer selects streaming; leaving it unset has the
      // transport collect the body. This writer accepts everything, so a failure comes from the
      // limit and not from the writer.
      request.route_response_body = [&streamed](const HTTPResponse&) -> BodyWriter {
        return [&streamed](std::string_view chunk) -> base::Expected<void> {
          streamed += chunk.size();
          return {};
        };
      };
    }
    const auto start = std::chrono::steady_clock::now();
    Result result = NewCurlTransport()->RoundTrip(request);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
    if (c.want_ok) {
      ASSERT_TRUE(result.ok()) << result.error->message;
      EXPECT_EQ(result.response->body.size(), 1000u);
      continue;
    }
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error->kind, Error::Kind::kTooLarge);
    EXPECT_EQ(result.error->message,
              "Get \"" + request.url + "\": response body larger than " + std::to_string(c.limit) + " bytes");
    // The writer must not be handed bytes beyond the limit, even when the piece that crosses it
    // has already arrived. In the collected cases the count stays 0.
    EXPECT_LE(streamed, c.limit);
  }
}

// A body collected up to its limit must not need twice the limit while it
// is moved into a larger buffer: past 1 MiB it moves once, to room for all.
TEST(AppendWithinLimit, ABodyPastOneMebibyteMovesOnceAtMost) {
  constexpr size_t kLimit = size_t{8} << 20;
  // The extra byte keeps the chunk size from dividing the limit: 511 chunks of 16385 bytes make
  // 8372735 bytes, and a 512th would need 8389120, more than the 8388608 allowed. The loop
  // therefore ends on a refused chunk with 15873 bytes still free.
  const std::string chunk(16 * 1024 + 1, 'x');
  std::string body;
  const char* last = nullptr;
  size_t moves = 0;
  while (AppendWithinLimit(body, chunk, kLimit)) {
    // A changed data pointer means the contents were copied to a new buffer. Moves up to 1 MiB are
    // ignored, since small bodies grow as ordinary strings do; after that a single reserve, capped
    // at the limit, should make room for everything.
    if (body.size() > (size_t{1} << 20) && last != nullptr && body.data() != last) ++moves;
    last = body.data();
  }
  EXPECT_LE(moves, 1u);
  EXPECT_LE(body.capacity(), kLimit);
  // The last chunk did not fit and left the body as it was.
  EXPECT_EQ(body.size(), kLimit / chunk.size() * chunk.size());
  // Filling the remaining 15873 bytes exactly must succeed, and one byte more must then be refused
  // with the size unchanged.
  EXPECT_TRUE(AppendWithinLimit(body, std::string(kLimit - body.size(), 'y'), kLimit));
  EXPECT_FALSE(AppendWithinLimit(body, "z", kLimit));
  EXPECT_EQ(body.size(), kLimit);
}

TEST(CurlTransport, HeaderValuesWithControlCharactersAreNeverSent) {
  httplib::Server server;
  // Atomic because the handler counts on a server thread while the test reads it on its own.
  std::atomic<int> requests{0};
  server.Get("/", [&](const httplib::Request&, httplib::Response& response) {
    ++requests;
    response.set_content("{}", "application/json");
  });
  testing::ServerRunner runner(server);
  // The third kind of break, a NUL, needs the explicit length 3, as the literal would otherwise be
  // cut to "a". The last value covers 0x7F, which lies outside the range below 0x20 and is checked
  // separately.
  const std::vector<std::string> values = {"Bearer a\r\nX-Injected: 1", "a\nb", "a\rb", std::string("a\0b", 3),
                                          "a\x7f"};
  for (const std::string& value : values) {
    SCOPED_TRACE(value);
    HTTPRequest request;
    request.url = BaseURL(runner.port()) + "/";
    request.header.Set("Authorization", value);
    Result result = NewCurlTransport()->RoundTrip(request);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error->kind, Error::Kind::kRequest);
    // The message names the header but not its value, which may be a credential.
    EXPECT_EQ(result.error->message, "Get \"" + request.url + "\": invalid header field value for \"Authorization\"");
  }
  // Rejection must come before anything is sent: an error reported after the request had reached
  // the server would still fail here.
  EXPECT_EQ(requests.load(), 0);
  // Horizontal tab is the one control character allowed in a value.
  HTTPRequest tab;
  tab.url = BaseURL(runner.port()) + "/";
  tab.header.Set("X-Note", "a\tb");
  EXPECT_TRUE(NewCurlTransport()->RoundTrip(tab).ok());
}

TEST(CurlTransport, CarriesBodiesOfManyMegabytesBothWays) {
  std::string big(24 * 1024 * 1024, '\0');
  // The repeating alphabet makes misplaced data visible: 65536 leaves a remainder of 16 when
  // divided by 26, so losing or swapping a 64 KiB piece shifts the letters instead of leaving the
  // same text.
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>('a' + i % 26);
  httplib::Server server;
  std::atomic<size_t> received{0};
  bool received_intact = false;
  server.Post("/echo", [&](const httplib::Request& request, httplib::Response& response) {
    received = request.body.size();
    received_intact = request.body == big;
    response.set_content(big, "application/octet-stream");
  });
  testing::ServerRunner runner(server);

  Client client = NewClient();
  std::string answer;
  auto sink = ResponseSink::Writer([&answer](std::string_view chunk) -> base::Expected<void> {
    answer += chunk;
    return {};
  });
  Result result = client.Do(PostRequest(BaseURL(runner.port()) + "/echo").Body(big), sink);
  ASSERT_TRUE(result.ok()) << result.error->message;
  // These checks must precede the second request, whose one-byte body makes the handler overwrite
  // both values.
  EXPECT_EQ(received.load(), big.size());
  EXPECT_TRUE(received_intact);
  // Compared inside EXPECT_TRUE so that a mismatch does not print two strings of 24 MiB.
  EXPECT_TRUE(answer == big);

  // Collected whole as well.
  HTTPRequest request;
  request.method = "POST";
  request.url = BaseURL(runner.port()) + "/echo";
  request.body = "x";
  Result whole = NewCurlTransport()->RoundTrip(request);
  ASSERT_TRUE(whole.ok()) << whole.error->message;
  EXPECT_TRUE(whole.response->body == big);
}

TEST(CurlTransport, StreamsABodyReaderInChunks) {
  httplib::Server server;
  std::string got;
  server.Post("/builds", [&](const httplib::Request& request, httplib::Response& response) {
    got = request.body;
    response.set_content("{}", "application/json");
  });
  testing::ServerRunner runner(server);
  // 300000 bytes exceed four of libcurl's default 64 KiB upload buffers, so the body cannot pass
  // in a single read of that size.
  auto stream = std::make_shared<std::istringstream>(std::string(300000, 'c'));
  Result result = NewClient().Do(PostRequest(BaseURL(runner.port()) + "/builds").Body(stream));
  ASSERT_TRUE(result.ok()) << result.error->message;
  EXPECT_EQ(got, std::string(300000, 'c'));
}

TEST(CurlTransport, ConnectionRefusedIsAClearError) {
  const int port = testing::UnusedPort();
  HTTPRequest request;
  request.url = BaseURL(port) + "/x";
  Result result = NewCurlTransport()->RoundTrip(request);
  ASSERT_FALSE(result.ok());
  EXPECT_FALSE(result.response.has_value());
  EXPECT_EQ(result.error->kind, Error::Kind::kTransport);
  EXPECT_TRUE(result.error->message.starts_with("Get \"" + request.url + "\": ")) << result.error->message;
  // Leaving out the first letter matches both "Connect" and "connect", as the wording comes from
  // libcurl.
  EXPECT_NE(result.error->message.find("onnect"), std::string::npos) << result.error->message;
}

TEST(CurlTransport, ShortTimeLimitEndsASlowAnswer) {
  httplib::Server server;
  server.Get("/slow", [](const httplib::Request&, httplib::Response& response) {
    std::this_thread::sleep_for(1500ms);
    response.set_content("late", "text/plain");
  });
  testing::ServerRunner runner(server);
  Client client = NewClient();
  // The 200 ms limit belongs to the HTTPClient, not to the transport, and covers the whole
  // exchange.
  client.http_client = std::make_shared<HTTPClient>(HTTPClient{NewCurlTransport(), 200ms});
  const auto start = std::chrono::steady_clock::now();
  Result result = client.Do(GetRequest(BaseURL(runner.port()) + "/slow"));
  const auto elapsed = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(result.ok());
  EXPECT_TRUE(result.error->IsTimeout()) << result.error->message;
  // The handler sleeps for 1500 ms, so returning within 1400 ms shows that the call gave up
  // instead of waiting for the answer.
  EXPECT_LT(elapsed, 1400ms);
}

TEST(CurlTransport, RedirectLoopEndsWithAnError) {
  httplib::Server server;
  server.Get("/loop", [](const httplib::Request&, httplib::Response& response) {
    response.set_redirect("/loop");
  });
  server.Get("/moved", [](const httplib::Request&, httplib::Response& response) {
    response.set_redirect("/target", 301);
  });
  server.Get("/target", [](const httplib::Request&, httplib::Response& response) {
    response.set_content("arrived", "text/plain");
  });
  testing::ServerRunner runner(server);

  HTTPRequest loop;
  loop.url = BaseURL(runner.port()) + "/loop";
  Result result = NewCurlTransport()->RoundTrip(loop);
  ASSERT_FALSE(result.ok());
  // Ten is the default max_redirects. The message quotes the URL first asked for, not the redirect
  // target.
  EXPECT_EQ(result.error->message, "Get \"" + loop.url + "\": stopped after 10 redirects");

  HTTPRequest moved;
  moved.url = BaseURL(runner.port()) + "/moved";
  result = NewCurlTransport()->RoundTrip(moved);
  ASSERT_TRUE(result.ok()) << result.error->message;
  // The caller sees the final response; the 301 on the way must not surface as the result.
  EXPECT_EQ(result.response->status_code, 200);
  EXPECT_EQ(result.response->body, "arrived");
}

TEST(CurlTransport, WriterErrorStopsTheTransfer) {
  httplib::Server server;
  server.Get("/stream", [](const httplib::Request&, httplib::Response& response) {
    response.set_content(std::string(4 * 1024 * 1024, 's'), "text/plain");
  });
  testing::ServerRunner runner(server);
  size_t taken = 0;
  auto sink = ResponseSink::Writer([&taken](std::string_view chunk) -> base::Expected<void> {
    taken += chunk.size();
    // The threshold is well below the 4 MiB sent, so plenty of the body is still outstanding when
    // the writer refuses.
    if (taken > 100000) return base::MakeError("reader went away");
    return {};
  });
  Result result = NewClient().Do(GetRequest(BaseURL(runner.port()) + "/stream"), sink);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error->kind, Error::Kind::kWrite);
  EXPECT_NE(result.error->message.find("reader went away"), std::string::npos);
  // Both halves of the Result are set here: the status and headers had arrived before the writer
  // failed, and Client::Do keeps them beside the error.
  ASSERT_TRUE(result.response.has_value());
  EXPECT_EQ(result.response->status_code, 200);
  EXPECT_LT(taken, 4u * 1024 * 1024);
}

// Out of memory in a writer (the image list's decoder, say) stops the
// transfer inside libcurl and is thrown once libcurl has returned, so that
// the command ends with the out-of-memory error as anywhere else.
TEST(CurlTransport, AnAllocationFailureInTheWriterIsThrownAfterTheTransfer) {
  httplib::Server server;
  server.Get("/stream", [](const httplib::Request&, httplib::Response& response) {
    response.set_content(std::string(4 * 1024 * 1024, 's'), "text/plain");
  });
  testing::ServerRunner runner(server);
  size_t taken = 0;
  int calls = 0;
  auto sink = ResponseSink::Writer([&](std::string_view chunk) -> base::Expected<void> {
    ++calls;
    taken += chunk.size();
    if (taken > 100000) throw std::bad_alloc();
    return {};
  });
  // An exception must not unwind through libcurl's C frames, so it has to be held back in the
  // callback and raised again after libcurl returns. It reaches the caller as an exception, not as
  // a Result with an error.
  EXPECT_THROW(NewClient().Do(GetRequest(BaseURL(runner.port()) + "/stream"), sink), std::bad_alloc);
  const int calls_at_failure = calls;
  EXPECT_LT(taken, 4u * 1024 * 1024);

  // The process goes on: the next transfer works.
  Result again = NewClient().Do(GetRequest(BaseURL(runner.port()) + "/stream"), {});
  ASSERT_TRUE(again.ok()) << again.error->message;
  EXPECT_EQ(again.response->body.size(), 4u * 1024 * 1024);
  // An unchanged count shows that the later transfer did not reach the writer of the failed one.
  EXPECT_EQ(calls, calls_at_failure);
}

class CurlTransportTLS : public ::testing::Test {
 protected:
  // The comma expression registers the route and then yields the server, so that the route exists
  // before the runner is constructed from it.
  CurlTransportTLS()
      : server_(pki_.server_certificate, pki_.server_key),
        runner_((server_.Get("/hello",
                             [](const httplib::Request&, httplib::Response& response) {
                               response.set_content("hello", "text/plain");
                             }),
                 server_)) {}

  // Builds a new transport on each call, so the certificate variables set by the test beforehand
  // are the ones in effect.
  Result Fetch() {
    HTTPRequest request;
    request.url = "https://127.0.0.1:" + std::to_string(runner_.port()) + "/hello";
    return NewCurlTransport()->RoundTrip(request);
  }

  // The declaration order matters: the server is built from the certificate and key, and the
  // runner from the server. Destruction runs the other way, ending the runner while its server
  // still exists.
  testing::TestPKI pki_;
  httplib::SSLServer server_;
  testing::ServerRunner runner_;
};

TEST_F(CurlTransportTLS, UntrustedServerIsRefused) {
  ScopedEnv file("SSL_CERT_FILE", "");
  ScopedEnv dir("SSL_CERT_DIR", "");
  Result result = Fetch();
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error->kind, Error::Kind::kTransport);
  EXPECT_NE(result.error->message.find("certificate"), std::string::npos) << result.error->message;
}

TEST_F(CurlTransportTLS, TrustsTheBundleInSSLCertFile) {
  ScopedEnv file("SSL_CERT_FILE", testing::WriteTempFile("ca.pem", pki_.ca_pem));
  Result result = Fetch();
  ASSERT_TRUE(result.ok()) << result.error->message;
  EXPECT_EQ(result.response->body, "hello");
}

TEST_F(CurlTransportTLS, TrustsTheDirectoryInSSLCertDir) {
  // OpenSSL finds a CA in a certificate directory by a file name derived from the subject's hash,
  // so the file must carry ca_hash_name; under another name the lookup would miss it.
  const std::string path = testing::WriteTempFile(pki_.ca_hash_name, pki_.ca_pem);
  ScopedEnv file("SSL_CERT_FILE", "");
  ScopedEnv dir("SSL_CERT_DIR", std::filesystem::path(path).parent_path().string());
  Result result = Fetch();
  ASSERT_TRUE(result.ok()) << result.error->message;
  EXPECT_EQ(result.response->body, "hello");
}

// Setting SSL_CERT_FILE must not loosen verification by itself: the file holds a certificate from
// a separate TestPKI, and the server must still be refused.
TEST_F(CurlTransportTLS, AnotherCAInSSLCertFileDoesNotHelp) {
  testing::TestPKI other;
  ScopedEnv file("SSL_CERT_FILE", testing::WriteTempFile("other.pem", other.ca_pem));
  Result result = Fetch();
  ASSERT_FALSE(result.ok());
}

}  // namespace
}  // namespace stowbay::kit::rest
