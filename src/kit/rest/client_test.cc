/*
 * Tests the client and the request builder without a network. The client tests put a fake
 * transport under a real client, call Do and then check both ends: the Result that comes back and
 * the request the transport recorded. The builder tests need no transport and look straight at the
 * URL, headers and body that come out. Error texts and encodings are often compared in full, so a
 * change of wording or escaping shows up here.
 */
#include "kit/rest/client.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "kit/rest/curl_transport.h"
#include "kit/rest/test_server.h"

namespace stowbay::kit::rest {
namespace {

// Records the request it gets and answers a canned response.
class FakeTransport : public Transport {
 public:
  explicit FakeTransport(HTTPResponse response) : response_(std::move(response)) {}
  // Follows the curl transport's contract: the router sees the response first, and an empty writer
  // leaves the body in the response. It differs in two ways that matter when reading results: the
  // body stays filled in even when it was streamed, and the writer gets the whole body in one
  // call, even an empty one.
  Result RoundTrip(HTTPRequest& request) override {
    sent = request;
    Result result;
    result.response = response_;
    if (request.route_response_body) {
      if (BodyWriter writer = request.route_response_body(response_)) {
        result.response->body_streamed = true;
        if (auto written = writer(response_.body); !written) {
          // The response stays in the result next to this error, because the head did arrive.
          result.error = Error(Error::Kind::kWrite, written.error().message);
        }
      }
    }
    return result;
  }
  // Overwritten by each round trip. Until the first one its URL is empty, which tests use as proof
  // that nothing was sent.
  HTTPRequest sent;

 private:
  HTTPResponse response_;
};

// The status text is just the number, such as "404", without a reason phrase, and no headers are
// set.
HTTPResponse Response(int status, std::string body) {
  HTTPResponse response;
  response.status_code = status;
  response.status = std::to_string(status);
  response.body = std::move(body);
  return response;
}

// The transport is shared with the caller, so a test can still read what was sent after a
// temporary client is gone.
Client ClientWith(std::shared_ptr<Transport> transport) {
  Client client = NewClient();
  client.http_client = std::make_shared<HTTPClient>(HTTPClient{std::move(transport), {}});
  return client;
}

struct Thing {
  std::string name;
  int count = 0;
};
// nlohmann finds this function by argument-dependent lookup, so it must stay in Thing's namespace.
// at() throws on a missing member and get_to on a type that does not convert, so a count of "2" in
// quotes is a failed decode, not a zero.
void from_json(const nlohmann::json& json, Thing& thing) {
  json.at("name").get_to(thing.name);
  json.at("count").get_to(thing.count);
}

TEST(Client, ARedirectOrNotModifiedThatArrivesIsAnError) {
  // A redirect the transport did not follow (too many, or to another
  // protocol) or a 304 carries no body the caller asked for.
  for (int status : {301, 302, 303, 304, 307, 308}) {
    SCOPED_TRACE(status);
    auto transport = std::make_shared<FakeTransport>(Response(status, ""));
    Thing thing;
    // With a success value supplied, taking the status for a success would end in an empty-body
    // error instead of the status error expected below.
    Result result = ClientWith(transport).Do(GetRequest("https://h/thing"), ResponseSink::Into(thing));
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error->kind, Error::Kind::kStatus);
    EXPECT_EQ(result.error->status_code, status);
    EXPECT_EQ(result.error->message, "Error response from server. Status code: " + std::to_string(status) +
                                         "; message: ");
    EXPECT_EQ(thing.name, "");
  }
}

TEST(Client, RefusesHeaderValuesWithControlCharactersBeforeSending) {
  struct Case {
    std::string name;
    std::string header;
    std::string value;
  } cases[] = {
      {"line break in the token", "Authorization", "Bearer abc\r\nX-Injected: yes"},
      {"line feed in the locale", "Accept-Language", "en_US\nX-Injected: yes"},
      {"carriage return in the region", "X-Region", "us-south\rX"},
      {"escape", "X-Region", "us\x1b[2J"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new transport for each case keeps a URL recorded by one case from affecting the next.
    auto transport = std::make_shared<FakeTransport>(Response(200, "{}"));
    Client client = ClientWith(transport);
    Result result = client.Do(GetRequest("https://h/x").Set(c.header, c.value));
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error->kind, Error::Kind::kRequest);
    // The message names the header but leaves out its value, which may be a token.
    EXPECT_EQ(result.error->message, "invalid header field value for \"" + c.header + "\"");
    EXPECT_EQ(transport->sent.url, "") << "the request reached the transport";
    // Default headers are checked the same way.
    Client with_default = ClientWith(transport);
    // This client shares the transport of the first, so the last check covers both attempts.
    with_default.default_header.Set(c.header, c.value);
    EXPECT_FALSE(with_default.Do(GetRequest("https://h/x")).ok());
    EXPECT_EQ(transport->sent.url, "");
  }
}

// The fake ignores the limit, so this shows only that the value travels from the builder through
// Do to the transport, which is where it is enforced.
TEST(Client, PassesTheBodyLimitOfTheRequest) {
  auto transport = std::make_shared<FakeTransport>(Response(200, "{}"));
  ASSERT_TRUE(ClientWith(transport).Do(GetRequest("https://h/x").MaxBodySize(4096)).ok());
  EXPECT_EQ(transport->sent.max_body_size, 4096u);
}

TEST(Client, DecodeErrorsQuoteNothingOfTheBody) {
  // A raw 0x01 byte is not allowed inside a JSON string, so parsing stops right after the secret
  // text, just where nlohmann's own message would quote the token it last read.
  auto transport = std::make_shared<FakeTransport>(Response(200, "{\"name\": \"secret-value\x01\"}"));
  Thing thing;
  Result result = ClientWith(transport).Do(GetRequest("https://h/x"), ResponseSink::Into(thing));
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error->kind, Error::Kind::kDecode);
  EXPECT_EQ(result.error->message.find("secret"), std::string::npos) << result.error->message;
  // Each bracket opens one level and takes one column: the first 10000 are accepted, and the one
  // at column 10001 goes past the limit.
  auto deep = std::make_shared<FakeTransport>(Response(200, std::string(20000, '[')));
  result = ClientWith(deep).Do(GetRequest("https://h/x"), ResponseSink::Into(thing));
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error->message, "parse error at line 1, column 10001: exceeded max depth of 10000");
}

