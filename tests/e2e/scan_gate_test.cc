// The CI gate of the vulnerability report (--exit-code, --wait, --sarif) of
// the built executable against the emulator.

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <iterator>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/e2e_fixture.h"

namespace stowbay::e2e {
namespace {

using emulator::Fault;

// Runs the built `va` command against an emulator that SetUp fills with two images, one without
// findings and one with a single CVE. A test shapes what the service answers by changing the
// emulator's state or by injecting a fault, then checks exit code, both output streams and the
// number of report requests. The request log grows over a test, so a test that counts again for
// the same image clears it first.
class ScanGate : public EmulatorTest {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp makes gtest skip the test body, so the tests can use `emulator_`
    // without checking it.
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
      // The order matters: SarifLogBesideTextAndJSON reaches the clean image as `images[0]` to
      // give it a configuration issue.
      state.images = {clean, vulnerable};
    });
  }

  // Answer the next report request for `image` with `body` (status 200).
  void ServeReport(const std::string& image, std::string body) {
    // One call covers one request. A test that runs the command twice on the same report has to
    // call this before each run.
    emulator_->InjectFault(Fault::Answer("GET", "/report/image/" + image, 200, std::move(body)));
  }

  // Counts since the start of the test or the last ClearRequests, over all runs in between.
  size_t ReportRequests(const std::string& image) const {
    return emulator_->RequestsTo("/report/image/" + image).size();
  }
};

// Sets the process's umask, which the runs inherit, while it lives.
class UmaskFor {
 public:
  // umask() sets the new mask and returns the old one, so a single call both applies and saves.
  // The mask belongs to the whole process, so it also holds for files the test itself makes
  // meanwhile.
  explicit UmaskFor(mode_t mask) : previous_(::umask(mask)) {}
  ~UmaskFor() { ::umask(previous_); }
  // A copy would put the old mask back at its own end, while the original is still meant to hold
  // the new one.
  UmaskFor(const UmaskFor&) = delete;
  UmaskFor& operator=(const UmaskFor&) = delete;

 private:
  mode_t previous_;
};

// A literal report with `status`, a CVE whose exempt status is `cve_status`
// (none when empty) and a configuration issue exempt or not (none when
// `config` is empty).
std::string Report(const std::string& status, const std::string& cve_status, const std::string& config = "") {
  // The raw strings break off inside JSON quotes, so the arguments go in unescaped and must hold
  // no quotes or backslashes. Report("FAIL", "exempt", "active") gives one CVE with exempt_status
  // "exempt" and one configuration issue with "exempt":false. `cve_exempt` stays false throughout,
  // so the cases differ by `exempt_status` alone.
  std::string body = R"({"id":"r1","scan_time":1551794531,"status":")" + status + R"(","vulnerabilities":[)";
  if (!cve_status.empty()) {
    body += R"({"cve_id":"CVE-2024-0001","summary":"s","cve_exempt":false,"exempt_status":")";
    body += cve_status;
    body += R"(","security_notice_count":1,"security_notices":[]})";
  }
  body += R"(],"configuration_issues":[)";
  if (!config.empty()) {
    body += R"({"type":"application_configuration:mysql.ssl","exempt":)";
    // The comparison and the conditional bind tighter than `+=`, so this appends one word. A
    // non-empty `config` other than "exempt" counts as not exempt.
    body += config == "exempt" ? "true" : "false";
    body += R"(,"description":"d","corrective_action":"c"})";
  }
  body += "]}";
  return body;
}

