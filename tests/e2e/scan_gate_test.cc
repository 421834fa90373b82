// The CI gate of the vulnerability report (--exit-code, --wait, --sarif) of
// the built executable against the emulator.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/e2e/e2e_fixture.h"

namespace stowbay::e2e {
namespace {

using emulator::Fault;

class ScanGate : public EmulatorTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(emulator_);
    Login(Session());
    emulator_->Update([](emulator::State& state) {
      state.namespaces = {"team"};
      emulator::Image clean;
      clean.name = "team/clean:1";
      emulator::Image vulnerable;
      vulnerable.name = "team/vulnerable:1";
      vulnerable.vulnerabilities = {
          {"CVE-2024-0001",
           "Heap overflow in the parser.",
           {{"DSA-1", "https://notices.example/DSA-1", "libfoo fix",
             {{"libfoo", "1.0", "1.1", "Upgrade libfoo", ""}}}}},
      };
      state.images = {clean, vulnerable};
    });
  }

  // Answer the next report request for `image` with `body` (status 200).
  void ServeReport(const std::string& image, std::string body) {
    emulator_->InjectFault(Fault::Answer("GET", "/report/image/" + image, 200, std::move(body)));
  }

  size_t ReportRequests(const std::string& image) const {
    return emulator_->RequestsTo("/report/image/" + image).size();
  }
};

// A literal report with `status`, a CVE whose exempt status is `cve_status`
// (none when empty) and a configuration issue exempt or not (none when
// `config` is empty).
std::string Report(const std::string& status, const std::string& cve_status, const std::string& config = "") {
  std::string body = R"({"id":"r1","scan_time":1551794531,"status":")" + status + R"(","vulnerabilities":[)";
  if (!cve_status.empty()) {
    body += R"({"cve_id":"CVE-2024-0001","summary":"s","cve_exempt":false,"exempt_status":")";
    body += cve_status;
    body += R"(","security_notice_count":1,"security_notices":[]})";
  }
  body += R"(],"configuration_issues":[)";
  if (!config.empty()) {
    body += R"({"type":"application_configuration:mysql.ssl","exempt":)";
    body += config == "exempt" ? "true" : "false";
    body += R"(,"description":"d","corrective_action":"c"})";
  }
  body += "]}";
  return body;
}

TEST_F(ScanGate, ExitCodeForEveryVerdict) {
  const struct {
    const char* name;
    std::string report;
    int want;
  } cases[] = {
      {"no issues", Report("OK", ""), 0},
      {"every issue exempt", Report("WARN", "exempt", "exempt"), 0},
      {"an active CVE", Report("FAIL", "active"), 7},
      {"a partly exempt CVE", Report("FAIL", "partial", "exempt"), 7},
      {"an active configuration issue", Report("FAIL", "exempt", "active"), 7},
      {"unsupported, nothing found", Report("UNSUPPORTED", ""), 0},
      {"unsupported, every issue exempt", Report("UNSUPPORTED", "exempt"), 0},
      {"unsupported with an active issue", Report("UNSUPPORTED", "exempt", "active"), 7},
      {"scan incomplete", Report("INCOMPLETE", ""), 7},
      {"not scanned", Report("UNSCANNED", ""), 7},
      {"empty status", Report("", ""), 7},
      {"unknown status", Report("QUEUED", ""), 7},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const char* format : {"text", "json"}) {
      SCOPED_TRACE(format);
      ServeReport("team/clean:1", c.report);
      const RunResult plain = Run({"va", "-o", format, "team/clean:1"});
      ServeReport("team/clean:1", c.report);
      const RunResult gated = Run({"va", "-o", format, "--exit-code", "7", "team/clean:1"});
      EXPECT_EQ(plain.code, 0) << plain.out << plain.err;
      EXPECT_EQ(gated.code, c.want) << gated.out << gated.err;
      // The gate changes the exit code only: the reports read the same.
      EXPECT_EQ(gated.out, plain.out);
      EXPECT_EQ(gated.err, plain.err);
    }
  }
}

TEST_F(ScanGate, OneFailingImageClosesTheGateAfterEveryReport) {
  RunResult result = Run({"va", "--exit-code", "3", "team/vulnerable:1", "team/clean:1"});
  EXPECT_EQ(result.code, 3) << result.out << result.err;
  EXPECT_NE(result.out.find("Checking security issues for 'team/clean:1'..."), std::string::npos) << result.out;
  EXPECT_TRUE(result.out.ends_with("OK\n")) << result.out;
  EXPECT_EQ(result.err, "");

  RunResult clean = Run({"va", "--exit-code", "3", "team/clean:1", "team/clean:1"});
  EXPECT_EQ(clean.code, 0) << clean.out << clean.err;
}

