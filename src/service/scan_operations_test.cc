#include <gtest/gtest.h>

#include "service/bouncer_api_client.h"

namespace stowbay::service {
namespace {

TEST(EscapePathPiece, KeepsReferencesAndEscapesTheRest) {
  const struct {
    std::string text;
    bool keep_slash;
    std::string want;
  } cases[] = {
      {"ns/app:1.0", true, "ns/app:1.0"},
      {"reg.example.net:5000/ns/team/app:v1_2-3@sha256:ab12", true, "reg.example.net:5000/ns/team/app:v1_2-3@sha256:ab12"},
      {"", true, ""},
      {"CVE-2024-1234", false, "CVE-2024-1234"},
      {"application_configuration:mysql.ssl", false, "application_configuration:mysql.ssl"},
      // Pieces that would change the request: a query, a fragment, a
      // further path segment, a walk up the path, spaces and "%".
      {"a?b=c#d", false, "a%3Fb%3Dc%23d"},
      {"x/../y", false, "x%2F..%2Fy"},
      {"..", false, "%2E%2E"},
      {"ns/../exempt", true, "ns/%2E%2E/exempt"},
      {"./a/.b/...", true, "%2E/a/.b/%2E%2E%2E"},
      {"a b%20", true, "a%20b%2520"},
      {"ns//app", true, "ns//app"},
      {"ü", false, "%C3%BC"},
      {"*", false, "%2A"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(EscapePathPiece(c.text, c.keep_slash), c.want);
  }
}

}  // namespace
}  // namespace stowbay::service
