// Text from a service full of control characters, through the built
// executable: the data a user asks for (--format, --quiet, JSON) reaches a
// pipe or a file byte for byte as Go writes it and a terminal filtered, text
// for a person is filtered everywhere, and the trace is filtered on a
// terminal only. POSIX only: the tests give the command a pseudo-terminal.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/e2e/e2e_fixture.h"

namespace stowbay::e2e {
namespace {

using emulator::Fault;
using namespace std::string_literals;

// The expected texts come from tools/data-output-expect, which asks Go's
// encoding/json and html/template.

// A service's JSON answer whose member "Author" holds control characters
// (escaped); DEL, a C1 control, bidirectional controls, the line and
// paragraph separators and U+FFFD (raw).
const std::string kBody =
    "{\"Author\":\"a\\u0001\\b\\f\\t\\r\\u001b]0;title\\u0007\\u001b]52;c;ZXZpbA==\\u0007\\u001b[8mhidden\\u001b["
    "5mblink\177\302\233\342\200\256evil\342\201\246x\342\201\251\342\200\250\342\200\251<>&'\\\"+\\u0000\357\277\275z\"}";
// The member's text once decoded.
const std::string kHostile =
    "a\001\010\014\011\015\033]0;title\007\033]52;c;ZXZpbA==\007\033[8mhidden\033[5mblink\177\302\233\342\200\256evil"
    "\342\201\246x\342\201\251\342\200\250\342\200\251<>&'\"+\000\357\277\275z"s;
// The text as Go's JSON encoder writes it, "<", ">" and "&" escaped.
const std::string kHostileJSON =
    "\"a\\u0001\\u0008\\u000c\\t\\r\\u001b]0;title\\u0007\\u001b]52;c;ZXZpbA==\\u0007\\u001b[8mhidden\\u001b[5mblink"
    "\177\302\233\342\200\256evil\342\201\246x\342\201\251\\u2028\\u2029\\u003c\\u003e\\u0026'\\\"+\\u0000\357\277\275z"
    "\"";
// The text as a template escaped for HTML text writes it.
const std::string kHostileHTML =
    "a\001\010\014\011\015\033]0;title\007\033]52;c;ZXZpbA==\007\033[8mhidden\033[5mblink\177\302\233\342\200\256evil"
    "\342\201\246x\342\201\251\342\200\250\342\200\251&lt;&gt;&amp;&#39;&#34;&#43;\357\277\275\357\277\275z";

const std::string kBad = "\xEF\xBF\xBD";
// `kHostile` as a terminal shows it: every control character replaced.
const std::string kHostileShown = "a" + kBad + kBad + kBad + "\t" + kBad + kBad + "]0;title" + kBad + kBad +
                                  "]52;c;ZXZpbA==" + kBad + kBad + "[8mhidden" + kBad + "[5mblink" + kBad + kBad +
                                  kBad + "evil" + kBad + "x" + kBad + "\u2028\u2029<>&'\"+" + kBad + kBad + "z";

// Bytes that must never reach a terminal from a service: escape, BEL, DEL,
// the C1 control above and the bidirectional controls.
void ExpectNothingSteersTheTerminal(const std::string& screen) {
  // The C1 control is searched for as its two UTF-8 bytes, since 0x9B alone can also be the tail
  // of an ordinary character. U+202E and U+2066 stand for the two groups of bidirectional
  // controls, overrides and isolates.
  for (const std::string& bad : {std::string("\x1b"), std::string("\x07"), std::string("\x7f"),
                                 std::string("\xC2\x9B"), std::string("\u202E"), std::string("\u2066")}) {
    // EXPECT, not ASSERT, so one run reports every sequence that got through.
    EXPECT_EQ(screen.find(bad), std::string::npos) << screen;
  }
}

// Quotes a word for the shell so that spaces and `$` stay literal. The word itself must hold no
// single quote, which would end the quoting early.
std::string Quote(const std::string& word) { return "'" + word + "'"; }

// Starts each test logged in to an emulator whose one image tag and one token description are both
// `kHostile`. A test then runs the command with `Run`, or with `RunOnTerminal` where the output
// must see a terminal, and compares the bytes. `Serve` puts a fixed answer in place of the one the
// emulator would build from its state.
class ServiceText : public EmulatorTest {
 protected:
  // This override does not call the base class's SetUp, so `emulator_` must exist before it runs.
  // The assertion comes first because the steps after it use the emulator; when it fails,
  // googletest skips the test body.
  void SetUp() override {
    ASSERT_TRUE(emulator_);
    Login(Session());
    // The lists are assigned whole, so each holds exactly one element, and tests may change
    // `images[0]` and `registry_tokens[0]` without a check.
    emulator_->Update([](emulator::State& state) {
      state.namespaces = {"team"};
      state.image_host = "reg.example";
      emulator::Image image;
      // Everything after the colon is the tag. `kHostile` has no colon or slash of its own, so the
      // name still splits in one place only.
      image.name = "team/web:" + kHostile;
      state.images = {image};
      emulator::RegistryToken token;
      token.id = "tok-1";
      token.description = kHostile;
      state.registry_tokens = {token};
    });
  }