TEST_F(ScanGate, ServiceErrorKeepsExitCodeOne) {
  RunResult missing = Run({"va", "--exit-code", "9", "team/vulnerable:1", "team/gone:1"});
  EXPECT_EQ(missing.code, 1) << missing.out << missing.err;
  EXPECT_NE(missing.out.find("FAILED\nThe image was not found."), std::string::npos) << missing.out;

  emulator_->InjectFault(Fault::Error("/report/image/team/clean:1", 500, "SBI0000E", "broken"));
  RunResult broken = Run({"va", "--exit-code", "9", "-o", "json", "team/clean:1"});
  EXPECT_EQ(broken.code, 1) << broken.out << broken.err;
}

TEST_F(ScanGate, BadExitCodeIsAUsageFailure) {
  for (const char* value : {"0", "126", "-1", "abc", "3.5", ""}) {
    SCOPED_TRACE(value);
    RunResult result = Run({"va", "--exit-code", value, "team/vulnerable:1"});
    EXPECT_EQ(result.code, 1);
    EXPECT_TRUE(result.out.starts_with(std::string("The exit code '") + value +
                                       "' is not valid. Specify a whole number from 1 to 125.\n"
                                       "FAILED\nIncorrect Usage\n\nNAME:\nvulnerability-assessment - "))
        << result.out;
  }
  EXPECT_EQ(ReportRequests("team/vulnerable:1"), 0u);
}

TEST_F(ScanGate, WaitAsksAgainUntilTheScanFinishesOrTimeIsUp) {
  emulator_->Update([](emulator::State& state) {
    emulator::Image later;
    later.name = "team/later:1";
    later.scan_running_for = 2;
    emulator::Image never;
    never.name = "team/never:1";
    never.scan_running_for = emulator::kScanNeverFinishes;
    state.images.push_back(later);
    state.images.push_back(never);
  });

  // Requests at 0 s, 1 s and 3 s: the third finds the scan finished.
  RunResult later = Run({"va", "--exit-code", "4", "--wait", "3s", "team/later:1"});
  EXPECT_EQ(later.code, 0) << later.out << later.err;
  EXPECT_EQ(later.err, "Waiting for the scan of 'team/later:1' to finish...\n");
  EXPECT_NE(later.out.find("NO ISSUES were found for the image."), std::string::npos) << later.out;
  EXPECT_EQ(ReportRequests("team/later:1"), 3u);

  RunResult never = Run({"va", "--exit-code", "4", "--wait", "2s", "team/never:1"});
  EXPECT_EQ(never.code, 4) << never.out << never.err;
  EXPECT_EQ(never.err, "Waiting for the scan of 'team/never:1' to finish...\n");
  EXPECT_NE(never.out.find("Scanwarden is SCANNING image 'team/never:1'."), std::string::npos) << never.out;
  // At 0 s, 1 s and 2 s.
  EXPECT_GE(ReportRequests("team/never:1"), 2u);
  EXPECT_LE(ReportRequests("team/never:1"), 3u);

  // A finished scan is reported at once, without a word on waiting.
  RunResult done = Run({"va", "--wait", "5m", "team/clean:1"});
  EXPECT_EQ(done.code, 0) << done.out << done.err;
  EXPECT_EQ(done.err, "");
  EXPECT_EQ(ReportRequests("team/clean:1"), 1u);

  // Without --wait, nothing waits.
  emulator_->ClearRequests();
  RunResult once = Run({"va", "team/never:1"});
  EXPECT_EQ(once.code, 0) << once.out << once.err;
  EXPECT_EQ(once.err, "");
  EXPECT_EQ(ReportRequests("team/never:1"), 1u);

  // Nor with a wait of nothing.
  emulator_->ClearRequests();
  RunResult zero = Run({"va", "--wait", "0s", "team/never:1"});
  EXPECT_EQ(zero.code, 0) << zero.out << zero.err;
  EXPECT_EQ(zero.err, "");
  EXPECT_NE(zero.out.find("Scanwarden is SCANNING image 'team/never:1'."), std::string::npos) << zero.out;
  EXPECT_EQ(ReportRequests("team/never:1"), 1u);
}