// Runs each report with and without --exit-code 7. The gate passes when nothing active is left,
// even for an unsupported image, and closes on an active or partly exempt issue, an unfinished or
// absent scan, and a status it does not know.
TEST_F(ScanGate, ExitCodeForEveryVerdict) {
  const struct {
    const char* name;
    std::string report;
    // Exit code of the gated run; the plain run must give 0 for every case. The 7 used here cannot
    // be mistaken for the 1 of a failed command.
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
      // The plain run has used up the first injected answer; without a second one the gated run
      // would not see this case's report.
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

// The failing image comes first, so a command that stopped at it would miss the second report. The
// exit code 3 must outlast the clean result that follows.
TEST_F(ScanGate, OneFailingImageClosesTheGateAfterEveryReport) {
  RunResult result = Run({"va", "--exit-code", "3", "team/vulnerable:1", "team/clean:1"});
  EXPECT_EQ(result.code, 3) << result.out << result.err;
  EXPECT_NE(result.out.find("Checking security issues for 'team/clean:1'..."), std::string::npos) << result.out;
  EXPECT_TRUE(result.out.ends_with("OK\n")) << result.out;
  EXPECT_EQ(result.err, "");

  RunResult clean = Run({"va", "--exit-code", "3", "team/clean:1", "team/clean:1"});
  EXPECT_EQ(clean.code, 0) << clean.out << clean.err;
}

// The vulnerable image alone would give 9, but the missing one after it turns the result into 1. A
// caller can thus tell a closed gate from a check that could not be made.
TEST_F(ScanGate, ServiceErrorKeepsExitCodeOne) {
  RunResult missing = Run({"va", "--exit-code", "9", "team/vulnerable:1", "team/gone:1"});
  EXPECT_EQ(missing.code, 1) << missing.out << missing.err;
  EXPECT_NE(missing.out.find("FAILED\nThe image was not found."), std::string::npos) << missing.out;

  emulator_->InjectFault(Fault::Error("/report/image/team/clean:1", 500, "SBI0000E", "broken"));
  RunResult broken = Run({"va", "--exit-code", "9", "-o", "json", "team/clean:1"});
  EXPECT_EQ(broken.code, 1) << broken.out << broken.err;
}

// 0 and 126 are the nearest values outside the accepted range of 1 to 125; the others are
// negative, fractional, empty or no number at all.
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
  // Summed over all the runs above: the value is refused before a report is requested.
  EXPECT_EQ(ReportRequests("team/vulnerable:1"), 0u);
}

TEST_F(ScanGate, WaitAsksAgainUntilTheScanFinishesOrTimeIsUp) {
  emulator_->Update([](emulator::State& state) {
    emulator::Image later;
    later.name = "team/later:1";
    // The first two report requests find the scan running and the third finds it finished, which
    // is why the count below is exactly 3.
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
  // The notice goes to standard error, apart from the report, and comes once although the command
  // asks three times.
  EXPECT_EQ(later.err, "Waiting for the scan of 'team/later:1' to finish...\n");
  EXPECT_NE(later.out.find("NO ISSUES were found for the image."), std::string::npos) << later.out;
  EXPECT_EQ(ReportRequests("team/later:1"), 3u);

  RunResult never = Run({"va", "--exit-code", "4", "--wait", "2s", "team/never:1"});
  // When time runs out the report of the unfinished scan is still printed, and an unfinished scan
  // closes the gate, hence 4.
  EXPECT_EQ(never.code, 4) << never.out << never.err;
  EXPECT_EQ(never.err, "Waiting for the scan of 'team/never:1' to finish...\n");
  EXPECT_NE(never.out.find("Scanwarden is SCANNING image 'team/never:1'."), std::string::npos) << never.out;
  // At 0 s, 1 s and 2 s.
  EXPECT_GE(ReportRequests("team/never:1"), 2u);
  // The upper bound shows that the command pauses between requests; asking without a pause would
  // send far more within two seconds.
  EXPECT_LE(ReportRequests("team/never:1"), 3u);

  // A finished scan is reported at once, without a word on waiting.
  RunResult done = Run({"va", "--wait", "5m", "team/clean:1"});
  EXPECT_EQ(done.code, 0) << done.out << done.err;
  EXPECT_EQ(done.err, "");
  // One request despite the five minutes allowed: the wait is a limit, not a delay.
  EXPECT_EQ(ReportRequests("team/clean:1"), 1u);

  // Without --wait, nothing waits.
  emulator_->ClearRequests();
  RunResult once = Run({"va", "team/never:1"});
  // A running scan is no failure in itself. Without --exit-code the same image that gave 4 above
  // gives 0.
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

// Tells apart two kinds of missing report: for an image the registry holds, the command keeps
// asking; for an unknown image it gives up after the first answer.
TEST_F(ScanGate, WaitAlsoCoversAFreshPushWithoutAReportYet) {
  emulator_->Update([](emulator::State& state) {
    emulator::Image fresh;
    fresh.name = "team/fresh:1";
    // Two requests go without a report, at 0 s and 1 s, so the third gets it.
    fresh.report_missing_for = 2;
    emulator::Image stuck;
    stuck.name = "team/stuck:1";
    stuck.report_missing_for = emulator::kScanNeverFinishes;
    state.images.push_back(fresh);
    state.images.push_back(stuck);
  });

  // No report at 0 s and 1 s; the third request, at 3 s, finds it.
  RunResult fresh = Run({"va", "--exit-code", "20", "--wait", "1m", "team/fresh:1"});
  EXPECT_EQ(fresh.code, 0) << fresh.out << fresh.err;
  EXPECT_EQ(fresh.err, "Waiting for the scan of 'team/fresh:1' to finish...\n");
  EXPECT_NE(fresh.out.find("NO ISSUES were found for the image."), std::string::npos) << fresh.out;
  EXPECT_EQ(ReportRequests("team/fresh:1"), 3u);

  // A report that never comes: the service's answer once the time is up.
  RunResult stuck = Run({"va", "--exit-code", "20", "--wait", "1s", "team/stuck:1"});
  // A report that stays missing is a failed command, not a verdict, so the code is 1 and not the
  // 20 of the gate.
  EXPECT_EQ(stuck.code, 1) << stuck.out << stuck.err;
  EXPECT_NE(stuck.out.find("No vulnerability scan was found for your image."), std::string::npos) << stuck.out;
  // The requests at 0 s and 1 s: the one at the very end of the wait is still sent.
  EXPECT_EQ(ReportRequests("team/stuck:1"), 2u);

  // An image the registry does not hold fails at once, wait or not.
  RunResult unknown = Run({"va", "--exit-code", "20", "--wait", "1m", "team/nothing:1"});
  // `team/nothing:1` was not put into the state. The empty error stream and the single request
  // show that no wait began.
  EXPECT_EQ(unknown.code, 1) << unknown.out << unknown.err;
  EXPECT_EQ(unknown.err, "");
  EXPECT_EQ(ReportRequests("team/nothing:1"), 1u);

  // Without --wait a missing report fails at once, as before.
  emulator_->ClearRequests();
  RunResult once = Run({"va", "team/stuck:1"});
  EXPECT_EQ(once.code, 1);
  EXPECT_EQ(ReportRequests("team/stuck:1"), 1u);
}

// The values lack a unit, have an unknown one, are negative, empty or a plain word.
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
  // Must stay ahead of the run with 1d below, which is valid and does request this image's report.
  EXPECT_EQ(ReportRequests("team/clean:1"), 0u);
  // Days, as image-prune's --older-than takes them.
  EXPECT_EQ(Run({"va", "--wait", "1d", "team/clean:1"}).code, 0);
}

TEST_F(ScanGate, SarifLogBesideTextAndJSON) {
  emulator_->Update([](emulator::State& state) {
    // The exemption covers the namespace `team`, so the issue given to the clean image next is
    // found but exempt. The log must then carry it as a suppressed note.
    state.exemptions.push_back({"configuration", "application_configuration:mysql.ssl", "team", "", ""});
    state.images[0].configuration_issues = {
        {"application_configuration:mysql.ssl", "MySQL is set up without TLS.", "Set require_secure_transport.", {}}};
  });
  // The log is a file like any other the user makes: 0666 less the umask.
  const UmaskFor umask(027);
  for (const char* format : {"text", "json"}) {
    SCOPED_TRACE(format);
    const std::filesystem::path path = work_ / (std::string(format) + ".sarif");
    const RunResult plain = Run({"va", "-o", format, "team/vulnerable:1", "team/clean:1"});
    const RunResult result =
        Run({"va", "-o", format, "--sarif", path.string(), "--exit-code", "2", "team/vulnerable:1", "team/clean:1"});
    // The active CVE of the first image closes the gate; the exempt issue of the second would not.
    EXPECT_EQ(result.code, 2) << result.out << result.err;
    EXPECT_EQ(result.out, plain.out);
    EXPECT_EQ(result.err, "");

    // 0666 less 027 leaves 0640: the group loses write, others lose everything.
    EXPECT_EQ(std::filesystem::status(path).permissions(), std::filesystem::perms(0640));
    const nlohmann::json log = nlohmann::json::parse(ReadAll(path));
    EXPECT_EQ(log["$schema"], "https://json.schemastore.org/sarif-2.1.0.json");
    EXPECT_EQ(log["version"], "2.1.0");
    ASSERT_EQ(log["runs"].size(), 1u);
    const nlohmann::json& driver = log["runs"][0]["tool"]["driver"];
    EXPECT_EQ(driver["name"], "stowbay");
    EXPECT_TRUE(driver["version"].is_string() && !driver["version"].get<std::string>().empty()) << driver.dump();
    // Array comparison in nlohmann::json depends on order, so this also fixes the order of the
    // rules: the first image's finding, then the second's.
    EXPECT_EQ(driver["rules"], nlohmann::json::parse(R"([
        {"id":"CVE-2024-0001","shortDescription":{"text":"Heap overflow in the parser."}},
        {"id":"application_configuration:mysql.ssl","shortDescription":{"text":"MySQL is set up without TLS."}}])"));
    // The raw string needs its own delimiter, because the message text contains `)"` after "fixed
    // in 1.1", which would end a plain raw string there.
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
    // Matches anywhere in the name, so a leftover temporary file named after the log would show up
    // too.
    if (name.find("sarif") != std::string::npos) sarif_files.push_back(name);
  }
  // A directory iterator gives entries in no set order.
  std::sort(sarif_files.begin(), sarif_files.end());
  EXPECT_EQ(sarif_files, (std::vector<std::string>{"json.sarif", "text.sarif"}));
}

TEST_F(ScanGate, UnwritableSarifLogFailsAfterTheReports) {
  // The folder `missing` does not exist, so opening the log fails whoever runs the test, root
  // included.
  const std::string path = (work_ / "missing" / "log.sarif").string();
  const RunResult plain = Run({"va", "team/vulnerable:1"});
  const RunResult result = Run({"va", "--sarif", path, "--exit-code", "2", "team/vulnerable:1"});
  // A log that cannot be written outranks the gate: 1, although the CVE alone would give 2.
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

// Covers targets that must be written in place: a device that fails, standard output and a FIFO.
// Each one is checked afterwards to be the same kind of file as before.
TEST_F(ScanGate, SarifLogIntoDevicesAndFifosIsWrittenNotReplaced) {
  const RunResult plain = Run({"va", "team/vulnerable:1"});
  ASSERT_EQ(plain.code, 0) << plain.out << plain.err;
  auto log_version = [](const std::string& text) {
    // With exceptions off, bad input yields a discarded value that is no object, so the returned
    // text shows what arrived instead of ending the test with an exception.
    const nlohmann::json log = nlohmann::json::parse(text, nullptr, false);
    return log.is_object() ? log.value("version", "") : "not a log: " + text;
  };

  // A device that refuses every write. As root a wrong run could replace the
  // system's /dev/full, so root gets a device node of its own.
  std::string full = "/dev/full";
  if (::geteuid() == 0) {
    full = (work_ / "full").string();
    // Character device 1, 7 is /dev/full on Linux; making a device node needs privileges, so this
    // path is for root.
    ASSERT_EQ(::mknod(full.c_str(), S_IFCHR | 0666, ::makedev(1, 7)), 0);
  }
  const RunResult failed = Run({"va", "--sarif", full, "team/vulnerable:1"});
  EXPECT_EQ(failed.code, 1) << failed.out << failed.err;
  // The message says "write", not "open" as for a missing folder: the device opens, and the data
  // is then refused.
  EXPECT_EQ(failed.out, plain.out + "FAILED\nThe SARIF log could not be written: write " + full +
                            ": no space left on device\n\n\n");
  EXPECT_TRUE(std::filesystem::is_character_file(full));

  // The output goes to a file here: the log follows the report in it.
  const RunResult to_stdout = Run({"va", "--sarif", "/dev/stdout", "team/vulnerable:1"});
  EXPECT_EQ(to_stdout.code, 0) << to_stdout.out << to_stdout.err;
  // Fatal on purpose of the next line: the prefix match guarantees that `substr` starts within the
  // output.
  ASSERT_TRUE(to_stdout.out.starts_with(plain.out)) << to_stdout.out;
  EXPECT_EQ(log_version(to_stdout.out.substr(plain.out.size())), "2.1.0");
  EXPECT_TRUE(std::filesystem::is_symlink("/dev/stdout"));

  // A FIFO with a reader waiting gets the log and stays a FIFO.
  const std::string fifo = (work_ / "log.fifo").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::string received;
  // Opening a FIFO blocks until the other end is opened too, so the reader needs a thread of its
  // own beside the run. It reads until the writers have closed.
  std::thread reader([&] {
    std::ifstream in(fifo, std::ios::binary);
    received.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  });
  const RunResult to_fifo = Run({"va", "--sarif", fifo, "team/vulnerable:1"});
  // A run that never opened the FIFO would leave the reader waiting.
  ::close(::open(fifo.c_str(), O_WRONLY | O_NONBLOCK));
  // `received` belongs to the reader until this join, so the checks on it come after. A fatal
  // assertion between starting the thread and joining it would destroy a joinable thread and end
  // the whole program.
  reader.join();
  EXPECT_EQ(to_fifo.code, 0) << to_fifo.out << to_fifo.err;
  EXPECT_EQ(to_fifo.out, plain.out);
  EXPECT_EQ(log_version(received), "2.1.0");
  EXPECT_TRUE(std::filesystem::is_fifo(fifo));
}

}  // namespace
}  // namespace stowbay::e2e