  // Run `stowbay` with `args` as `Run` does, but with standard output (or,
  // with `stderr_on_terminal`, standard error) on a new pseudo-terminal. The
  // terminal's output shows in `out` (or `err`).
  RunResult RunOnTerminal(const std::vector<std::string>& args, std::vector<std::string> environment = {},
                          bool stderr_on_terminal = false) {
    RunResult result;
    // O_NOCTTY keeps the new terminal from becoming the controlling terminal of the test process.
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    // The slave side can be opened only after grantpt and unlockpt. ADD_FAILURE does not stop the
    // test: the caller gets a default result and goes on to its own checks.
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
      ADD_FAILURE() << "no pseudo-terminal";
      return result;
    }
    // Opened before the fork, so that the mode is set before the command can write its first byte.
    const int slave = open(ptsname(master), O_RDWR | O_NOCTTY);
    // Raw: the terminal passes bytes on unchanged ("\n" stays "\n").
    struct termios mode;
    // cfmakeraw changes only some of the flags, so the current mode has to be read first. Without
    // raw mode the terminal would usually send "\n" as "\r\n", and the exact comparisons would
    // fail.
    tcgetattr(slave, &mode);
    cfmakeraw(&mode);
    tcsetattr(slave, TCSANOW, &mode);
    // The stream that is not under test goes to a file. The loop below reads the terminal only, so
    // a second pipe could fill up and block the command for good.
    const std::string other = (work_ / "other").string();
    // Only the other stream is redirected here. The one under test is inherited from the shell,
    // whose descriptor the child points at the terminal. The command line is built before the
    // fork, which leaves the child nothing but plain system calls.
    const std::string command = ShellCommand(args, environment) + " </dev/null " +
                                (stderr_on_terminal ? ">" : "2>") + Quote(other);
    const pid_t child = fork();
    if (child == 0) {
      // Descriptor 1 or 2 becomes the terminal, and that copy survives the close of `slave` on the
      // next line.
      dup2(slave, stderr_on_terminal ? 2 : 1);
      close(slave);
      close(master);
      execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
      // Reached only when exec fails. _exit skips the exit handlers and the buffered output that
      // the child copied from the test process, which would otherwise be written twice; 127 is the
      // shell's own code for a command it cannot find.
      _exit(127);
    }
    // The parent must give up its copy too. While it held the slave open, the read loop would
    // never see the end of the output.
    close(slave);
    std::string screen;
    char buffer[4096];
    while (true) {
      // Reading comes before waiting: a terminal buffers little, so a command with much output
      // would block in write while the parent sat in waitpid. Once the last holder closes the
      // slave, Linux fails this read with EIO and other systems may return 0; both end the loop.
      const ssize_t n = read(master, buffer, sizeof buffer);
      if (n > 0) {
        screen.append(buffer, static_cast<size_t>(n));
      } else if (n < 0 && errno == EINTR) {
        continue;
      } else {
        break;  // end of output: every holder of the terminal has closed it
      }
    }
    close(master);
    int status = 0;
    // Besides reaping the child, this makes sure that `other` is complete before it is read below.
    waitpid(child, &status, 0);
    // A command killed by a signal has no exit code and gives -1, which no real exit code (0 to
    // 255) can equal.
    result.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    (stderr_on_terminal ? result.err : result.out) = screen;
    (stderr_on_terminal ? result.out : result.err) = ReadAll(other);
    return result;
  }

  // Answer the next request for `path` with the JSON text `body`.
  void Serve(const std::string& path, const std::string& body) {
    // Status 200 makes this "fault" an ordinary successful answer. It covers one request, so each
    // run that needs it must call `Serve` again.
    emulator_->InjectFault(Fault::Answer("GET", path, 200, body));
  }