TEST_F(ScanGate, BadWaitIsAUsageFailure) {
  for (const char* value : {"5", "5x", "-1s", "", "soon"}) {
    SCOPED_TRACE(value);
    RunResult result = Run({"va", "--wait", value, "team/clean:1"});
    EXPECT_EQ(result.code, 1);
    EXPECT_TRUE(result.out.starts_with(std::string("The wait time '") + value +
                                       "' is not valid. Specify a duration such as 90s or 5m.\n"
                                       "FAILED\nIncorrect Usage\n\nNAME:\n"))
        << result.out;
  }
  EXPECT_EQ(ReportRequests("team/clean:1"), 0u);
}

TEST_F(ScanGate, SarifLogBesideTextAndJSON) {
  emulator_->Update([](emulator::State& state) {
    state.exemptions.push_back({"configuration", "application_configuration:mysql.ssl", "team", "", ""});
    state.images[0].configuration_issues = {
        {"application_configuration:mysql.ssl", "MySQL is set up without TLS.", "Set require_secure_transport.", {}}};
  });
  for (const char* format : {"text", "json"}) {
    SCOPED_TRACE(format);
    const std::filesystem::path path = work_ / (std::string(format) + ".sarif");
    const RunResult plain = Run({"va", "-o", format, "team/vulnerable:1", "team/clean:1"});
    const RunResult result =
        Run({"va", "-o", format, "--sarif", path.string(), "--exit-code", "2", "team/vulnerable:1", "team/clean:1"});
    EXPECT_EQ(result.code, 2) << result.out << result.err;
    EXPECT_EQ(result.out, plain.out);
    EXPECT_EQ(result.err, "");

    const nlohmann::json log = nlohmann::json::parse(ReadAll(path));
    EXPECT_EQ(log["$schema"], "https://json.schemastore.org/sarif-2.1.0.json");
    EXPECT_EQ(log["version"], "2.1.0");
    ASSERT_EQ(log["runs"].size(), 1u);
    const nlohmann::json& driver = log["runs"][0]["tool"]["driver"];
    EXPECT_EQ(driver["name"], "stowbay");
    EXPECT_TRUE(driver["version"].is_string() && !driver["version"].get<std::string>().empty()) << driver.dump();
    EXPECT_EQ(driver["rules"], nlohmann::json::parse(R"([
        {"id":"CVE-2024-0001","shortDescription":{"text":"Heap overflow in the parser."}},
        {"id":"application_configuration:mysql.ssl","shortDescription":{"text":"MySQL is set up without TLS."}}])"));
    EXPECT_EQ(log["runs"][0]["results"], nlohmann::json::parse(R"json([
        {"ruleId":"CVE-2024-0001","level":"error",
         "message":{"text":"Heap overflow in the parser.\nAffected packages: libfoo (fixed in 1.1)"},
         "locations":[{"physicalLocation":{"artifactLocation":{"uri":"team/vulnerable:1"}}}]},
        {"ruleId":"application_configuration:mysql.ssl","level":"note","suppressions":[{"kind":"external"}],
         "message":{"text":"MySQL is set up without TLS."},
         "locations":[{"physicalLocation":{"artifactLocation":{"uri":"team/clean:1"}}}]}])json"));
  }
  // Nothing but the logs is left in the folder.
  std::vector<std::string> sarif_files;
  for (const auto& entry : std::filesystem::directory_iterator(work_)) {
    const std::string name = entry.path().filename().string();
    if (name.find("sarif") != std::string::npos) sarif_files.push_back(name);
  }
  std::sort(sarif_files.begin(), sarif_files.end());
  EXPECT_EQ(sarif_files, (std::vector<std::string>{"json.sarif", "text.sarif"}));
}

TEST_F(ScanGate, UnwritableSarifLogFailsAfterTheReports) {
  const std::string path = (work_ / "missing" / "log.sarif").string();
  const RunResult plain = Run({"va", "team/vulnerable:1"});
  const RunResult result = Run({"va", "--sarif", path, "--exit-code", "2", "team/vulnerable:1"});
  EXPECT_EQ(result.code, 1) << result.out << result.err;
  // The abort's own empty line ends the output, as after every failure.
  EXPECT_EQ(result.out, plain.out + "FAILED\nThe SARIF log could not be written: open " + path +
                            ": no such file or directory\n\n\n");
  EXPECT_FALSE(std::filesystem::exists(path));

  const RunResult json = Run({"va", "-o", "json", "--sarif", path, "team/clean:1"});
  EXPECT_EQ(json.code, 1) << json.out << json.err;
  EXPECT_TRUE(json.out.ends_with("]\nFAILED\nThe SARIF log could not be written: open " + path +
                                 ": no such file or directory\n\n\n"))
      << json.out;
}

}  // namespace
}  // namespace stowbay::e2e
