/*
 * Checks that reports, exemptions and exemption types survive the way from JSON text to structs
 * and back. The inputs deliberately differ from the output form in key order, letter case and
 * extra members, so the expected texts show what reading normalises and what writing fixes.
 * Another test pins the exact error messages for members of the wrong kind, down to the path of
 * the nested field. Comparisons are made on whole texts, so a changed key, order or escape shows
 * up at once.
 */
#include "records/scan.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace stowbay::records {
namespace {

// Reads a report that fills each level of nesting once, then writes it next to an empty one.
TEST(ReportV3, WritesTheReportDocumentAgainInDeclaredOrder) {
  // "ID" and "Configuration_Issues" must still reach the members declared as "id" and
  // "configuration_issues". The members "scanner" and "cvss" have no counterpart in the records
  // and must vanish without an error.
  auto report = Unmarshal<ReportV3>(R"({
    "status": "WARN", "ID": "rep-1", "scan_time": 1765000000, "scanner": "v9",
    "vulnerabilities": [{
      "cve_id": "CVE-2026-0001", "summary": "overflow in <parser> & friends", "cve_exempt": false,
      "exempt_status": "partial", "security_notice_count": 1, "exempt_security_notice_count": 1,
      "total_security_notice_count": 2,
      "security_notices": [{"notice_id": "DSA-1", "notice": "see advisory", "notice_exempt": true,
                            "summary": "fix", "vulnerable_packages": [
                              {"package_name": "libfoo", "installed_version": "1.0", "fix_version": "1.1",
                               "corrective_action": "upgrade", "description": "d", "cvss": 9.8}]}]
    }],
    "Configuration_Issues": [{"type": "ssh", "exempt": false, "description": "sshd runs",
                              "corrective_action": "remove it", "meta": {"port": "22", "daemon": "sshd"}}]
  })");
  // Asserts before the report is used, since the lines below dereference it.
  ASSERT_TRUE(report.has_value()) << report.error().message;
  EXPECT_EQ(report->ID, "rep-1");
  // The default report shows the form of unset members: empty strings, a zero time and null for
  // both lists.
  std::vector<ReportV3> reports = {*report, ReportV3{}};
  EXPECT_EQ(MarshalIndent(reports, "", "\t"),
            "[\n"
            "\t{\n"
            "\t\t\"id\": \"rep-1\",\n"
            "\t\t\"scan_time\": 1765000000,\n"
            "\t\t\"status\": \"WARN\",\n"
            "\t\t\"vulnerabilities\": [\n"
            "\t\t\t{\n"
            "\t\t\t\t\"cve_id\": \"CVE-2026-0001\",\n"
            "\t\t\t\t\"summary\": \"overflow in \\u003cparser\\u003e \\u0026 friends\",\n"
            "\t\t\t\t\"cve_exempt\": false,\n"
            "\t\t\t\t\"exempt_status\": \"partial\",\n"
            "\t\t\t\t\"security_notice_count\": 1,\n"
            "\t\t\t\t\"exempt_security_notice_count\": 1,\n"
            "\t\t\t\t\"total_security_notice_count\": 2,\n"
            "\t\t\t\t\"security_notices\": [\n"
            "\t\t\t\t\t{\n"
            "\t\t\t\t\t\t\"notice_id\": \"DSA-1\",\n"
            "\t\t\t\t\t\t\"notice\": \"see advisory\",\n"
            "\t\t\t\t\t\t\"notice_exempt\": true,\n"
            "\t\t\t\t\t\t\"summary\": \"fix\",\n"
            "\t\t\t\t\t\t\"vulnerable_packages\": [\n"
            "\t\t\t\t\t\t\t{\n"
            "\t\t\t\t\t\t\t\t\"description\": \"d\",\n"
            "\t\t\t\t\t\t\t\t\"corrective_action\": \"upgrade\",\n"
            "\t\t\t\t\t\t\t\t\"fix_version\": \"1.1\",\n"
            "\t\t\t\t\t\t\t\t\"installed_version\": \"1.0\",\n"
            "\t\t\t\t\t\t\t\t\"package_name\": \"libfoo\"\n"
            "\t\t\t\t\t\t\t}\n"
            "\t\t\t\t\t\t]\n"
            "\t\t\t\t\t}\n"
            "\t\t\t\t]\n"
            "\t\t\t}\n"
            "\t\t],\n"
            "\t\t\"configuration_issues\": [\n"
            "\t\t\t{\n"
            "\t\t\t\t\"type\": \"ssh\",\n"
            "\t\t\t\t\"exempt\": false,\n"
            "\t\t\t\t\"description\": \"sshd runs\",\n"
            "\t\t\t\t\"corrective_action\": \"remove it\",\n"
            "\t\t\t\t\"meta\": {\n"
            "\t\t\t\t\t\"daemon\": \"sshd\",\n"
            "\t\t\t\t\t\"port\": \"22\"\n"
            "\t\t\t\t}\n"
            "\t\t\t}\n"
            "\t\t]\n"
            "\t},\n"
            "\t{\n"
            "\t\t\"id\": \"\",\n"
            "\t\t\"scan_time\": 0,\n"
            "\t\t\"status\": \"\",\n"
            "\t\t\"vulnerabilities\": null,\n"
            "\t\t\"configuration_issues\": null\n"
            "\t}\n"
            "]");
  // An empty list at the top is written as a bare pair of brackets, without a line break and not
  // as null.
  EXPECT_EQ(MarshalIndent(std::vector<ReportV3>{}, "", "\t"), "[]");
}

