// The vulnerability report and exemption commands of the built executable
// against the emulator.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/e2e/e2e_fixture.h"

namespace stowbay::e2e {
namespace {

using emulator::Fault;

// Scan time of the literal reports: Tue Mar  5 14:02:11 UTC 2019.
constexpr const char* kScanTime = "1551794531";
// Names the same instant as kScanTime: 1551794531 seconds since the epoch, shown in UTC. The two
// constants have to change together, because reports carry the number while the expected output
// carries this text.
constexpr const char* kScanTimeText = "Tue Mar  5 14:02:11 UTC 2019";

// Starts each test logged in, against an emulator seeded with two images in the namespace team.
// ServeReport replaces the emulator's own report with a literal one, and the two request helpers
// read the emulator's request log, which tests clear first when earlier runs could blur the
// answer.
class Security : public EmulatorTest {
 protected:
  // A failed ASSERT here ends the set-up and gtest then skips the test body, so no test runs
  // without an emulator.
  void SetUp() override {
    ASSERT_TRUE(emulator_);
    Login(Session());
    emulator_->Update([](emulator::State& state) {
      state.namespaces = {"team", "other"};
      emulator::Image web;
      web.name = "team/web:1.0";
      // The tests expect a scan time of 1551794531 in this image's report, 300 seconds after this
      // creation time.
      web.created = 1551794531 - 300;
      // One CVE with one notice for one package, so the summary table shows the package's own
      // action, "Upgrade libfoo to 1.1", and not a count of packages.
      web.vulnerabilities = {
          {"CVE-2024-0001",
           "Heap overflow in the parser.",
           {{"DSA-1", "https://notices.example/DSA-1", "libfoo fix", {{"libfoo", "1.0", "1.1", "Upgrade libfoo to 1.1", ""}}}}},
      };
      // Together with the CVE above this makes the "2 ISSUES" of the full text report and gives
      // the configuration section its single row.
      web.configuration_issues = {{"application_configuration:mysql.ssl", "MySQL is set up without TLS.",
                                   "Set require_secure_transport.", {}}};
      // Has no issues, so its report gives the "NO ISSUES" verdict. Its tag is also the one that
      // completion adds to a bare "team/web".
      emulator::Image latest;
      latest.name = "team/web:latest";
      latest.created = 1551794531 - 300;
      state.images = {web, latest};
    });
  }

  // Answer the next report request for `image` with `body` (status 200).
  void ServeReport(const std::string& image, std::string body) {
    // A fault with status 200 stands in for the emulator's report, so `image` need not be in the
    // seeded state. The path is given without the "/api/v3" prefix that the received request
    // carries. Tests that run the command several times queue a new answer before each run.
    emulator_->InjectFault(Fault::Answer("GET", "/report/image/" + image, 200, std::move(body)));
  }

  // Whether the scan service was asked anything.
  bool AnyScanRequest() const {
    // Searches by substring, so "/exempt" matches the type list and the account list
    // ("/exemptions/account") as well as the image paths. Requests outside the scan service, such
    // as those of a login, do not count.
    for (const auto& request : emulator_->Requests()) {
      if (request.path.find("/exempt") != std::string::npos || request.path.find("/report/") != std::string::npos) {
        return true;
      }
    }
    return false;
  }

  // The paths of the exemption requests received, in order, without the
  // scan API prefix.
  std::vector<std::string> ScanRequests(const std::string& method) const {
    std::vector<std::string> paths;
    for (const auto& request : emulator_->Requests()) {
      // Cutting at the match drops whatever precedes it: "/api/v3/exempt/image/team" would become
      // "/exempt/image/team". The type list and the account list do not contain "/exempt/image"
      // and so never appear in the result.
      const size_t start = request.path.find("/exempt/image");
      if (request.method == method && start != std::string::npos) paths.push_back(request.path.substr(start));
    }
    return paths;
  }
};

// The line that opens an image's text report. It is missing from the output when no usable report
// came back, as the failure tests below rely on.
std::string Checking(const std::string& tag) { return "Checking security issues for '" + tag + "'...\n\n"; }

// Ends in the middle of a sentence: the caller appends the finding, for instance "NO ISSUES were
// found for the image.", which is why the exempted verdict starts in lower case. An incomplete
// scan has a different opening and does not use this helper.
std::string Scanned(const std::string& tag) {
  return "Image '" + tag + "' was last scanned on " + kScanTimeText + "\nThe scan results show that ";
}

// A literal report body.
std::string ReportBody(const std::string& status, const std::string& vulnerabilities,
                       const std::string& configuration_issues) {
  // The two lists are the bare array elements, already joined by commas, and an empty string gives
  // an empty array. The pieces are spliced in without escaping, so callers must pass valid JSON.
  // The scan time goes in without quotes, because a report with a string there is refused.
  return std::string(R"({"id":"r1","scan_time":)") + kScanTime + R"(,"status":")" + status +
         R"(","vulnerabilities":[)" + vulnerabilities + R"(],"configuration_issues":[)" + configuration_issues + "]}";
}

// The ID is the part that varies in the output; the fixed "d" and "c" serve tests that look at
// counts and section headings and not at the cells.
std::string ConfigIssue(const std::string& id, bool exempt) {
  return R"({"type":")" + id + R"(","exempt":)" + (exempt ? "true" : "false") +
         R"(,"description":"d","corrective_action":"c"})";
}

// `exempt_status` decides the Policy Status cell: "exempt" is shown as Exempted although
// cve_exempt stays false here. The notice count is likewise fixed at 1, even when a caller passes
// no notice or two. `notices` holds comma-joined elements, as in ReportBody.
std::string CVE(const std::string& id, const std::string& exempt_status, const std::string& notices = "") {
  return R"({"cve_id":")" + id + R"(","summary":"s","cve_exempt":false,"exempt_status":")" + exempt_status +
         R"(","security_notice_count":1,"security_notices":[)" + notices + "]}";
}