// Merged parameters come out sorted by name, and for a repeated name the URL's own value precedes
// the added one: a=1, then a=2. Added values are form-encoded, so a space becomes + and é becomes
// its two UTF-8 bytes, %C3%A9. A fragment stays behind the query.
TEST(RequestBuild, MergesQueryParametersIntoTheURL) {
  struct Case {
    std::string url;
    std::vector<std::pair<std::string, std::string>> query;
    std::string want;
  } cases[] = {
      {"https://h/p?a=1", {{"a", "2"}, {"b", "x"}}, "https://h/p?a=1&a=2&b=x"},
      {"https://h/p", {{"z", "1"}, {"a", "b c&d=e/é"}}, "https://h/p?a=b+c%26d%3De%2F%C3%A9&z=1"},
      {"https://h/p?q=a+b&r=%2F#frag", {{"s", "~-._"}}, "https://h/p?q=a+b&r=%2F&s=~-._#frag"},
      // Without builder parameters the URL is sent byte for byte.
      {"https://h/p?x=%zz&&y;z=1", {}, "https://h/p?x=%zz&&y;z=1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    Request request = NewRequest(c.url);
    // The last case adds nothing, so its malformed %zz escape and empty parameter have to come
    // through Build untouched.
    for (const auto& [name, value] : c.query) request.Query(name, value);
    auto built = request.Build();
    ASSERT_TRUE(built) << built.error().message;
    EXPECT_EQ(built->url, c.want);
    EXPECT_EQ(built->method, "GET");
  }
}

TEST(RequestBuild, RejectsAnUnparsableURLWhenMergingQuery) {
  // The IPv6 bracket is never closed. The query parameter matters, since merging is what needs the
  // URL taken apart. The reason after the prefix is left open.
  auto built = NewRequest("http://[::1").Query("a", "1").Build();
  ASSERT_FALSE(built);
  EXPECT_TRUE(built.error().message.starts_with("parse \"http://[::1\": ")) << built.error().message;
}

TEST(RequestBuild, FormFieldsWinOverCallerContentType) {
  auto built = PostRequest("http://h/token")
                   .Set("content-type", "application/json")
                   .Field("refresh_token", "r t")
                   .Field("grant_type", "refresh_token")
                   .Field("grant_type", "second")
                   .Build();
  ASSERT_TRUE(built);
  // Comparing the whole list proves that the caller's type was replaced rather than joined by a
  // second value, although it was set under a lower-case name.
  EXPECT_EQ(built->header.Values("Content-Type"), std::vector<std::string>{"application/x-www-form-urlencoded"});
  // Fields are sorted by name, while values of one name keep the order they were added in.
  EXPECT_EQ(*built->body, "grant_type=refresh_token&grant_type=second&refresh_token=r+t");
}

// Canonical form has a capital at the start and after each hyphen and small letters elsewhere, so
// differently spelled names share one entry and their values collect in call order.
TEST(RequestBuild, HeaderNamesAreCanonical) {
  Request request = NewRequest("http://h/");
  request.Add("x-auth-TOKEN", "a").Add("X-Auth-Token", "b").Set("accept-language", "de");
  EXPECT_EQ(request.header().Values("X-Auth-Token"), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(request.header().Get("Accept-Language"), "de");
  EXPECT_EQ(Header::CanonicalKey("x-REGION-id"), "X-Region-Id");
}

TEST(RequestBuild, MultipartBodyHoldsFilesThenFields) {
  auto content = std::make_shared<std::istringstream>("chart bytes");
  // The first file covers two special cases: the quote and the backslash in its name must each
  // gain a backslash, and its empty content type must turn into application/octet-stream.
  auto built = PostRequest("http://h/upload")
                   .File("chart", File{"my\"chart\\.tgz", content, ""})
                   .File("prov", File{"a.prov", std::make_shared<std::istringstream>("sig"), "text/plain"})
                   .Field("force", "true")
                   .Build();
  ASSERT_TRUE(built) << built.error().message;
  const std::string type = built->header.Get("Content-Type");
  ASSERT_TRUE(type.starts_with("multipart/form-data; boundary=")) << type;
  // The boundary is not known in advance, so it is taken from the header. The body must use that
  // same string, or a receiver could not split the parts.
  const std::string boundary = type.substr(std::string("multipart/form-data; boundary=").size());
  EXPECT_EQ(*built->body,
            "--" + boundary +
                "\r\n"
                "Content-Disposition: form-data; name=\"chart\"; filename=\"my\\\"chart\\\\.tgz\"\r\n"
                "Content-Type: application/octet-stream\r\n\r\n"
                "chart bytes\r\n--" +
                boundary +
                "\r\n"
                "Content-Disposition: form-data; name=\"prov\"; filename=\"a.prov\"\r\n"
                "Content-Type: text/plain\r\n\r\n"
                "sig\r\n--" +
                boundary +
                "\r\n"
                "Content-Disposition: form-data; name=\"force\"\r\n\r\n"
                "true\r\n--" +
                boundary + "--\r\n");
}

TEST(RequestBuild, FileStreamsAreClosedOnceTheBodyIsBuilt) {
  const std::string path = testing::WriteTempFile("chart.tgz", "tgz");
  // The test keeps its own reference, so the stream found closed below was closed by Build and not
  // merely destroyed.
  auto file = std::make_shared<std::ifstream>(path, std::ios::binary);
  auto built = PostRequest("http://h/").File("chart", File{"chart.tgz", file, ""}).Build();
  ASSERT_TRUE(built);
  EXPECT_FALSE(file->is_open());
  EXPECT_NE(built->body->find("\r\n\r\ntgz\r\n"), std::string::npos);
}

TEST(RequestBuild, BodyKinds) {
  // An ordered_json keeps insertion order, so zeta must stay ahead of alpha. A plain json object
  // would sort them.
  nlohmann::ordered_json record;
  record["zeta"] = "<b>&";
  record["alpha"] = 1;
  auto json = PostRequest("http://h/").Body(record).Build();
  ASSERT_TRUE(json);
  EXPECT_EQ(*json->body, R"({"zeta":"\u003cb\u003e\u0026","alpha":1})");

  auto text = PostRequest("http://h/").Body("raw {text").Build();
  ASSERT_TRUE(text);
  EXPECT_EQ(*text->body, "raw {text");

  auto bytes = PostRequest("http://h/").Body(std::vector<unsigned char>{'[', 0, ']'}).Build();
  ASSERT_TRUE(bytes);
  // The explicit length is needed because construction from a plain literal would stop at the zero
  // byte.
  EXPECT_EQ(*bytes->body, std::string("[\0]", 3));

  auto stream = PostRequest("http://h/").Body(std::make_shared<std::istringstream>("streamed")).Build();
  ASSERT_TRUE(stream);
  ASSERT_TRUE(stream->body_reader);
  char buffer[64];
  // The buffer is larger than the stream, so one call drains it, and the next returns 0, which
  // tells libcurl that the body has ended.
  EXPECT_EQ(*stream->body_reader(buffer, sizeof buffer), 8u);
  EXPECT_EQ(std::string(buffer, 8), "streamed");
  EXPECT_EQ(*stream->body_reader(buffer, sizeof buffer), 0u);

  auto none = GetRequest("http://h/").Build();
  ASSERT_TRUE(none);
  // No body must be nullopt rather than an empty string, because the curl transport sends a body
  // whenever the optional holds a value.
  EXPECT_FALSE(none->body.has_value());
}

TEST(RequestBuild, InvalidJSONBodyIsAnError) {
  // The byte 0xff never occurs in valid UTF-8, and nlohmann throws on it by default when
  // serialising. Build has to return that as an error instead.
  auto built = PostRequest("http://h/").Body(nlohmann::json{{"name", std::string("bad \xff utf-8")}}).Build();
  ASSERT_FALSE(built);
  EXPECT_TRUE(built.error().message.starts_with("Invalid JSON request: ")) << built.error().message;
}

TEST(ClientDo, AddsDefaultsWithoutOverridingRequestHeaders) {
  auto transport = std::make_shared<FakeTransport>(Response(204, ""));
  Client client = ClientWith(transport);
  client.default_header.Add("X-A", "default");
  client.default_header.Add("X-B", "b1");
  client.default_header.Add("X-B", "b2");
  Result result = client.Do(NewRequest("http://h/").Set("X-A", "mine"));
  ASSERT_TRUE(result.ok()) << result.error->message;
  const Header& sent = transport->sent.header;
  // A header set on the request displaces the default entirely, while X-B, which the request
  // lacks, gets both of its defaults in order.
  EXPECT_EQ(sent.Values("X-A"), std::vector<std::string>{"mine"});
  EXPECT_EQ(sent.Values("X-B"), (std::vector<std::string>{"b1", "b2"}));
  EXPECT_EQ(sent.Get("Accept"), "application/json");
  EXPECT_EQ(sent.Get("Content-Type"), "application/json");
  EXPECT_EQ(transport->sent.method, "GET");
}

// An error value is decoded strictly: a wrong member type or trailing text falls back to a status
// error quoting the body. A success value is read leniently, ignoring whatever follows the first
// JSON value. An empty 200 is an error only because a success value was asked for; without one,
// the 204 body is not looked at.
TEST(ClientDo, StatusRules) {
  struct Case {
    const char* name;
    int status;
    std::string body;
    bool give_success;
    bool give_error;
    std::optional<Error::Kind> want_error;
    std::string want_message;
  } cases[] = {
      {"404 taken by error value", 404, R"({"name":"gone","count":2})", false, true, std::nullopt, ""},
      {"404 wrong member type", 404, R"({"name":"gone","count":"2"})", false, true, Error::Kind::kStatus,
       R"(Error response from server. Status code: 404; message: {"name":"gone","count":"2"})"},
      {"404 trailing text", 404, R"({"name":"x","count":1} tail)", false, true, Error::Kind::kStatus,
       R"(Error response from server. Status code: 404; message: {"name":"x","count":1} tail)"},
      {"500 empty", 500, "", true, true, Error::Kind::kStatus,
       "Error response from server. Status code: 500; message: "},
      {"502 html", 502, "<html>bad gateway</html>", true, false, Error::Kind::kStatus,
       "Error response from server. Status code: 502; message: <html>bad gateway</html>"},
      {"200 empty", 200, "", true, false, Error::Kind::kEmptyBody, "empty response body"},
      {"200 first value only", 200, R"({"name":"ok","count":3} {"ignored")", true, false, std::nullopt, ""},
      {"204 no success value", 204, "not read", false, false, std::nullopt, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto transport = std::make_shared<FakeTransport>(Response(c.status, c.body));
    Thing success;
    Thing failure;
    Result result = ClientWith(transport).Do(GetRequest("http://h/"),
                                             c.give_success ? ResponseSink::Into(success) : ResponseSink(),
                                             c.give_error ? ResponseSink::Into(failure) : ResponseSink());
    // The response must be present even when the status is reported as an error, so callers can
    // still inspect it.
    ASSERT_TRUE(result.response.has_value());
    EXPECT_EQ(result.response->status_code, c.status);
    if (!c.want_error) {
      // The streamed message is evaluated only if the check fails, which is when error holds a
      // value.
      EXPECT_FALSE(result.error.has_value()) << result.error->message;
    } else {
      ASSERT_TRUE(result.error.has_value());
      EXPECT_EQ(result.error->kind, *c.want_error);
      EXPECT_EQ(result.error->message, c.want_message);
    }
  }
}

TEST(ClientDo, FillsValuesAndReportsErrorResponse) {
  Thing failure;
  auto transport = std::make_shared<FakeTransport>(Response(404, R"({"name":"gone","count":2})"));
  Result taken = ClientWith(transport).Do(GetRequest("http://h/"), {}, ResponseSink::Into(failure));
  // A 404 counts as ok once its body has been decoded into the error value.
  EXPECT_TRUE(taken.ok());
  EXPECT_EQ(failure.name, "gone");
  EXPECT_EQ(failure.count, 2);

  transport = std::make_shared<FakeTransport>(Response(500, ""));
  Result result = ClientWith(transport).Do(GetRequest("http://h/"));
  ASSERT_TRUE(result.error);
  auto response = AsErrorResponse(*result.error);
  ASSERT_TRUE(response);
  EXPECT_EQ(response->StatusCode, 500);
  EXPECT_EQ(response->Message, "");

  Thing success;
  transport = std::make_shared<FakeTransport>(Response(200, R"({"name":"ok","count":"x"})"));
  result = ClientWith(transport).Do(GetRequest("http://h/"), ResponseSink::Into(success));
  ASSERT_TRUE(result.error);
  // The same kind of type mismatch that gives a status error on a 404 is a decode error on a 200.
  EXPECT_EQ(result.error->kind, Error::Kind::kDecode);
}

TEST(ClientDo, CopiesASuccessfulBodyIntoAWriter) {
  std::string copied;
  // Appending copies the chunk and allows for a body that arrives in several pieces. The string is
  // captured by reference, so it must outlive the sink, which is used for both requests.
  auto sink = ResponseSink::Writer([&copied](std::string_view chunk) -> base::Expected<void> {
    copied += chunk;
    return {};
  });
  auto transport = std::make_shared<FakeTransport>(Response(200, "line 1\nline 2\n"));
  Result result = ClientWith(transport).Do(PostRequest("http://h/builds"), sink);
  EXPECT_TRUE(result.ok());
  EXPECT_EQ(copied, "line 1\nline 2\n");

  // A failed status is not copied: it is an error answer.
  copied.clear();
  transport = std::make_shared<FakeTransport>(Response(400, "denied"));
  result = ClientWith(transport).Do(PostRequest("http://h/builds"), sink);
  EXPECT_EQ(copied, "");
  ASSERT_TRUE(result.error);
  EXPECT_EQ(result.error->kind, Error::Kind::kStatus);
}

}  // namespace
}  // namespace stowbay::kit::rest