  // Puts an "Id" of 64 hexadecimal digits right after the opening brace of `kBody`, with a comma
  // before "Author". Splicing text, rather than parsing and dumping it, keeps the mix of escaped
  // and raw characters that the command has to decode.
  std::string InspectAnswer() const {
    std::string body = kBody;
    body.insert(1, "\"Id\":\"sha256:" + std::string(64, 'd') + "\",");
    return body;
  }

  // dump() adds the quotes around the summary, escapes the characters below U+0020 and leaves DEL,
  // the C1 control and the bidirectional controls raw. It throws on invalid UTF-8, so `kHostile`
  // has to stay valid.
  std::string ReportAnswer() const {
    return R"({"id":"r1","scan_time":1551794531,"status":"FAIL","vulnerabilities":[{"cve_id":"CVE-1","summary":)" +
           nlohmann::json(kHostile).dump() + R"(}],"configuration_issues":[]})";
  }
};

TEST_F(ServiceText, DataReachesAPipeExactlyAsGoWritesIt) {
  const std::string listed = "reg.example/team/web:" + kHostile + "\n";
  struct Case {
    std::string name;
    std::vector<std::string> args;
    std::function<void()> prepare;
    // The whole of standard output, final newline included. `token-list` alone expects HTML
    // escaping, where "<" becomes "&lt;", "+" becomes "&#43;" and NUL becomes U+FFFD.
    std::string want;
  } cases[] = {
      {"image-list --format", {"image-list", "--format", "{{.Repository}}:{{.Tag}}"}, [] {}, listed},
      {"image-list --quiet", {"image-list", "-q"}, [] {}, listed},
      {"token-list --format, escaped for HTML", {"token-list", "--format", "{{.Description}}"}, [] {},
       kHostileHTML + "\n"},
      {"token-get --quiet",
       {"token-get", "-q", "tok-1"},
       [this] { Serve("/tokens/tok-1", nlohmann::json{{"token", kHostile}}.dump()); },
       kHostile + "\n"},
      {"image-inspect --format",
       {"image-inspect", "--format", "{{.Author}}", "team/web:1"},
       [this] { Serve("/images/team/web:1/json", InspectAnswer()); },
       kHostile + "\n"},
      // A surrogate escape that makes no pair reads as U+FFFD, in every
      // answer; a pair still makes its one character.
      {"token-list, lone surrogate escapes",
       {"token-list", "--format", "{{.Description}}"},
       [this] { Serve("/tokens", R"({"tokens":[{"_id":"tok-1","secondary_owner":"a\ud800b\udc00\ud83d\ude00"}]})"); },
       "a" + kBad + "b" + kBad + "\U0001F600\n"},
      {"image-inspect, lone surrogate escapes",
       {"image-inspect", "--format", "{{.Author}}", "team/web:1"},
       [this] { Serve("/images/team/web:1/json", R"({"Id":"sha256:d","Author":"a\ud800b\ud800\ud800\udc00"})"); },
       "a" + kBad + "b" + kBad + "\U00010000\n"},
      {"image-list, lone surrogate escapes",
       {"image-list", "--format", "{{.Tag}}"},
       [this] { Serve("/images", R"([{"DigestTags":{"sha256:d":["reg.example/team/web:a\ud800b\udfff"]}}])"); },
       "a" + kBad + "b" + kBad + "\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.prepare();
    RunResult result = Run(c.args);
    EXPECT_EQ(result.code, 0) << result.out << result.err;
    EXPECT_EQ(result.out, c.want);
  }

  Serve("/images/team/web:1/json", InspectAnswer());
  RunResult inspected = Run({"image-inspect", "team/web:1"});
  EXPECT_EQ(inspected.code, 0) << inspected.out;
  // The comma after the text shows that "Author" is not the last member, and the leading tab is
  // the indentation of the printed document.
  EXPECT_NE(inspected.out.find("\n\t\"Author\": " + kHostileJSON + ",\n"), std::string::npos) << inspected.out;
  // The expected JSON holds a single U+FFFD. Two in a row would mean that the terminal filter had
  // run, as it turns the raw DEL, C1 control and U+202E into three neighbours.
  EXPECT_EQ(inspected.out.find(kBad + kBad), std::string::npos) << inspected.out;

  Serve("/report/image/team/web:1", ReportAnswer());
  RunResult report = Run({"va", "-o", "json", "team/web:1"});
  EXPECT_EQ(report.code, 0) << report.out;
  EXPECT_NE(report.out.find("\"summary\": " + kHostileJSON + ",\n"), std::string::npos) << report.out;
  EXPECT_EQ(report.out.find(kBad + kBad), std::string::npos) << report.out;

  Serve("/report/image/team/web:1",
        R"({"id":"r1","status":"FAIL","vulnerabilities":[{"cve_id":"CVE-1","summary":"a\ud800b\udc00"}]})");
  report = Run({"va", "-o", "json", "team/web:1"});
  EXPECT_EQ(report.code, 0) << report.out << report.err;
  EXPECT_NE(report.out.find("\"summary\": \"a" + kBad + "b" + kBad + "\",\n"), std::string::npos) << report.out;
}

TEST_F(ServiceText, DataOnATerminalIsFilteredLikeEverythingElse) {
  struct Case {
    std::string name;
    std::vector<std::string> args;
    std::function<void()> prepare;
    std::string want;
  } cases[] = {
      {"image-list --format", {"image-list", "--format", "{{.Tag}}"}, [] {}, kHostileShown + "\n"},
      {"image-list --quiet", {"image-list", "-q"}, [] {}, "reg.example/team/web:" + kHostileShown + "\n"},
      {"token-get --quiet",
       {"token-get", "-q", "tok-1"},
       [this] { Serve("/tokens/tok-1", nlohmann::json{{"token", kHostile}}.dump()); },
       kHostileShown + "\n"},
      {"image-inspect --format",
       {"image-inspect", "--format", "{{.Author}}", "team/web:1"},
       [this] { Serve("/images/team/web:1/json", InspectAnswer()); },
       kHostileShown + "\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.prepare();
    RunResult result = RunOnTerminal(c.args);
    EXPECT_EQ(result.code, 0) << result.out << result.err;
    EXPECT_EQ(result.out, c.want);
  }

  // The HTML escaping makes this text differ from `kHostileShown`, so only the absence of the
  // steering characters is checked.
  RunResult listed = RunOnTerminal({"token-list", "--format", "{{.Description}}"});
  EXPECT_EQ(listed.code, 0);
  ExpectNothingSteersTheTerminal(listed.out);

  Serve("/images/team/web:1/json", InspectAnswer());
  RunResult inspected = RunOnTerminal({"image-inspect", "team/web:1"});
  EXPECT_EQ(inspected.code, 0);
  ExpectNothingSteersTheTerminal(inspected.out);
  EXPECT_NE(inspected.out.find("blink" + kBad + kBad + kBad + "evil"), std::string::npos) << inspected.out;

  Serve("/report/image/team/web:1", ReportAnswer());
  RunResult report = RunOnTerminal({"va", "-o", "json", "team/web:1"});
  EXPECT_EQ(report.code, 0);
  ExpectNothingSteersTheTerminal(report.out);
}

// Uses `Run`, so standard output is no terminal, and yet the text must come out as a terminal
// would show it.
TEST_F(ServiceText, TextForAPersonIsFilteredEverywhere) {
  RunResult table = Run({"image-list"});
  EXPECT_EQ(table.code, 0) << table.out;
  ExpectNothingSteersTheTerminal(table.out);
  EXPECT_NE(table.out.find("reg.example/team/web   " + kHostileShown + "   "), std::string::npos) << table.out;

  emulator_->InjectFault(Fault::Error("/namespaces", 400, "XQ0001E", kHostile));
  RunResult error = Run({"namespace-list"});
  EXPECT_EQ(error.code, 1);
  // Compares the whole output, which also fixes that the failure is reported on standard output.
  // Only the service's message is replaced; the line breaks around it are the command's own.
  EXPECT_EQ(error.out, "Listing namespaces...\n\nFAILED\nXQ0001E: " + kHostileShown + "\n\n");

  emulator_->Update([](emulator::State& state) { state.notice = "Note\x1b]0;owned\x07\u202E"; });
  RunResult notice = Run({"info"});
  EXPECT_EQ(notice.code, 0);
  EXPECT_NE(notice.out.find("\nNote" + kBad + "]0;owned" + kBad + kBad + "\n"), std::string::npos) << notice.out;
}

// Colours are forced on, so the output may rightly hold escape sequences of the plugin. The checks
// therefore look for the service's text next to an escape, not for any escape at all.
TEST_F(ServiceText, ServiceTextCannotPassForThePluginsOwnColours) {
  // A text that carries the plugin's own green, exactly as its colour
  // functions write it.
  const std::string fake = "x\x1b[32;1mfake\x1b[0m";
  // Like `Serve`, but with the method and status open, for the answers to DELETE (200) and PUT
  // (201).
  auto answer = [this](const std::string& method, const std::string& path, int status, const std::string& body) {
    emulator_->InjectFault(Fault::Answer(method, path, status, body));
  };
  const std::string fake_json = nlohmann::json(fake).dump();
  struct Case {
    std::string name;
    std::vector<std::string> args;
    std::function<void()> prepare;
  } cases[] = {
      {"namespace table", {"namespace-list"},
       [&] { emulator_->Update([&](emulator::State& state) { state.namespaces = {"team", fake}; }); }},
      {"image table", {"image-list"},
       [&] { emulator_->Update([&](emulator::State& state) { state.images[0].name = "team/web:" + fake; }); }},
      {"token table", {"token-list"},
       [&] { emulator_->Update([&](emulator::State& state) { state.registry_tokens[0].description = fake; }); }},
      {"service error", {"namespace-list"},
       [&] { emulator_->InjectFault(Fault::Error("/namespaces", 400, "XQ0001E", fake)); }},
      {"notice", {"info"}, [&] { emulator_->Update([&](emulator::State& state) { state.notice = fake; }); }},
      {"plan", {"plan"}, [&] { emulator_->Update([&](emulator::State& state) { state.plan = fake; }); }},
      {"removed image", {"image-rm", "team/web:1"},
       [&] { answer("DELETE", "/images/team/web:1", 200, R"({"Untagged":)" + fake_json + "}"); }},
      {"created namespace", {"namespace-add", "team2"},
       [&] { answer("PUT", "/namespaces/team2", 201, R"({"namespace":)" + fake_json + "}"); }},
      {"vulnerability heading", {"va", "--extended", "team/web:1"},
       [&] {
         answer("GET", "/report/image/team/web:1", 200,
                R"({"id":"r1","scan_time":1551794531,"status":"FAIL","vulnerabilities":[{"cve_id":)" + fake_json +
                    R"(}],"configuration_issues":[]})");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A change made through `Update` stays for the later cases, while an injected answer is used
    // up by one request.
    c.prepare();
    RunResult result = Run(c.args, {"ORVANECLOUD_COLOR=true"});
    EXPECT_EQ(result.out.find("\x1b[32;1mfake"), std::string::npos) << result.out;
    // Proves that the text was printed at all; without this, output that dropped it would pass the
    // check above.
    EXPECT_NE(result.out.find("x" + kBad + "[32;1mfake" + kBad + "[0m"), std::string::npos) << result.out;
  }
}

TEST_F(ServiceText, ServiceColoursNeverReachAScanTableCell) {
  // The plugin's own red and reset, exactly as its colour functions write
  // them, in cells after the first, where the table lets our colours pass.
  const std::string red = "x\x1b[31;1mred\x1b[0m";
  const std::string red_json = nlohmann::json(red).dump();
  const std::string shown = "x" + kBad + "[31;1mred" + kBad + "[0m";
  // One report for both `va` cases: the coloured text stands in the summary, notice, package,
  // description and corrective action, while the identifiers stay plain.
  const std::string report =
      R"({"id":"r1","scan_time":1551794531,"status":"FAIL","vulnerabilities":[{"cve_id":"CVE-1","summary":)" +
      red_json + R"(,"security_notice_count":1,"security_notices":[{"notice_id":"SN-1","notice":)" + red_json +
      R"(,"vulnerable_packages":[{"package_name":)" + red_json + R"(,"corrective_action":)" + red_json +
      R"(}]}]}],"configuration_issues":[{"type":"cfg-1","description":)" + red_json + R"(,"corrective_action":)" +
      red_json + "}]}";
  struct Case {
    std::string name;
    std::vector<std::string> args;
    std::function<void()> prepare;
  } cases[] = {
      {"vulnerability and configuration tables", {"va", "team/web:1"},
       [&] { Serve("/report/image/team/web:1", report); }},
      {"extended notice and package tables", {"va", "--extended", "--vulnerabilities", "team/web:1"},
       [&] { Serve("/report/image/team/web:1", report); }},
      {"exemption table", {"exemption-list"},
       [&] {
         emulator_->Update([&](emulator::State& state) {
           emulator::Exemption exemption;
           exemption.issue_type = red;  // shown as its own display name
           exemption.issue_id = "CVE-1";
           exemption.namespace_ = red;
           state.exemptions = {exemption};
         });
       }},
      {"exemption table of a scope", {"exemption-list", "--scope", "team"},
       [&] {
         emulator_->Update([&](emulator::State& state) {
           // Leaves `namespace_` at its default, so only the issue type carries the colours in
           // this case.
           emulator::Exemption exemption;
           exemption.issue_type = red;
           exemption.issue_id = "CVE-1";
           state.exemptions = {exemption};
         });
       }},
      {"exemption types", {"exemption-types"},
       [&] { Serve("/exempt/types", R"([{"identifier":"cve","display_name":)" + red_json + "}]"); }},
  };
  for (const Case& c : cases) {
    for (const char* colour : {"ORVANECLOUD_COLOR=true", "ORVANECLOUD_COLOR=false"}) {
      SCOPED_TRACE(c.name + ", " + colour);
      // Repeated for each colour setting, because the first run has used up the served answer.
      c.prepare();
      RunResult result = Run(c.args, {colour});
      EXPECT_EQ(result.code, 0) << result.out;
      // The start and the end of the colour are looked for separately, so a filter that caught
      // only one of them would still fail.
      EXPECT_EQ(result.out.find("\x1b[31;1mred"), std::string::npos) << result.out;
      EXPECT_EQ(result.out.find("red\x1b[0m"), std::string::npos) << result.out;
      EXPECT_NE(result.out.find(shown), std::string::npos) << result.out;
      // With colours off the plugin writes no sequences either, so a single escape character
      // anywhere is an error.
      if (std::string(colour).ends_with("false")) {
        EXPECT_EQ(result.out.find('\x1b'), std::string::npos) << result.out;
      }
    }
  }
}

// NO_COLOR is read from the command's own environment: on a terminal, where
// colours are on by default, it turns them off; set but empty, it does not.
TEST_F(ServiceText, NoColorTurnsColoursOffOnATerminal) {
  RunResult coloured = RunOnTerminal({"namespace-list"}, {"ORVANECLOUD_COLOR=auto"});
  EXPECT_EQ(coloured.code, 0) << coloured.out;
  // With "auto" the colours depend on the terminal, so this first run proves that they are on
  // before the last one shows NO_COLOR turning them off.
  EXPECT_NE(coloured.out.find("\x1b[32;1mOK\x1b[0m"), std::string::npos) << coloured.out;
  RunResult empty = RunOnTerminal({"namespace-list"}, {"ORVANECLOUD_COLOR=auto", "NO_COLOR="});
  EXPECT_NE(empty.out.find("\x1b[32;1mOK\x1b[0m"), std::string::npos) << empty.out;

  RunResult plain = RunOnTerminal({"namespace-list"}, {"ORVANECLOUD_COLOR=auto", "NO_COLOR=1"});
  EXPECT_EQ(plain.code, 0) << plain.out;
  EXPECT_EQ(plain.out.find('\x1b'), std::string::npos) << plain.out;
  // The exact ending relies on the raw mode set in `RunOnTerminal`, which adds no carriage
  // returns.
  EXPECT_TRUE(plain.out.ends_with("\nOK\n")) << plain.out;
}

TEST_F(ServiceText, TheTraceIsFilteredOnATerminalOnly) {
  const std::string page = "<html>\x1b]0;owned\x07\x1b[8mhidden\u202E</html>";
  emulator_->InjectFault(Fault::NotJSON("/namespaces", 500, page));
  // The value "true" sends the trace to standard error, so that is the stream put on the terminal
  // here.
  RunResult shown = RunOnTerminal({"namespace-list"}, {"ORVANECLOUD_TRACE=true"}, /*stderr_on_terminal=*/true);
  EXPECT_EQ(shown.code, 1);
  ExpectNothingSteersTheTerminal(shown.err);
  // BEL and the escape after it are neighbours in the page, hence the two U+FFFD in a row after
  // "owned".
  EXPECT_NE(shown.err.find("<html>" + kBad + "]0;owned" + kBad + kBad + "[8mhidden" + kBad + "</html>"),
            std::string::npos)
      << shown.err;

  const std::string trace_file = (work_ / "trace.log").string();
  // Injected again, as the run above consumed the first one. Here the variable holds a path, and
  // the trace goes to that file.
  emulator_->InjectFault(Fault::NotJSON("/namespaces", 500, page));
  RunResult filed = Run({"namespace-list"}, {"ORVANECLOUD_TRACE=" + trace_file});
  EXPECT_EQ(filed.code, 1);
  EXPECT_NE(ReadAll(trace_file).find(page), std::string::npos) << "a trace file keeps the bytes";
}

}  // namespace
}  // namespace stowbay::e2e