// With no packages the list stays empty and the notice has an empty array, which is how a CVE
// without affected packages is made.
std::string Notice(const std::string& id, bool exempt, const std::vector<std::string>& packages) {
  std::string list;
  for (const std::string& name : packages) {
    // The comma goes in front of an element from the second one on, so none trails. The
    // std::string is needed because two C strings cannot be joined with +.
    list += (list.empty() ? "" : ",") + std::string(R"({"package_name":")") + name +
            R"(","corrective_action":"Upgrade )" + name + R"("})";
  }
  return R"({"notice_id":")" + id + R"(","notice":"https://n.example/)" + id + R"(","notice_exempt":)" +
         (exempt ? "true" : "false") + R"(,"vulnerable_packages":[)" + list + "]}";
}

// --- vulnerability-assessment ---

TEST_F(Security, TextReportOfAnImageWithBothSections) {
  RunResult result = Run({"vulnerability-assessment", "team/web:1.0"});
  ASSERT_EQ(result.code, 0) << result.out << result.err;
  // The whole output is compared, spaces included. A column is as wide as its widest cell, header
  // included, plus three spaces: "Vulnerability ID" has 16 characters, so the 13 of CVE-2024-0001
  // are followed by 6 spaces. The last column is not padded to a common width and just ends in
  // three spaces.
  EXPECT_EQ(result.out,
            Checking("team/web:1.0") + Scanned("team/web:1.0") +
                "2 ISSUES were found for the image.\n\n"
                "Vulnerable Packages Found\n"
                "=========================\n"
                "\n"
                "Vulnerability ID   Policy Status   Affected Packages   How to Resolve   \n"
                "CVE-2024-0001      Active          libfoo              Upgrade libfoo to 1.1   \n"
                "\n"
                "To see the details about the fixes for these packages, run the command again with the '--extended' "
                "flag.\n"
                "\n"
                "Configuration Issues Found\n"
                "==========================\n"
                "\n"
                "Configuration Issue ID                Policy Status   Security Practice              How to Resolve   \n"
                "application_configuration:mysql.ssl   Active          MySQL is set up without TLS.   Set "
                "require_secure_transport.   \n"
                "\n"
                "OK\n");
  auto sent = emulator_->RequestsTo("/report/image/team/web:1.0");
  // Must be an ASSERT: front() on an empty list below would be undefined behaviour.
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent.front().path, "/api/v3/report/image/team/web:1.0");
}

// ":latest" is added when the argument holds no colon at all. The third case has its colon in the
// host's port, so the image goes out without a tag.
TEST_F(Security, TagCompletion) {
  const std::string host = emulator_->RegistryHost();
  const struct {
    std::string argument;
    std::string path;
  } cases[] = {
      {"team/web", "/report/image/team/web:latest"},
      {"team/web:1.0", "/report/image/team/web:1.0"},
      // A colon anywhere, also only in a registry port, keeps the argument.
      {host + "/team/web", "/report/image/" + host + "/team/web"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.argument);
    // The cases share one emulator, so the log is emptied to make the count below belong to this
    // run alone.
    emulator_->ClearRequests();
    // The result is dropped on purpose: the request path is what is tested, and whether a report
    // exists for that name does not matter.
    Run({"va", c.argument});
    EXPECT_EQ(emulator_->RequestsTo(c.path).size(), 1u);
  }
}

