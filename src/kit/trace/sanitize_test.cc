#include "kit/trace/sanitize.h"

#include <gtest/gtest.h>

namespace stowbay::kit::trace {
namespace {

TEST(Sanitize, MasksCredentials) {
  struct Case {
    std::string input, want;
  } cases[] = {
      // Header lines, names exactly as written.
      {"GET /v1 HTTP/1.1\r\nAuthorization: Bearer abc.def.ghi\r\nAccept: */*\r\n",
       "GET /v1 HTTP/1.1\r\nAuthorization: [PRIVATE DATA HIDDEN]\nAccept: */*\r\n"},
      {"X-Auth-Token: secret\nX-Auth-Refresh-Token: other\n",
       "X-Auth-Token: [PRIVATE DATA HIDDEN]\nX-Auth-Refresh-Token: [PRIVATE DATA HIDDEN]\n"},
      {"authorization: Bearer abc\n", "authorization: Bearer abc\n"},
      {"Proxy-Authorization: Basic abc\n", "Proxy-Authorization: Basic abc\n"},
      // Form and query parameters.
      {"grant_type=refresh_token&refresh_token=abc.def&response_type=cloud_iam",
       "grant_type=refresh_token&refresh_token=[PRIVATE DATA HIDDEN]&response_type=cloud_iam"},
      {"APIKEY=k1&Password=p&passcode=c&x=1",
       "APIKEY=[PRIVATE DATA HIDDEN]&Password=[PRIVATE DATA HIDDEN]&passcode=[PRIVATE DATA HIDDEN]&x=1"},
      {"POST /token?x=1&password=p\nHost: h\n\nbody", "POST /token?x=1&password=[PRIVATE DATA HIDDEN]"},
      // JSON members.
      {R"({"token": "abc", "name": "n"})", R"({"token":"[PRIVATE DATA HIDDEN]", "name": "n"})"},
      {R"({"access_token":"a.b.c","expires_in":3600})",
       R"({"access_token":"[PRIVATE DATA HIDDEN]","expires_in":3600})"},
      {R"({"token_type": "Bearer"})", R"({"token_type": "Bearer"})"},
      // The whole string value, whatever it holds.
      {R"({"token": "a,b", "n": 1})", R"({"token":"[PRIVATE DATA HIDDEN]", "n": 1})"},
      {R"({"password":"p\"q,r\\","x":"y"})", R"({"password":"[PRIVATE DATA HIDDEN]","x":"y"})"},
      {R"({"apikey" : "k"})", R"({"apikey":"[PRIVATE DATA HIDDEN]"})"},
      {"{\"refresh_token\":\"cut-off-by-the-li", "{\"refresh_token\":\"[PRIVATE DATA HIDDEN]\""},
      {"{\"token\":\"cut\\", "{\"token\":\"[PRIVATE DATA HIDDEN]\""},
      {R"([{"token":"a"},{"token":"b"}] "tail")",
       R"([{"token":"[PRIVATE DATA HIDDEN]"},{"token":"[PRIVATE DATA HIDDEN]"}] "tail")"},
      {"{\n  \"Password\": \"p\",\n  \"apikey\":\t\"k\"\n}",
       "{\n  \"Password\":\"[PRIVATE DATA HIDDEN]\",\n  \"apikey\":\"[PRIVATE DATA HIDDEN]\"\n}"},
      {R"({"name": "token"})", R"({"name": "token"})"},
      {"nothing to hide", "nothing to hide"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(Sanitize(c.input), c.want);
  }
}

TEST(MaskCredentials, MasksURLsAndEverythingSanitizeFinds) {
  struct Case {
    std::string input, want;
  } cases[] = {
      {R"(Request succeeded. response object: 200 OK {"token":"eyJ.a.b"})",
       R"(Request succeeded. response object: 200 OK {"token":"[PRIVATE DATA HIDDEN]"})"},
      // Every parameter of the URL is masked, also after a masked token.
      {R"(Get "https://h/p?token=t&sig=s": EOF)",
       R"(Get "https://h/p?token=[PRIVATE DATA HIDDEN]&sig=[PRIVATE DATA HIDDEN]": EOF)"},
      {"Authorization: Bearer abc\nX", "Authorization: [PRIVATE DATA HIDDEN]\nX"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(MaskCredentials(c.input), c.want);
    // Masking twice changes nothing more.
    EXPECT_EQ(MaskCredentials(MaskCredentials(c.input)), c.want);
  }
}

TEST(MaskURLs, HidesUserInformationAndQueryValues) {
  struct Case {
    std::string input, want;
  } cases[] = {
      {"Get \"https://user:pass@example.com/r.json?token=t&x=1#top\": EOF",
       "Get \"https://[PRIVATE DATA HIDDEN]@example.com/r.json?token=[PRIVATE DATA HIDDEN]&x=[PRIVATE DATA "
       "HIDDEN]#top\": EOF"},
      {"http://only-user@h:8080", "http://[PRIVATE DATA HIDDEN]@h:8080"},
      {"HTTPS://h/p?flag&empty=&k=v", "HTTPS://h/p?flag&empty=&k=[PRIVATE DATA HIDDEN]"},
      {"see https://h/path and http://g/?a=b.", "see https://h/path and http://g/?a=[PRIVATE DATA HIDDEN]"},
      {"<https://u:p@h/>", "<https://[PRIVATE DATA HIDDEN]@h/>"},
      // A password holding "@" or "/" stays hidden whole.
      {"Get \"https://user:p@ss@example.com/x?a=b\": EOF",
       "Get \"https://[PRIVATE DATA HIDDEN]@example.com/x?a=[PRIVATE DATA HIDDEN]\": EOF"},
      {"(https://user:p/w@ss@example.com:8443)", "(https://[PRIVATE DATA HIDDEN]@example.com:8443)"},
      {"(https://user:p@w@ss)", "(https://[PRIVATE DATA HIDDEN]@ss)"},
      {"no address here: host:443/p?q=1", "no address here: host:443/p?q=1"},
      // Already masked text stays as it is.
      {"https://[PRIVATE DATA HIDDEN]@h/?a=[PRIVATE DATA HIDDEN]",
       "https://[PRIVATE DATA HIDDEN]@h/?a=[PRIVATE DATA HIDDEN]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(MaskURLs(c.input), c.want);
  }
}

TEST(MaskUserInformation, HidesThePasswordWholeAndKeepsTheHost) {
  struct Case {
    std::string label, url, want;
  } cases[] = {
      {"user and password", "https://admin:SECRET@host:8080/charts",
       "https://[PRIVATE DATA HIDDEN]@host:8080/charts"},
      {"password with @", "https://admin:SE@CRET@host/", "https://[PRIVATE DATA HIDDEN]@host/"},
      {"password with /", "https://admin:SE/CRET@host/path", "https://[PRIVATE DATA HIDDEN]@host/path"},
      {"password with / and @", "https://admin:S/E@C/R@host:8080?x=1#y",
       "https://[PRIVATE DATA HIDDEN]@host:8080?x=1#y"},
      {"password with ? and #", "http://admin:S?E#C@host", "http://[PRIVATE DATA HIDDEN]@host"},
      {"password with :", "https://admin:SE:CR:ET@host", "https://[PRIVATE DATA HIDDEN]@host"},
      {"password of digits before a /", "https://admin:123/456@host", "https://[PRIVATE DATA HIDDEN]@host"},
      {"user only", "https://token@host/api", "https://[PRIVATE DATA HIDDEN]@host/api"},
      {"empty user information", "https://@host", "https://[PRIVATE DATA HIDDEN]@host"},
      {"no user information", "https://host:8080/a/b?c=d#e", "https://host:8080/a/b?c=d#e"},
      {"no scheme", "admin:SECRET@host:8080", "[PRIVATE DATA HIDDEN]@host:8080"},
      {"no scheme, no user information", "host:8080/p", "host:8080/p"},
      {"not a scheme before ://", "admin:SE://CRET@host", "[PRIVATE DATA HIDDEN]@host"},
      {"IPv6 host", "http://admin:SE@CRET@[fe80::1%25eth0]:8080/x",
       "http://[PRIVATE DATA HIDDEN]@[fe80::1%25eth0]:8080/x"},
      {"IPv6 host, no user information", "http://[::1]:8080/", "http://[::1]:8080/"},
      // An "@" in the path: the digest is no host, so the host stays.
      {"digest in the path", "https://host/v2/ns/app@sha256:abc/x", "https://host/v2/ns/app@sha256:abc/x"},
      // A host after the last "@" is all there is to go by.
      {"address in the path", "https://host/users/me@example.com", "https://[PRIVATE DATA HIDDEN]@example.com"},
      {"already masked", "https://[PRIVATE DATA HIDDEN]@host", "https://[PRIVATE DATA HIDDEN]@host"},
      {"empty", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(MaskUserInformation(c.url), c.want);
  }
}

}  // namespace
}  // namespace stowbay::kit::trace