// Each body holds one value of the wrong JSON kind at a different depth, and reading must fail
// instead of converting it or leaving a default.
TEST(ReportV3, RefusesMembersOfTheWrongKind) {
  struct Case {
    std::string body;
    std::string want;
  };
  // The message names the innermost struct, then the keys from the root down to the field, without
  // list positions. So a number in package_name is reported as PackageFixes followed by four keys.
  // For meta data the path stops at "meta": the key "port" is not part of it, and the type named
  // is that of the map's values.
  const Case cases[] = {
      {R"({"scan_time": "today"})", "json: cannot unmarshal string into Go struct field ReportV3.scan_time of type int64"},
      {R"({"vulnerabilities": [{"cve_exempt": "no"}]})",
       "json: cannot unmarshal string into Go struct field CVEV3.vulnerabilities.cve_exempt of type bool"},
      {R"({"vulnerabilities": [{"security_notices": [{"vulnerable_packages": [{"package_name": 1}]}]}]})",
       "json: cannot unmarshal number into Go struct field "
       "PackageFixes.vulnerabilities.security_notices.vulnerable_packages.package_name of type string"},
      {R"({"configuration_issues": [{"meta": {"port": 22}}]})",
       "json: cannot unmarshal number into Go struct field ConfigurationIssueV2.configuration_issues.meta of type "
       "string"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    auto report = Unmarshal<ReportV3>(c.body);
    ASSERT_FALSE(report.has_value());
    // The full text is compared, so a change of wording, path or type name fails here.
    EXPECT_EQ(report.error().message, c.want);
  }
}

// The second exemption uses other letter case and leaves out the account and most of the scope, to
// cover matching inside a nested object and missing members together.
TEST(Exemption, ReadsTheExemptionListAndTypes) {
  auto exemptions = Unmarshal<std::vector<Exemption>>(R"([
    {"issue_type": "cve", "issue_id": "CVE-2026-0001", "account_id": "acct",
     "scope": {"scope_type": "repository", "namespace": "ns", "repository": "app", "tag": ""}},
    {"Issue_Type": "sn", "Issue_ID": "DSA-1", "Scope": {"Scope_Type": "account"}}
  ])");
  ASSERT_TRUE(exemptions.has_value()) << exemptions.error().message;
  // The size is asserted before the elements are accessed by index.
  ASSERT_EQ(exemptions->size(), 2u);
  EXPECT_EQ((*exemptions)[0].Scope.Repository, "app");
  EXPECT_EQ((*exemptions)[1].IssueID, "DSA-1");
  EXPECT_EQ((*exemptions)[1].Scope.ScopeType, "account");
  // Members missing from the input come back as empty strings, both at the top and within the
  // scope; none of the keys is dropped.
  EXPECT_EQ(Marshal((*exemptions)[1]),
            R"({"issue_type":"sn","issue_id":"DSA-1","account_id":"",)"
            R"("scope":{"scope_type":"account","namespace":"","repository":"","tag":""}})");

  auto types = Unmarshal<std::vector<TypeInfo>>(
      R"([{"identifier": "cve", "display_name": "CVE", "validation_regex": "^CVE-[0-9]{4}-[0-9]+$"}])");
  ASSERT_TRUE(types.has_value());
  // The pattern passes through unchanged: its brackets, braces and anchors need no escaping in
  // JSON.
  EXPECT_EQ(Marshal((*types)[0]),
            R"({"identifier":"cve","display_name":"CVE","validation_regex":"^CVE-[0-9]{4}-[0-9]+$"})");
}

}  // namespace
}  // namespace stowbay::records