// The verdict depends on the status and on how many issues are exempt. All runs use a literal
// report, so the combinations do not depend on what the emulator would work out itself.
TEST_F(Security, EveryVerdict) {
  const std::string tag = "team/app:1";
  // Completes the sentence that Scanned leaves open. It is expected when there are issues and all
  // of them are exempt.
  const std::string exempted_line = "the issues found for the image are EXEMPTED by your policy.\n\n";
  // A FAIL without any listed issue still reads "1 ISSUE", while UNSUPPORTED without issues reads
  // "NO ISSUES". Otherwise the two numbers come from the exempt flags: with a and c active and b
  // exempt, the text says 2 issues and a further 1 exempted. The noun and verb follow each number,
  // hence "1 ISSUE was" but "2 EXEMPTED ISSUES were". INCOMPLETE replaces the opening sentence and
  // gives no count.
  const struct {
    const char* name;
    std::string status;
    std::string config_issues;
    std::string verdict;
  } cases[] = {
      {"ok", "OK", "", Scanned(tag) + "NO ISSUES were found for the image.\n\n"},
      {"fail without issues", "FAIL", "", Scanned(tag) + "1 ISSUE was found for the image.\n\n"},
      {"fail with one", "FAIL", ConfigIssue("a", false), Scanned(tag) + "1 ISSUE was found for the image.\n\n"},
      {"fail with three", "FAIL", ConfigIssue("a", false) + "," + ConfigIssue("b", false) + "," + ConfigIssue("c", false),
       Scanned(tag) + "3 ISSUES were found for the image.\n\n"},
      {"fail with some exempt", "FAIL",
       ConfigIssue("a", false) + "," + ConfigIssue("b", true) + "," + ConfigIssue("c", false),
       Scanned(tag) + "2 ISSUES were found for the image. A further 1 EXEMPTED ISSUE was found for the image.\n\n"},
      {"warn", "WARN", ConfigIssue("a", true), Scanned(tag) + exempted_line},
      {"unsupported without issues", "UNSUPPORTED", "", Scanned(tag) + "NO ISSUES were found for the image.\n\n"},
      {"unsupported all exempt", "UNSUPPORTED",
       ConfigIssue("a", true) + "," + ConfigIssue("b", true) + "," + ConfigIssue("c", true), Scanned(tag) + exempted_line},
      {"unsupported some exempt", "UNSUPPORTED",
       ConfigIssue("a", true) + "," + ConfigIssue("b", false) + "," + ConfigIssue("c", true),
       Scanned(tag) + "1 ISSUE was found for the image. A further 2 EXEMPTED ISSUES were found for the image.\n\n"},
      {"incomplete", "INCOMPLETE", ConfigIssue("a", false),
       "Scanwarden is SCANNING image 'team/app:1'. Check again soon for a complete report.\nThe scan started on " +
           std::string(kScanTimeText) + " and any issues found so far are displayed in the output.\n\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ServeReport(tag, ReportBody(c.status, "", c.config_issues));
    // Only the verdict: the vulnerable packages section is asked for and
    // these reports have none.
    RunResult result = Run({"va", "-v", tag});
    ASSERT_EQ(result.code, 0) << result.out << result.err;
    // The configuration issues still count in the verdict although -v leaves their section out,
    // and with no vulnerabilities to list "OK" follows the verdict directly.
    EXPECT_EQ(result.out, Checking(tag) + c.verdict + "OK\n");
  }
}

// One CVE for each rule of the summary table: no package leaves both cells empty, one package
// shows its own action, and two or more show how many to upgrade. Up to three names are listed,
// and the rest are counted.
TEST_F(Security, PackageSummaryRules) {
  // CVE-D has two notices that both name x and y. Packages are gathered over the notices without
  // dropping repeats, so its row reads "x, y, x and 1 more." and "Upgrade 4".
  const std::string vulnerabilities =
      CVE("CVE-0", "active", Notice("N0", false, {})) + "," + CVE("CVE-1", "exempt", Notice("N1", true, {"one"})) + "," +
      CVE("CVE-2", "partial", Notice("N2", false, {"a", "b"})) + "," +
      CVE("CVE-3", "active", Notice("N3", false, {"a", "b", "c"})) + "," +
      CVE("CVE-4", "active", Notice("N4", false, {"a", "b", "c", "d"})) + "," +
      CVE("CVE-D", "active", Notice("N5", false, {"x", "y"}) + "," + Notice("N6", false, {"x", "y"}));
  // The configuration issue is counted though -v hides its section: five CVEs that are not fully
  // exempt plus this one make the 6 issues, and CVE-1 is the further exempted one. A partly exempt
  // CVE counts as an open issue.
  ServeReport("team/app:1", ReportBody("FAIL", vulnerabilities, ConfigIssue("ignored", false)));
  RunResult result = Run({"va", "team/app:1", "--vulnerabilities"});
  ASSERT_EQ(result.code, 0) << result.out << result.err;
  // Shared by the rows with two or more packages. It ends in the three spaces that close a table
  // row.
  const std::string upgrade = " packages. Re-run command with --extended to view.   \n";
  EXPECT_EQ(result.out,
            Checking("team/app:1") + Scanned("team/app:1") +
                "6 ISSUES were found for the image. A further 1 EXEMPTED ISSUE was found for the image.\n\n"
                "Vulnerable Packages Found\n=========================\n\n"
                "Vulnerability ID   Policy Status        Affected Packages     How to Resolve   \n"
                "CVE-0              Active                                        \n"
                "CVE-1              Exempted             one                   Upgrade one   \n"
                "CVE-2              Partially Exempted   a, b                  Upgrade 2" + upgrade +
                "CVE-3              Active               a, b, c               Upgrade 3" + upgrade +
                "CVE-4              Active               a, b, c and 1 more.   Upgrade 4" + upgrade +
                "CVE-D              Active               x, y, x and 1 more.   Upgrade 4" + upgrade +
                "\nTo see the details about the fixes for these packages, run the command again with the "
                "'--extended' flag.\n\nOK\n");
}

TEST_F(Security, ExtendedBlocks) {
  // Long enough to be wrapped: the first line breaks after "published in the", at 67 characters,
  // and that line sets the width of the whole column.
  const std::string long_fix =
      "Upgrade the package to the version that the vendor published in the advisory and restart every service";
  // CVE-7 mixes an exempt and an active notice, so it counts as one open issue and its notice
  // table lists both. CVE-8 is fully exempt and counts as the further exempted one. The <, > and &
  // in the summary must come out unchanged in text mode, unlike in JSON.
  const std::string vulnerabilities =
      std::string(R"({"cve_id":"CVE-7","summary":"Bad <thing> & more","cve_exempt":false,"exempt_status":"partial",)") +
      R"("security_notice_count":1,"security_notices":[)" +
      R"({"notice_id":"DSA-1","notice":"https://n.example/1","notice_exempt":true,"vulnerable_packages":[{"package_name":"liba","corrective_action":"Upgrade liba"}]},)" +
      R"({"notice_id":"DSA-22","notice":"https://n.example/22","notice_exempt":false,"vulnerable_packages":[{"package_name":"libb","corrective_action":")" +
      long_fix + R"("}]}]},)" +
      // Every notice exempt: no notice table, the package table still.
      R"({"cve_id":"CVE-8","summary":"All exempt","cve_exempt":true,"exempt_status":"exempt",)" +
      R"("security_notice_count":0,"security_notices":[)" +
      R"({"notice_id":"USN-3","notice":"https://n.example/3","notice_exempt":true,"vulnerable_packages":[{"package_name":"libc","corrective_action":"Upgrade libc"}]}]})";
  ServeReport("team/app:1", ReportBody("FAIL", vulnerabilities, ""));
  RunResult result = Run({"va", "--extended", "team/app:1"});
  ASSERT_EQ(result.code, 0) << result.out << result.err;
  // The pads are written as a difference plus the gap of three: "How to Resolve" has 14 characters
  // and needs 53 to reach 67, "Upgrade liba" has 12 and needs 55, and the continuation line has 34
  // and needs 33. The continuation line leaves its other cells blank. A package's status is that
  // of its notice, so liba is Exempted and libb Active within the same CVE.
  EXPECT_EQ(result.out,
            Checking("team/app:1") + Scanned("team/app:1") +
                "1 ISSUE was found for the image. A further 1 EXEMPTED ISSUE was found for the image.\n\n"
                "Vulnerable Packages Found\n=========================\n\n"
                "CVE-7\n\n"
                "   Policy Status\n   Partially Exempted\n\n"
                "   Summary\n   Bad <thing> & more\n\n"
                "   Vendor Security Notice IDs   Official Notice   \n"
                "   DSA-1                        https://n.example/1   \n"
                "   DSA-22                       https://n.example/22   \n"
                "\n"
                "   Affected Packages   Policy Status   How to Resolve" + std::string(53 + 3, ' ') + "Security Notice   \n"
                "   liba                Exempted        Upgrade liba" + std::string(55 + 3, ' ') + "DSA-1   \n"
                "   libb                Active          Upgrade the package to the version that the vendor published in "
                "the   DSA-22   \n"
                "                                       advisory and restart every service" + std::string(33 + 3, ' ') +
                "   \n"
                "\n\n"
                "CVE-8\n\n"
                "   Policy Status\n   Exempted\n\n"
                "   Summary\n   All exempt\n\n"
                "\n"
                "   Affected Packages   Policy Status   How to Resolve   Security Notice   \n"
                "   libc                Exempted        Upgrade libc     USN-3   \n"
                "\n\n"
                "\nOK\n");
}

