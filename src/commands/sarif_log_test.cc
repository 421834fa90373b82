/*
 * Feeds SarifLog with reports parsed from JSON text and compares parts of the resulting log. One
 * test covers several images that share issues, the other covers missing texts and an empty report
 * list. Report and Location build the input and the expected location.
 */
#include "commands/sarif_log.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "records/json.h"

namespace stowbay::commands {
namespace {

using nlohmann::json;

// Parses a report literal. ASSERT macros need a function returning void, so a bad literal is
// recorded with EXPECT and an empty report is returned to let the test go on.
records::ReportV3 Report(std::string_view text) {
  auto report = records::Unmarshal<records::ReportV3>(text);
  EXPECT_TRUE(report) << text;
  return report ? *report : records::ReportV3{};
}

// Fills the image into a parsed JSON skeleton, so the expected shape doesn't depend on how nested
// brace lists are interpreted.
json Location(const std::string& image) {
  json location = json::parse(R"([{"physicalLocation":{"artifactLocation":{}}}])");
  location[0]["physicalLocation"]["artifactLocation"]["uri"] = image;
  return location;
}

// The first two images share a CVE and a configuration check with different exemption states, and
// the third has no issues at all. Together they must give three rules but five results, three for
// the first image and two for the second.
TEST(SarifLog, RulePerIssueAndResultPerImageAndIssue) {
  const std::vector<ImageReport> reports = {
      {"ns/web:1", Report(R"({"status":"FAIL","vulnerabilities":[
          {"cve_id":"CVE-2024-0001","summary":"Heap overflow.","exempt_status":"active","security_notices":[
            {"notice_id":"DSA-1","vulnerable_packages":[
              {"package_name":"libfoo","fix_version":"1.1"},{"package_name":"libbar","fix_version":""}]},
            {"notice_id":"DSA-2","vulnerable_packages":[{"package_name":"libfoo","fix_version":"1.1"}]}]},
          {"cve_id":"CVE-2024-0002","summary":"Old.","exempt_status":"exempt","cve_exempt":true}],
        "configuration_issues":[
          {"type":"application_configuration:mysql.ssl","exempt":false,"description":"No TLS."}]})")},
      {"ns/api:2", Report(R"({"status":"WARN","vulnerabilities":[
          {"cve_id":"CVE-2024-0001","summary":"Heap overflow.","exempt_status":"exempt"}],
        "configuration_issues":[
          {"type":"application_configuration:mysql.ssl","exempt":true,"description":"No TLS."}]})")},
      {"ns/clean:3", Report(R"({"status":"OK"})")},
  };
  const json log = SarifLog(reports, "0.1.368");
  EXPECT_EQ(log["$schema"], "https://json.schemastore.org/sarif-2.1.0.json");
  EXPECT_EQ(log["version"], "2.1.0");
  ASSERT_EQ(log["runs"].size(), 1u);
  const json& run = log["runs"][0];
  EXPECT_EQ(run["tool"]["driver"]["name"], "stowbay");
  EXPECT_EQ(run["tool"]["driver"]["version"], "0.1.368");
  // Rules are expected in order of first appearance; the second image adds none, as both of its
  // IDs are already registered.
  EXPECT_EQ(run["tool"]["driver"]["rules"], json::parse(R"([
      {"id":"CVE-2024-0001","shortDescription":{"text":"Heap overflow."}},
      {"id":"CVE-2024-0002","shortDescription":{"text":"Old."}},
      {"id":"application_configuration:mysql.ssl","shortDescription":{"text":"No TLS."}}])"));

  // Results follow the order of the reports, with CVEs before configuration issues within each
  // image. In the first row libfoo appears once although two notices name it, and libbar has no
  // fix version.
  const struct {
    const char* rule;
    const char* level;
    const char* message;
    const char* image;
  } want[] = {
      {"CVE-2024-0001", "error",
       "Heap overflow.\nAffected packages: libfoo (fixed in 1.1), libbar (no fixed version yet)", "ns/web:1"},
      {"CVE-2024-0002", "note", "Old.", "ns/web:1"},
      {"application_configuration:mysql.ssl", "error", "No TLS.", "ns/web:1"},
      {"CVE-2024-0001", "note", "Heap overflow.", "ns/api:2"},
      {"application_configuration:mysql.ssl", "note", "No TLS.", "ns/api:2"},
  };
  const json& results = run["results"];
  // Stops the test on a wrong count, since the loop indexes `results` by the positions of `want`.
  ASSERT_EQ(results.size(), std::size(want));
  for (size_t i = 0; i < std::size(want); ++i) {
    SCOPED_TRACE(i);
    const json& result = results[i];
    EXPECT_EQ(result["ruleId"], want[i].rule);
    EXPECT_EQ(result["level"], want[i].level);
    EXPECT_EQ(result["message"], json({{"text", want[i].message}}));
    EXPECT_EQ(result["locations"], Location(want[i].image));
    // Suppressions go with the level: each note has exactly one external entry, and an error must
    // not have the key at all.
    if (std::string(want[i].level) == "note") {
      EXPECT_EQ(result["suppressions"], json::parse(R"([{"kind":"external"}])"));
    } else {
      EXPECT_FALSE(result.contains("suppressions"));
    }
  }
}

// Neither issue has a summary or description, so the ID has to fill in for both the rule text and
// the result message.
TEST(SarifLog, EmptyTextsFallBackToTheIssueID) {
  const json log = SarifLog({{"ns/a:1", Report(R"({"vulnerabilities":[{"cve_id":"CVE-1","exempt_status":"partial"}],
      "configuration_issues":[{"type":"check:x"}]})")}}, "1.0.0");
  const json& run = log["runs"][0];
  EXPECT_EQ(run["tool"]["driver"]["rules"][0]["shortDescription"]["text"], "CVE-1");
  EXPECT_EQ(run["tool"]["driver"]["rules"][1]["shortDescription"]["text"], "check:x");
  // A partly exempt CVE is active.
  EXPECT_EQ(run["results"][0]["level"], "error");
  EXPECT_EQ(run["results"][0]["message"]["text"], "CVE-1");
  EXPECT_EQ(run["results"][1]["message"]["text"], "check:x");

  // Compares with an empty array, so a null or missing value would fail here.
  const json none = SarifLog({}, "1.0.0");
  EXPECT_EQ(none["runs"][0]["results"], json::array());
  EXPECT_EQ(none["runs"][0]["tool"]["driver"]["rules"], json::array());
}

}  // namespace
}  // namespace stowbay::commands
