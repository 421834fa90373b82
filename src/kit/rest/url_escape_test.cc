#include "kit/rest/url_escape.h"

#include <gtest/gtest.h>

#include <string>

#include "kit/rest/client.h"

namespace stowbay::kit::rest {
namespace {

TEST(URLPath, OneSegmentValuesStayInTheirSegment) {
  const struct {
    std::string value;
    std::string want;  // empty: refused
  } cases[] = {
      {"0bc5e2f4-7ad1-4c1e-9f3e-7d5a1b2c3d4e", "/tokens/0bc5e2f4-7ad1-4c1e-9f3e-7d5a1b2c3d4e"},
      {"CVE-2024-1234", "/tokens/CVE-2024-1234"},
      {"application_configuration:mysql.ssl", "/tokens/application_configuration:mysql.ssl"},
      {"user@example", "/tokens/user@example"},
      // Anything that could add a segment, start a query or a fragment, or
      // carry an escape of its own.
      {"../namespaces/victim", "/tokens/..%2Fnamespaces%2Fvictim"},
      {"a?namespace=victim", "/tokens/a%3Fnamespace%3Dvictim"},
      {"a#b", "/tokens/a%23b"},
      {"%2e%2e", "/tokens/%252e%252e"},
      {"%2F", "/tokens/%252F"},
      {"a\\b", "/tokens/a%5Cb"},
      {std::string("a\0b", 3), "/tokens/a%00b"},
      {"a b+c", "/tokens/a%20b%2Bc"},
      {"ü", "/tokens/%C3%BC"},
      {"\r\nHost: x", "/tokens/%0D%0AHost:%20x"},
      {"...", "/tokens/..."},
      {".a", "/tokens/.a"},
      {"", ""},
      {".", ""},
      {"..", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    URLPath path("/tokens");
    path.Segment(c.value);
    if (c.want.empty()) {
      EXPECT_FALSE(path.ok());
      EXPECT_EQ(path.refused(), c.value);
    } else {
      EXPECT_TRUE(path.ok());
      EXPECT_EQ(path.text(), c.want);
    }
  }
}

TEST(URLPath, ReferencesKeepTheirSegmentsAndRefuseEmptyOrDotOnes) {
  const struct {
    std::string value;
    std::string want;  // empty: refused
  } cases[] = {
      {"ns/app:1.0", "/images/ns/app:1.0"},
      {"reg.example.net:5000/ns/team/app:v1_2-3@sha256:ab12", "/images/reg.example.net:5000/ns/team/app:v1_2-3@sha256:ab12"},
      {"ns/app?x=1#y", "/images/ns/app%3Fx%3D1%23y"},
      {"ns/a b%2F", "/images/ns/a%20b%252F"},
      {"ns/.a/...", "/images/ns/.a/..."},
      {"ns/../tokens", ""},
      {"./ns", ""},
      {"ns/.", ""},
      {"ns//app", ""},
      {"ns/app/", ""},
      {"/ns", ""},
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    URLPath path("/images");
    path.Segments(c.value).Fixed("/json");
    if (c.want.empty()) {
      EXPECT_FALSE(path.ok());
      EXPECT_EQ(path.refused(), c.value);
    } else {
      EXPECT_TRUE(path.ok());
      EXPECT_EQ(path.text(), c.want + "/json");
    }
  }
}

TEST(URLPath, TheFirstRefusedValueIsKept) {
  URLPath path("/exempt/image");
  path.Segments("ns/app").Fixed("/issue").Segment("..").Segment(".");
  EXPECT_FALSE(path.ok());
  EXPECT_EQ(path.refused(), "..");
}

TEST(URLPath, ARequestFromARefusedPathIsNeverBuilt) {
  URLPath path("/tokens");
  path.Segment("..");
  const Request request("https://registry.example/api/v1", path);
  EXPECT_EQ(request.refused_value(), "..");
  EXPECT_FALSE(request.Build());
}

}  // namespace
}  // namespace stowbay::kit::rest