// The switches choose which sections are printed but do not change the verdict, which counts both
// kinds of issue in all three reports.
TEST_F(Security, SectionSwitches) {
  const std::string body = ReportBody("FAIL", CVE("CVE-1", "active", Notice("N", false, {"p"})), ConfigIssue("cfg", false));
  const std::string verdict = Checking("team/app:1") + Scanned("team/app:1") + "2 ISSUES were found for the image.\n\n";
  const std::string vulnerable = "Vulnerable Packages Found\n";
  const std::string configuration = "Configuration Issues Found\n";

  // Queued anew before each run, since one queued answer serves one report request.
  ServeReport("team/app:1", body);
  RunResult both = Run({"va", "team/app:1"});
  EXPECT_NE(both.out.find(vulnerable), std::string::npos);
  EXPECT_NE(both.out.find(configuration), std::string::npos);

  ServeReport("team/app:1", body);
  RunResult v = Run({"va", "-v", "team/app:1"});
  ASSERT_EQ(v.code, 0);
  // Comparing from the start of the output shows that the chosen section follows the verdict with
  // nothing in between; the find below then rules out the other section.
  EXPECT_TRUE(v.out.starts_with(verdict + vulnerable)) << v.out;
  EXPECT_EQ(v.out.find(configuration), std::string::npos);

  ServeReport("team/app:1", body);
  RunResult c = Run({"va", "team/app:1", "--configuration-issues"});
  ASSERT_EQ(c.code, 0);
  EXPECT_TRUE(c.out.starts_with(verdict + configuration)) << c.out;
  EXPECT_EQ(c.out.find(vulnerable), std::string::npos);

  // The runs above asked for this same path, so without clearing the log the last check would
  // fail.
  emulator_->ClearRequests();
  // The conflict is found before anything is sent: the message and the usage text appear, and no
  // report is requested.
  RunResult together = Run({"va", "-v", "-c", "team/app:1"});
  EXPECT_EQ(together.code, 1);
  EXPECT_TRUE(together.out.starts_with("The '--vulnerabilities' and '--configuration-issues' flags can't be used "
                                       "together.\nFAILED\nIncorrect Usage\n\nNAME:\n"))
      << together.out;
  EXPECT_TRUE(emulator_->RequestsTo("/report/image/team/app:1").empty());
}

TEST_F(Security, OutputFormats) {
  // The format name is accepted in any mix of case, with the long or the short option, and joined
  // by "=" or as a separate word.
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"--output", "Json"}, {"-o", "json"}, {"-o", "TEXT"}, {"--output=text"}}) {
    // "--output=text" is a single word, so args[1] must not be read for it.
    SCOPED_TRACE(args.front() + (args.size() > 1 ? " " + args[1] : ""));
    std::vector<std::string> command = {"va", "team/web:1.0"};
    command.insert(command.end(), args.begin(), args.end());
    RunResult result = Run(command);
    EXPECT_EQ(result.code, 0) << result.out << result.err;
  }
  // The loop above requested this same image, so the log is emptied before checking that a refused
  // format sends no request.
  emulator_->ClearRequests();
  RunResult xml = Run({"va", "-o", "xml", "team/web:1.0"});
  EXPECT_EQ(xml.code, 1);
  EXPECT_TRUE(xml.out.starts_with("The output format is unsupported, supported formats are: 'text', 'json'.\n"
                                  "FAILED\nIncorrect Usage\n\nNAME:\n"))
      << xml.out;
  EXPECT_TRUE(emulator_->RequestsTo("/report/image/team/web:1.0").empty());

  // Without an image there is nothing to check, and the usage text is shown with no message of its
  // own in front.
  RunResult none = Run({"va"});
  EXPECT_EQ(none.code, 1);
  EXPECT_TRUE(none.out.starts_with("FAILED\nIncorrect Usage\n\nNAME:\n")) << none.out;
}

