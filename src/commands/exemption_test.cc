/*
 * Checks how an exemption's scope is labelled and written, and how an issue type's display name is
 * looked up, using value tables against free functions that need no UI or service.
 */
#include "commands/exemption.h"

#include <gtest/gtest.h>

namespace stowbay::commands {
namespace {

TEST(ExemptionScopeLevelResource, MostSpecificPartNamesTheLevel) {
  const struct {
    std::string namespace_name, repository, tag;
    std::string label, scope;
  } cases[] = {
      {"", "", "", "Entire registry", "*"},
      {"ns", "", "", "Namespace", "ns"},
      {"ns", "app", "", "Repository", "ns/app"},
      {"ns", "app", "1.0", "Image", "ns/app:1.0"},
      {"", "public-base", "", "Repository", "public-base"},
      {"", "public-base", "7", "Image", "public-base:7"},
      {"ns", "", "1.0", "Image", "ns:1.0"},
      {"ns", "team/app", "", "Repository", "ns/team/app"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.scope);
    // The first four arguments stay the same in each case, so label and scope must follow from the
    // three name parts alone.
    auto [label, scope] =
        exemptionScopeLevelResource("cve", "CVE-2024-1", "acc", "ignored", c.namespace_name, c.repository, c.tag);
    EXPECT_EQ(label, c.label);
    EXPECT_EQ(scope, c.scope);
  }
}

TEST(GetIssueTypeDisplayName, FirstExactIdentifierElseTheTypeItself) {
  const std::vector<records::TypeInfo> types = {
      {"cve", "CVE", ""}, {"sn", "Security Notice", ""}, {"sn", "Second", ""}};
  EXPECT_EQ(getIssueTypeDisplayName(types, "cve"), "CVE");
  EXPECT_EQ(getIssueTypeDisplayName(types, "sn"), "Security Notice");
  // "CVE" matches no identifier because case counts; the result is the fallback, which merely
  // looks like the display name.
  EXPECT_EQ(getIssueTypeDisplayName(types, "CVE"), "CVE");
  EXPECT_EQ(getIssueTypeDisplayName(types, "configuration"), "configuration");
  EXPECT_EQ(getIssueTypeDisplayName({}, ""), "");
}

}  // namespace
}  // namespace stowbay::commands