TEST_F(Security, JSONForTwoImagesAndNothingElse) {
  // Covers what JSON output does to a report: fields it does not know ("extra", "unknown") are
  // dropped, a null list stays null, an empty string is kept, and the keys of "meta" come out
  // sorted, alpha before zeta.
  ServeReport("team/a:1", std::string(R"({"id":"r<1>","scan_time":)") + kScanTime +
                              R"(,"status":"FAIL","extra":"dropped","vulnerabilities":null,)" +
                              R"("configuration_issues":[{"type":"t&1","exempt":false,"description":"a<b",)" +
                              R"("corrective_action":"","meta":{"zeta":"1","alpha":"2"},"unknown":1}]})");
  // A report with just a status shows the defaults of absent fields: an empty id, a scan time of 0
  // and null for both lists.
  ServeReport("team/b:2", R"({"status":"OK"})");
  // Options first: a word after the first image would be taken as an image.
  RunResult result = Run({"va", "-e", "--output", "json", "team/a:1", "team/b:2"});
  ASSERT_EQ(result.code, 0) << result.out << result.err;
  EXPECT_EQ(result.out,
            "[\n"
            "\t{\n"
            "\t\t\"id\": \"r\\u003c1\\u003e\",\n"
            "\t\t\"scan_time\": 1551794531,\n"
            "\t\t\"status\": \"FAIL\",\n"
            "\t\t\"vulnerabilities\": null,\n"
            "\t\t\"configuration_issues\": [\n"
            "\t\t\t{\n"
            "\t\t\t\t\"type\": \"t\\u00261\",\n"
            "\t\t\t\t\"exempt\": false,\n"
            "\t\t\t\t\"description\": \"a\\u003cb\",\n"
            "\t\t\t\t\"corrective_action\": \"\",\n"
            "\t\t\t\t\"meta\": {\n"
            "\t\t\t\t\t\"alpha\": \"2\",\n"
            "\t\t\t\t\t\"zeta\": \"1\"\n"
            "\t\t\t\t}\n"
            "\t\t\t}\n"
            "\t\t]\n"
            "\t},\n"
            "\t{\n"
            "\t\t\"id\": \"\",\n"
            "\t\t\"scan_time\": 0,\n"
            "\t\t\"status\": \"OK\",\n"
            "\t\t\"vulnerabilities\": null,\n"
            "\t\t\"configuration_issues\": null\n"
            "\t}\n"
            "]\n");
}

TEST_F(Security, FailureOnTheSecondImage) {
  emulator_->InjectFault(Fault::Error("/report/image/team/gone:1", 404, "SBI0103E", "not found"));
  // Text reports are printed image by image: the first stays on the output, the second fails
  // without a "Checking" line, and the third is never requested.
  RunResult text = Run({"va", "team/web:latest", "team/gone:1", "team/web:1.0"});
  EXPECT_EQ(text.code, 1);
  EXPECT_EQ(text.out, Checking("team/web:latest") + Scanned("team/web:latest") +
                          "NO ISSUES were found for the image.\n\n"
                          "FAILED\nThe image was not found.\nCorrect the image name or digest reference, and try again.\n\n")
      << text.out;
  EXPECT_TRUE(emulator_->RequestsTo("/report/image/team/web:1.0").empty());

  // Queued again for the second run, as the first run has used up the fault.
  emulator_->InjectFault(Fault::Error("/report/image/team/gone:1", 404, "SBI0103E", "not found"));
  RunResult json = Run({"va", "-o", "json", "team/web:latest", "team/gone:1"});
  EXPECT_EQ(json.code, 1);
  // In JSON mode the images are printed together at the end, so a failure on the second leaves no
  // trace of the first and no half-written array.
  EXPECT_EQ(json.out, "FAILED\nThe image was not found.\nCorrect the image name or digest reference, and try again.\n\n");
}

TEST_F(Security, DamagedReports) {
  // A 200 answer that is not JSON is reported as a server error with exit code 1, and the
  // "Checking" line is not printed.
  ServeReport("team/app:1", "<html>not json</html>");
  RunResult not_json = Run({"va", "team/app:1"});
  EXPECT_EQ(not_json.code, 1);
  EXPECT_EQ(not_json.out, "FAILED\nAn internal server error occurred.\n\n");

  // A field of the wrong type makes the whole report fail, even though the status alone would give
  // a verdict. This differs from a field that is left out, which takes its default below.
  ServeReport("team/app:1", R"({"status":"OK","scan_time":"yesterday"})");
  RunResult wrong_type = Run({"va", "team/app:1"});
  EXPECT_EQ(wrong_type.code, 1);
  EXPECT_EQ(wrong_type.out, "FAILED\nAn internal server error occurred.\n\n");

  // Unknown verdict and exempt status, fields left out: shown, not failed.
  ServeReport("team/app:1", R"({"status":"QUARANTINED","vulnerabilities":[{"cve_id":"CVE-9","exempt_status":"odd"},{}],
                               "configuration_issues":[{}]})");
  RunResult odd = Run({"va", "team/app:1"});
  ASSERT_EQ(odd.code, 0) << odd.out;
  // An unknown status gets the same text as INCOMPLETE, and the absent scan time of 0 is shown as
  // the start of 1970. An unknown or absent exempt status reads Active, so such an issue is not
  // hidden as exempted. The empty objects still make rows, with blank cells.
  EXPECT_EQ(odd.out,
            Checking("team/app:1") +
                "Scanwarden is SCANNING image 'team/app:1'. Check again soon for a complete report.\n"
                "The scan started on Thu Jan  1 00:00:00 UTC 1970 and any issues found so far are displayed in the "
                "output.\n\n"
                "Vulnerable Packages Found\n=========================\n\n"
                "Vulnerability ID   Policy Status   Affected Packages   How to Resolve   \n"
                "CVE-9              Active                                 \n"
                "                   Active                                 \n"
                "\nTo see the details about the fixes for these packages, run the command again with the "
                "'--extended' flag.\n\n"
                "Configuration Issues Found\n==========================\n\n"
                "Configuration Issue ID   Policy Status   Security Practice   How to Resolve   \n"
                "                         Active                                 \n"
                "\nOK\n");

  // A very long description is wrapped into lines of at most 50 columns.
  std::string description;
  // The runs of three spaces between words check that wrapping puts a single space between them.
  // The digit cycles from 0 to 9, which shows where a line breaks and whether words go missing
  // there.
  for (int i = 0; i < 2000; ++i) description += "word" + std::to_string(i % 10) + "   ";
  // The 300 letters have no space to break at, so they test that a single overlong word stays
  // whole on one line.
  ServeReport("team/app:1", ReportBody("FAIL", "", R"({"type":"cfg","description":")" + description +
                                                       R"(","corrective_action":")" + std::string(300, 'z') + R"("})"));
  RunResult long_text = Run({"va", "-c", "team/app:1"});
  ASSERT_EQ(long_text.code, 0);
  // Eight words of 5 characters with 7 spaces make 47 columns; a ninth would need 53 and pass the
  // limit of 50, so the first line ends at word7. No line is longer than 47, so three spaces
  // separate it from the next column.
  EXPECT_NE(long_text.out.find("cfg                      Active          word0 word1 word2 word3 word4 word5 word6 "
                               "word7   " + std::string(300, 'z') + "   \n"),
            std::string::npos)
      << long_text.out.substr(0, 2000);
  // The second line goes on with word8, the word that did not fit on the first.
  EXPECT_NE(long_text.out.find("word8 word9 word0"), std::string::npos);
  EXPECT_TRUE(long_text.out.ends_with("\nOK\n"));
}

TEST_F(Security, ExemptionsShowInTheReport) {
  emulator_->Update([](emulator::State& state) {
    // The fields are issue type, issue ID, namespace, repository and tag; an empty field widens
    // the scope. The first entry covers the namespace team and the second the entire registry, so
    // both issues of team/web:1.0 are exempt without either entry naming the image.
    state.exemptions = {{"cve", "CVE-2024-0001", "team", "", ""}, {"configuration", "application_configuration:mysql.ssl", "", "", ""}};
  });
  RunResult result = Run({"va", "team/web:1.0"});
  ASSERT_EQ(result.code, 0) << result.out;
  // With both issues exempt the verdict has no count, yet the rows are still listed below it,
  // marked Exempted.
  EXPECT_NE(result.out.find(Scanned("team/web:1.0") + "the issues found for the image are EXEMPTED by your policy."),
            std::string::npos)
      << result.out;
  EXPECT_NE(result.out.find("CVE-2024-0001      Exempted "), std::string::npos) << result.out;
  EXPECT_NE(result.out.find("application_configuration:mysql.ssl   Exempted "), std::string::npos) << result.out;
}

// --- exemptions ---

TEST_F(Security, ExemptionTypes) {
  RunResult result = Run({"exemption-types"});
  ASSERT_EQ(result.code, 0) << result.out << result.err;
  // The first column holds the words to pass as --issue-type; the second holds the labels that the
  // exemption tables show under ISSUE TYPE.
  EXPECT_EQ(result.out,
            "Listing exemption types...\n\n"
            "ISSUE TYPE      DESCRIPTION   \n"
            "cve             CVE   \n"
            "sn              Security Notice   \n"
            "configuration   Configuration Issue ID   \n"
            "\nOK\n");

  // The successful run above may have left requests in the log, which would spoil the check that a
  // surplus argument is refused without asking the service.
  emulator_->ClearRequests();
  RunResult extra = Run({"exemption-types", "cve"});
  EXPECT_EQ(extra.code, 1);
  EXPECT_TRUE(extra.out.starts_with("FAILED\nIncorrect Usage\n\nNAME:\n")) << extra.out;
  EXPECT_FALSE(AnyScanRequest());
}

TEST_F(Security, ExemptionListWithoutScope) {
  emulator_->Update([](emulator::State& state) { state.exemptions.clear(); });
  // An empty list is no failure: the command explains how to add an exemption and exits with 0.
  RunResult empty = Run({"exemption-list"});
  ASSERT_EQ(empty.code, 0) << empty.out;
  EXPECT_EQ(empty.out, "Listing exemptions...\n\nYou have no exemptions in your account. To find out how to add a new "
                       "exemption run 'orvanecloud sb exemption-add -h'.\n\nOK\n");

  emulator_->Update([](emulator::State& state) {
    // One exemption for each scope type. The type follows from the fields filled in: with a tag it
    // is Image, with a repository Repository, with just a namespace Namespace, and with none
    // "Entire registry", shown as "*".
    state.exemptions = {{"cve", "CVE-2024-1111", "team", "web", "1.0"},
                        {"sn", "DSA-9", "", "", ""},
                        {"configuration", "application_configuration:a", "team", "", ""},
                        {"cve", "CVE-2024-2222", "team", "web", ""}};
  });
  emulator_->ClearRequests();
  RunResult listed = Run({"exemptions"});
  ASSERT_EQ(listed.code, 0) << listed.out;
  // Without a scope the rows keep the order in which the emulator holds them, here neither sorted
  // by scope nor by ID.
  EXPECT_EQ(listed.out,
            "Listing exemptions...\n\n"
            "ISSUE ID                      ISSUE TYPE               SCOPE TYPE        SCOPE   \n"
            "CVE-2024-1111                 CVE                      Image             team/web:1.0   \n"
            "DSA-9                         Security Notice          Entire registry   *   \n"
            "application_configuration:a   Configuration Issue ID   Namespace         team   \n"
            "CVE-2024-2222                 CVE                      Repository        team/web   \n"
            "\nOK\n");
  // The whole account is fetched with one request, in contrast to the one request per scope level
  // when --scope is given.
  EXPECT_EQ(emulator_->RequestsTo("/exemptions/account").size(), 1u);
}

TEST_F(Security, ExemptionListScopes) {
  emulator_->Update([](emulator::State& state) {
    state.exemptions = {{"cve", "CVE-2024-1111", "team", "web", "1.0"},
                        {"sn", "DSA-9", "", "", ""},
                        {"configuration", "application_configuration:a", "team", "", ""},
                        {"cve", "CVE-2024-2222", "team", "web", ""}};
  });
  // With a scope the command asks for that scope and then for each wider one, since an exemption
  // for a namespace or the registry applies to the image too. The path with nothing after
  // "/exempt/image/" stands for the entire registry. For team/web:1.0 this makes four requests,
  // for team two.
  const struct {
    std::string scope;
    std::vector<std::string> paths;
  } cases[] = {
      {"team/web:1.0", {"/exempt/image/team/web:1.0", "/exempt/image/team/web", "/exempt/image/team", "/exempt/image/"}},
      {"team/web", {"/exempt/image/team/web", "/exempt/image/team", "/exempt/image/"}},
      {"team", {"/exempt/image/team", "/exempt/image/"}},
      // The registry and digest parts do not reach the service.
      {"reg.example.com:5000/team/web:1.0",
       {"/exempt/image/team/web:1.0", "/exempt/image/team/web", "/exempt/image/team", "/exempt/image/"}},
      {"team/web@sha256:0123456789abcdef0123456789abcdef",
       {"/exempt/image/team/web", "/exempt/image/team", "/exempt/image/"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.scope);
    emulator_->ClearRequests();
    RunResult result = Run({"exemption-list", "--scope", c.scope});
    ASSERT_EQ(result.code, 0) << result.out;
    // The order is compared too: the narrowest scope is asked first.
    EXPECT_EQ(ScanRequests("GET"), c.paths);
  }

  RunResult merged = Run({"exemption-list", "--scope", "team/web:1.0"});
  // The rows run from the widest scope to the narrowest, the reverse of the order in which the
  // levels were requested.
  EXPECT_EQ(merged.out,
            "Listing exemptions...\n\n"
            "ISSUE ID                      ISSUE TYPE               SCOPE TYPE        SCOPE   \n"
            "DSA-9                         Security Notice          Entire registry   *   \n"
            "application_configuration:a   Configuration Issue ID   Namespace         team   \n"
            "CVE-2024-2222                 CVE                      Repository        team/web   \n"
            "CVE-2024-1111                 CVE                      Image             team/web:1.0   \n"
            "\nOK\n");

  emulator_->Update([](emulator::State& state) { state.exemptions.clear(); });
  RunResult none = Run({"exemption-list", "--scope", "other/app"});
  ASSERT_EQ(none.code, 0);
  EXPECT_EQ(none.out, "Listing exemptions...\n\nYou have no exemptions in your account for the scope 'other/app'. To "
                      "find out how to add a new exemption run 'orvanecloud sb exemption-add -h'.\n\nOK\n");

  // The "Listing" line is printed before the scope is parsed, so it precedes the failure.
  const std::string refused =
      "Listing exemptions...\n\nFAILED\nCould not parse scope argument. To set a namespace, repository, or tag as the "
      "scope, enter the value in one of the following formats: namespace, namespace/repository, "
      "namespace/repository:tag\n\n\n";
  // "*" is refused here although exemption-add and exemption-rm accept it. The others fail because
  // a tag needs a repository, may hold no second colon and may not be empty.
  for (const char* scope : {"*", "team:1.0", "team/web:a:b", "team/web:"}) {
    SCOPED_TRACE(scope);
    emulator_->ClearRequests();
    RunResult bad = Run({"exemption-list", "--scope", scope});
    EXPECT_EQ(bad.code, 1);
    EXPECT_EQ(bad.out, refused);
    EXPECT_TRUE(ScanRequests("GET").empty());
  }
}

// Adds the same issue ID under five scopes and then removes them one by one, so an exemption is
// identified by its scope as well as its issue. The second loop depends on what the first has
// stored.
TEST_F(Security, ExemptionAddListRemove) {
  emulator_->Update([](emulator::State& state) { state.exemptions.clear(); });
  const std::string host = emulator_->RegistryHost();
  // The scope is placed between "/exempt/image/" and "issue/"; for "*" that part is left out
  // altogether.
  const struct {
    std::string scope;
    std::string path;
    std::string label;
    std::string shown_scope;
  } cases[] = {
      {"*", "/exempt/image/issue/cve/CVE-2024-0001", "Entire registry", "*"},
      {"team", "/exempt/image/team/issue/cve/CVE-2024-0001", "Namespace", "team"},
      {"team/web", "/exempt/image/team/web/issue/cve/CVE-2024-0001", "Repository", "team/web"},
      {"team/web:1.0", "/exempt/image/team/web:1.0/issue/cve/CVE-2024-0001", "Image", "team/web:1.0"},
      // Sent as typed; the SCOPE column shows what the service stored.
      {host + "/team/web:2", "/exempt/image/" + host + "/team/web:2/issue/cve/CVE-2024-0001", "Image", "team/web:2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.scope);
    emulator_->ClearRequests();
    RunResult added = Run({"exemption-add", "--scope", c.scope, "--issue-type", "cve", "--issue-id", "CVE-2024-0001"});
    ASSERT_EQ(added.code, 0) << added.out << added.err;
    // Pads the cell to the 10 characters of the header "SCOPE TYPE": "Image" gets 5 spaces. A
    // longer label such as "Entire registry", with 15, gets none, and the header is widened by 5
    // instead. The max keeps the unsigned subtraction from wrapping around.
    const std::string pad(std::max<size_t>(c.label.size(), 10) - c.label.size(), ' ');
    // The table has a single row for the exemption just added, even when earlier cases have left
    // others in the account.
    EXPECT_EQ(added.out,
              "Adding an exemption for security issue 'CVE-2024-0001' for scope '" + c.scope + "'...\n\n"
              "Successfully added an exemption for security issue 'CVE-2024-0001' for scope '" + c.scope +
                  "'. Details are shown in the following table.\n\n"
                  "ISSUE ID        ISSUE TYPE   SCOPE TYPE" + std::string(c.label.size() > 10 ? c.label.size() - 10 : 0, ' ') +
                  "   SCOPE   \n"
                  "CVE-2024-0001   CVE          " + c.label + pad + "   " + c.shown_scope + "   \n"
                  "\nOK\n");
    // Compared as a whole list, so a second POST would fail the test. The request for the type
    // list is a GET and is not included.
    EXPECT_EQ(ScanRequests("POST"), std::vector<std::string>{c.path});
  }
  // The two Image cases differ in their tag, 1.0 and 2, so no case overwrites another.
  EXPECT_EQ(emulator_->Snapshot().exemptions.size(), 5u);
  RunResult listed = Run({"exemption-list"});
  EXPECT_NE(listed.out.find("CVE-2024-0001   CVE          Entire registry   *   \n"), std::string::npos) << listed.out;

  for (const auto& c : cases) {
    SCOPED_TRACE(c.scope);
    emulator_->ClearRequests();
    RunResult removed = Run({"exemption-rm", "--scope", c.scope, "--issue-type", "cve", "--issue-id", "CVE-2024-0001"});
    ASSERT_EQ(removed.code, 0) << removed.out << removed.err;
    EXPECT_EQ(removed.out, "Deleting the exemption for security issue 'CVE-2024-0001' for scope '" + c.scope +
                               "'...\n\nSuccessfully deleted the exemption for security issue 'CVE-2024-0001' for "
                               "scope '" + c.scope + "'\n\nOK\n");
    // The path is the one used for adding, with DELETE as the method; the host is again sent as
    // typed.
    EXPECT_EQ(ScanRequests("DELETE"), std::vector<std::string>{c.path});
  }
  // Five removals leave nothing behind, so each has found the entry that its own add made,
  // including the one whose scope was typed with the registry host.
  EXPECT_TRUE(emulator_->Snapshot().exemptions.empty());

  // The registry-wide exemption was removed in the loop above, so a repeated removal is an error
  // with exit code 1, not a silent success.
  RunResult gone = Run({"exemption-rm", "--scope", "*", "--issue-type", "cve", "--issue-id", "CVE-2024-0001"});
  EXPECT_EQ(gone.code, 1);
  EXPECT_EQ(gone.out, "Deleting the exemption for security issue 'CVE-2024-0001' for scope '*'...\n\n"
                      "FAILED\nSWE0404E: The exemption was not found.\n\n");
}

TEST_F(Security, ExemptionAddAndRemoveRefusals) {
  const std::string scope_message =
      "FAILED\nCould not parse scope argument. To set a namespace, repository, or tag as the scope, enter the value in "
      "one of the following formats: namespace, namespace/repository, namespace/repository:tag\n\n\n";
  emulator_->ClearRequests();
  // exemption-add parses the scope before it prints its opening line, so the output starts with
  // FAILED.
  RunResult add_bad = Run({"exemption-add", "--scope", "team:1.0", "--issue-type", "cve", "--issue-id", "CVE-2024-1"});
  EXPECT_EQ(add_bad.code, 1);
  EXPECT_EQ(add_bad.out, scope_message);
  RunResult rm_bad = Run({"exemption-rm", "--scope", "team:1.0", "--issue-type", "cve", "--issue-id", "CVE-2024-1"});
  EXPECT_EQ(rm_bad.code, 1);
  // exemption-rm prints its opening line first, so the same refusal follows it here.
  EXPECT_EQ(rm_bad.out, "Deleting the exemption for security issue 'CVE-2024-1' for scope 'team:1.0'...\n\n" +
                            scope_message);
  EXPECT_FALSE(AnyScanRequest());

  // Each of the first three calls leaves out one required option. The last gives an empty scope,
  // which is treated like a missing one and not as the entire registry.
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"exemption-add", "--issue-type", "cve", "--issue-id", "CVE-2024-1"},
           {"exemption-add", "--scope", "team", "--issue-id", "CVE-2024-1"},
           {"exemption-rm", "--scope", "team", "--issue-type", "cve"},
           {"exemption-rm", "--scope", "", "--issue-type", "cve", "--issue-id", "CVE-2024-1"}}) {
    SCOPED_TRACE(args.front() + " " + args[1]);
    RunResult usage = Run(args);
    EXPECT_EQ(usage.code, 1);
    EXPECT_TRUE(usage.out.starts_with("FAILED\nIncorrect Usage\n\nNAME:\n")) << usage.out;
  }
  EXPECT_FALSE(AnyScanRequest());

  // The type list comes first; when it fails nothing is created.
  emulator_->InjectFault(Fault::Error("/exempt/types", 500, "SBG0001E", "down", "req-9"));
  RunResult types_down =
      Run({"exemption-add", "--scope", "team", "--issue-type", "cve", "--issue-id", "CVE-2024-0001"});
  EXPECT_EQ(types_down.code, 1);
  // The opening line is already printed when the type list fails, because the scope was valid.
  EXPECT_EQ(types_down.out, "Adding an exemption for security issue 'CVE-2024-0001' for scope 'team'...\n\n"
                            "FAILED\nAn internal server error occurred. Try again later. \nIncident ID:  req-9\n\n");
  EXPECT_TRUE(ScanRequests("POST").empty());
  EXPECT_TRUE(emulator_->Snapshot().exemptions.empty());

  // An issue ID cannot add a query or path segments to the request.
  emulator_->ClearRequests();
  // The ID holds a question mark, slashes and a "..", which would change the meaning of the URL if
  // they were sent unescaped.
  RunResult odd_id = Run({"exemption-add", "--scope", "team", "--issue-type", "cve", "--issue-id", "CVE-1?x=1/../y"});
  EXPECT_EQ(odd_id.code, 1);
  // The whole ID arrives as part of the path, with the ".." still in it and not resolved to a
  // shorter path. The command fails, but after its request was sent.
  EXPECT_EQ(ScanRequests("POST"), std::vector<std::string>{"/exempt/image/team/issue/cve/CVE-1?x=1/../y"});
  auto posted = emulator_->RequestsTo("/exempt/image/team/issue/cve/CVE-1?x=1/../y");
  ASSERT_EQ(posted.size(), 1u);
  // An unescaped question mark would have ended the path and left "x=1/../y" here, so the empty
  // query shows that it was escaped.
  EXPECT_EQ(posted.front().query, "");
}

}  // namespace
}  // namespace stowbay::e2e
