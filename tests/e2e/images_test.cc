// The namespace and image commands of the built executable against the
// emulator.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

#include <nlohmann/json.hpp>

#include "tests/e2e/e2e_fixture.h"

namespace stowbay::e2e {
namespace {

using emulator::Fault;

// Fixture for tests that run the built executable as a separate process and judge it by exit code,
// standard output and the requests the emulator recorded. Tests steer the answers in two ways:
// Update() changes the emulator's state, while InjectFault() puts a prepared answer in front of
// it. State stays until changed; an injected answer is used up.
class Registry : public EmulatorTest {
 protected:
  void SetUp() override {
    // A fatal failure leaves SetUp at once and GoogleTest then skips the test body, so neither
    // Login nor a test dereferences a null emulator_.
    ASSERT_TRUE(emulator_);
    Login(Session());
  }
  std::string Host() const { return emulator_->RegistryHost(); }

  // The account holds one image, team/web:latest, with an environment that
  // needs HTML escaping and one label.
  void SeedWebImage() {
    // The assignments replace whatever namespaces and images the state held, so the image is the
    // sole one afterwards. The "team/web" cases rely on the tag being "latest", and the JSON lines
    // test on the ID beginning with "sha256:dddd".
    emulator_->Update([](emulator::State& state) {
      state.namespaces = {"team"};
      emulator::Image image;
      image.name = "team/web:latest";
      image.id = "sha256:" + std::string(64, 'd');
      image.env = {"A=<b>&c"};
      image.labels = {{"k", "v"}};
      state.images = {image};
    });
  }

  // Answer the next image list request with `body` (status 200).
  void ServeImageList(std::string body) { emulator_->InjectFault(Fault::Answer("GET", "/images", 200, std::move(body))); }

  // Counts requests to a path by method; adding the bool adds 0 or 1. The path is given without
  // the "/api/v1" prefix that the recorded request itself carries.
  size_t Sent(const std::string& method, const std::string& path) const {
    size_t count = 0;
    for (const auto& request : emulator_->RequestsTo(path)) count += request.method == method;
    return count;
  }
};

// Gives a creation time as whole seconds since the Unix epoch, the form the service's "Created"
// field uses. It is relative to now so that the CREATED column stays the same on every run:
// Ago(hours(50)) lies 180000 seconds back and is shown as "2 days ago".
int64_t Ago(std::chrono::seconds age) {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch() - age)
      .count();
}

// --- namespaces ---

TEST_F(Registry, NamespaceListShowsTheNamesInServiceOrder) {
  // The names are deliberately out of alphabetical order, so sorting in the client would fail the
  // test. The answer serves one command only; the second listing below reads the emulator's own
  // state.
  Fault listed;
  listed.path = "/namespaces";
  listed.status = 200;
  listed.body = R"(["zeta-team","alpha"])";
  emulator_->InjectFault(listed);
  RunResult result = Run({"namespaces"});
  ASSERT_EQ(result.code, 0) << result.out << result.err;
  // Each cell is followed by three spaces, and the last column is not padded to its width: "alpha"
  // gets three spaces although "zeta-team" is four characters longer.
  EXPECT_EQ(result.out, "Listing namespaces...\n\nNamespace   \nzeta-team   \nalpha   \n\nOK\n");

  emulator_->Update([](emulator::State& state) { state.namespaces.clear(); });
  result = Run({"namespace-list"});
  ASSERT_EQ(result.code, 0);
  EXPECT_EQ(result.out,
            "Listing namespaces...\n\nNo namespaces exist for this account, or you are not authorized to view any "
            "namespaces for this account.\nCreate a namespace, or ensure that the IAM access policy for this account "
            "grants you Reader or Manager access to at least one namespace. You must have access to at least one "
            "namespace so that you can work with Docker images in Orvane Cloud Stowbay.\n\nOK\n");
  EXPECT_EQ(Run({"namespace-list", "extra"}).code, 1);

  // An answer that is not the expected JSON is an internal error, for both uses of the list.
  for (const char* body : {"<html>busy</html>", R"({"namespaces": []})", R"(["a", 1])"}) {
    SCOPED_TRACE(body);
    Fault broken;
    broken.path = "/namespaces";
    broken.status = 200;
    broken.body = body;
    // Two uses, because both commands below fetch the list: namespace-list to print it,
    // namespace-rm to check ownership before it deletes. With one use the second command would see
    // the emulator's normal answer. The removal prints no "Deleting namespace" line, since it
    // fails before reaching that step.
    broken.times = 2;
    emulator_->InjectFault(broken);
    RunResult listed = Run({"namespace-list"});
    EXPECT_EQ(listed.code, 1);
    EXPECT_EQ(listed.out, "Listing namespaces...\n\nFAILED\nAn internal server error occurred.\n\n");
    RunResult removed = Run({"namespace-rm", "-f", "zeta-team"});
    EXPECT_EQ(removed.code, 1);
    EXPECT_EQ(removed.out, "FAILED\nAn internal server error occurred.\n\n");
  }
}

TEST_F(Registry, NamespaceAddCreatesOrFindsItOwned) {
  RunResult created = Run({"namespace-add", "new-space"});
  ASSERT_EQ(created.code, 0) << created.out << created.err;
  EXPECT_EQ(created.out, "Adding namespace 'new-space'...\n\nSuccessfully added namespace 'new-space'\n\nOK\n");
  auto puts = emulator_->RequestsTo("/namespaces/new-space");
  ASSERT_EQ(puts.size(), 1u);
  EXPECT_EQ(puts.front().method, "PUT");
  EXPECT_EQ(puts.front().path, "/api/v1/namespaces/new-space");
  EXPECT_NE(Run({"namespace-list"}).out.find("new-space"), std::string::npos);

  // Adding a namespace the account already owns is a success with exit code 0, so scripts can
  // repeat the command; only the wording differs from a first creation.
  RunResult owned = Run({"namespace-add", "new-space"});
  ASSERT_EQ(owned.code, 0);
  EXPECT_EQ(owned.out,
            "Adding namespace 'new-space'...\n\nThe requested namespace is already owned by your account.\n\nOK\n");
}

TEST_F(Registry, NamespaceAddFailures) {
  // A name held by another account is known only to the service, so the progress line is already
  // out when the refusal arrives. The invalid names further down fail before that line.
  emulator_->Update([](emulator::State& state) { state.foreign_namespaces = {"taken-space"}; });
  RunResult taken = Run({"namespace-add", "taken-space"});
  EXPECT_EQ(taken.code, 1);
  EXPECT_EQ(taken.out, "Adding namespace 'taken-space'...\n\nFAILED\nThe requested namespace is already in use in "
                       "registry '" + Host() + "'.\nChoose a different namespace.\n\n");

  // Forgets the request for "taken-space", so that the checks after the loop speak for the invalid
  // names and the usage error alone.
  emulator_->ClearRequests();
  const std::string invalid =
      "FAILED\nThe requested namespace is not valid.\nChoose a valid namespace value. Namespaces must be between 4 "
      "and 30 characters long, and contain lowercase letters, numbers, hyphens, and underscores only. Namespaces "
      "must start and end with a letter or number.\n\n\n";
  // One name for each rule: 3 characters is one below the minimum, the second has 31 and is one
  // above the maximum, then an uppercase letter and a trailing hyphen. Adding and removing must
  // reject them with the same text.
  for (const char* name : {"abc", "a234567890123456789012345678901", "Upper-case", "ends-with-"}) {
    SCOPED_TRACE(name);
    RunResult result = Run({"namespace-add", name});
    EXPECT_EQ(result.code, 1);
    EXPECT_EQ(result.out, invalid);
    EXPECT_EQ(Run({"namespace-rm", "-f", name}).out, invalid);
  }
  RunResult usage = Run({"namespace-add", "one-space", "two-space"});
  EXPECT_EQ(usage.code, 1);
  EXPECT_TRUE(usage.out.starts_with("FAILED\nIncorrect Usage\n\nNAME:\n")) << usage.out;
  // namespace-rm would read this list for its ownership check, so an empty record shows that the
  // name is validated before the service is asked anything.
  EXPECT_TRUE(emulator_->RequestsTo("/namespaces").empty());
  EXPECT_EQ(emulator_->RequestsTo("/namespaces/one-space").size(), 0u);

  // For a 503 the service's own message, "down", does not reach the user. The output has the
  // general "Try again later" text, and the incident ID is passed through so that the failure can
  // be traced.
  emulator_->InjectFault(Fault::Error("/namespaces/late-space", 503, "SBG0001E", "down", "req-77"));
  RunResult down = Run({"namespace-add", "late-space"});
  EXPECT_EQ(down.code, 1);
  EXPECT_EQ(down.out, "Adding namespace 'late-space'...\n\nFAILED\nAn internal server error occurred. Try again later. "
                      "\nIncident ID:  req-77\n\n");
}

// A success status is not enough: the client compares the name in the answer with the one it asked
// for. Here the service reports 201 for "other-space", and the command must fail and name both.
TEST_F(Registry, NamespaceAddRefusesAnAnswerForAnotherName) {
  Fault fault;
  fault.method = "PUT";
  fault.path = "/namespaces/my-space";
  fault.status = 201;
  fault.body = R"({"namespace":"other-space"})";
  emulator_->InjectFault(fault);
  RunResult result = Run({"namespace-add", "my-space"});
  EXPECT_EQ(result.code, 1);
  EXPECT_EQ(result.out, "Adding namespace 'my-space'...\n\nFAILED\nInternal Error: the created namespace "
                        "'other-space' does not match the requested namespace 'my-space'.\n\n");
}

TEST_F(Registry, NamespaceRmConfirmations) {
  emulator_->Update([](emulator::State& state) { state.namespaces = {"keep-space"}; });
  // Input that is not a terminal is echoed after the question.
  const std::string question =
      "\nAre you sure you want to delete namespace 'keep-space'? Deleting the namespace will also delete all images "
      "and trust information in the namespace. [y/N]> ";
  struct Case {
    std::string input;
    int code;
    std::string out;
  };
  // The answers that must not delete: an explicit no, an empty line that takes the default N, end
  // of input, and an unknown word. Only end of input is an error with exit code 1; a cancelled
  // deletion exits with 0. An unknown word brings a hint and the whole question again, so the
  // second line of the input answers it.
  const Case cases[] = {
      {"n\n", 0, question + "n\nOperation canceled.\n"},
      {"\n", 0, question + "\nOperation canceled.\n"},
      {"", 1, question + "Could not read from input: EOF\n"},
      {"maybe\nno\n", 0,
       question + "maybe\nPlease enter 'y', 'n', 'yes' or 'no'.\n" + question + "no\nOperation canceled.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    RunResult result = Run({"namespace-rm", "keep-space"}, {}, c.input);
    EXPECT_EQ(result.code, c.code);
    EXPECT_EQ(result.out, c.out);
  }
  // Checked after all four cases together, so a DELETE sent by any one of them fails here. The
  // namespace must also still exist for the "yes" run that follows.
  EXPECT_EQ(Sent("DELETE", "/namespaces/keep-space"), 0u);

  RunResult yes = Run({"namespace-rm", "keep-space"}, {}, "yes\n");
  ASSERT_EQ(yes.code, 0) << yes.out;
  EXPECT_EQ(yes.out, question + "yes\nDeleting namespace 'keep-space'...\n\nSuccessfully deleted namespace "
                                "'keep-space'\n\nOK\n");
  EXPECT_EQ(Sent("DELETE", "/namespaces/keep-space"), 1u);
  EXPECT_TRUE(emulator_->Snapshot().namespaces.empty());
}

TEST_F(Registry, NamespaceRmForceAndOwnership) {
  emulator_->Update([](emulator::State& state) { state.namespaces = {"keep-space"}; });
  // The input holds a "y", yet the expected output has no question: ownership is checked first, so
  // nobody is asked to confirm deleting a namespace the account does not have.
  RunResult foreign = Run({"namespace-rm", "other-space"}, {}, "y\n");
  EXPECT_EQ(foreign.code, 1);
  EXPECT_EQ(foreign.out, "FAILED\nYou don't have a namespace that is named 'other-space' in registry '" + Host() +
                             "'.\nChoose a different namespace.\n\n\n");

  // The input "n" would cancel the deletion if it were read; the deletion goes through because
  // --force skips the question. Tracing is switched on for this run because the note about the
  // skipped prompt goes to standard error as trace output, which leaves standard output unchanged.
  RunResult forced = Run({"namespace-rm", "--force", "keep-space"}, {"ORVANECLOUD_TRACE=true"}, "n\n");
  ASSERT_EQ(forced.code, 0) << forced.out;
  EXPECT_EQ(forced.out, "Deleting namespace 'keep-space'...\n\nSuccessfully deleted namespace 'keep-space'\n\nOK\n");
  EXPECT_NE(forced.err.find("Force flag sepcified, bypassing confirmation prompt."), std::string::npos);
}

// --- image-list ---

TEST_F(Registry, ImageListTable) {
  // A full digest of 64 digits whose first 12 differ from the rest. The table shows just those 12,
  // without "sha256:", while --no-trunc must bring back the whole string with its prefix.
  const std::string digest = "sha256:0123456789ab" + std::string(52, 'c');
  // The answer runs web, api, base, while the table is sorted by repository and then tag. Each tag
  // makes a row, so the first image gives two and the fourth, without tags, gives none. A
  // repository without a namespace part leaves that column empty. Zero issues read "No Issues"
  // even when "Vulnerable" is "true", and an exempted issue still counts: 3 with 1 exempt stays "3
  // Issues". Sizes use steps of 1000 and two digits, so 4321000 becomes "4.3 MB".
  ServeImageList(R"([
    {"Id":"sha256:1","DigestTags":{")" + digest + R"(":["us.icr.example/team/web:1.0","us.icr.example/team/web:latest"]},
     "Created":)" + std::to_string(Ago(std::chrono::hours(50))) + R"(,"Size":4321000,"Vulnerable":"true","IssueCount":0},
    {"Id":"sha256:2","DigestTags":{"sha256:feedfacecafe99":["us.icr.example/team/api:2"]},
     "Created":)" + std::to_string(Ago(std::chrono::hours(24 * 40))) + R"(,"Size":12500,"Vulnerable":"true","IssueCount":3,"ExemptIssueCount":1},
    {"Id":"sha256:3","DigestTags":{"sha256:aaaaaaaaaaaaaaaa":["us.icr.example/base:7"]},
     "Created":)" + std::to_string(Ago(std::chrono::seconds(310))) + R"(,"Size":7,"Vulnerable":"pending"},
    {"Id":"sha256:4","DigestTags":{}}
  ])");
  RunResult result = Run({"image-list"});
  ASSERT_EQ(result.code, 0) << result.out << result.err;
  EXPECT_EQ(result.out,
            "Listing images...\n\n"
            "REPOSITORY                TAG      DIGEST         NAMESPACE   CREATED         SIZE     SECURITY STATUS   \n"
            "us.icr.example/base       7        aaaaaaaaaaaa               5 minutes ago   7 B      Scanning...   \n"
            "us.icr.example/team/api   2        feedfacecafe   team        1 month ago     12 kB    3 Issues   \n"
            "us.icr.example/team/web   1.0      0123456789ab   team        2 days ago      4.3 MB   No Issues   \n"
            "us.icr.example/team/web   latest   0123456789ab   team        2 days ago      4.3 MB   No Issues   \n"
            "\nOK\n")
      << result.out;

  ServeImageList(R"([{"DigestTags":{")" + digest + R"(":["us.icr.example/team/web:1.0"]},"Vulnerable":"false"}])");
  RunResult untruncated = Run({"image-list", "--no-trunc", "--format", "{{.Digest}}"});
  EXPECT_EQ(untruncated.out, digest + "\n");
}

// The JSON format writes one object for each row, in the order of the table, with no progress line
// and no closing OK. Fields the service left out appear as 0 or an empty string, and "<7>" stays
// as it is. Created and Size are raw numbers here, not the readable forms of the table.
TEST_F(Registry, FormatJsonWritesJsonLines) {
  const std::string list = R"([
    {"DigestTags":{"sha256:1":["h/team/web:1.0","h/team/web:2.0"]},"Created":1700000000,"Size":42,
     "Vulnerable":"true","IssueCount":2,"ExemptIssueCount":1},
    {"DigestTags":{"sha256:2":["h/base:<7>"]},"Vulnerable":"pending"}])";
  ServeImageList(list);
  RunResult result = Run({"image-list", "--format", "json"});
  ASSERT_EQ(result.code, 0) << result.out << result.err;
  EXPECT_EQ(result.out,
            R"({"Repository":"h/base","Tag":"<7>","Digest":"2","Created":0,"Size":0,"Namespace":"",)"
            R"("SecurityStatus":{"Status":"Scanning...","IssueCount":0,"ExemptionCount":0}})"
            "\n"
            R"({"Repository":"h/team/web","Tag":"1.0","Digest":"1","Created":1700000000,"Size":42,)"
            R"("Namespace":"team","SecurityStatus":{"Status":"2 Issues","IssueCount":2,"ExemptionCount":1}})"
            "\n"
            R"({"Repository":"h/team/web","Tag":"2.0","Digest":"1","Created":1700000000,"Size":42,)"
            R"("Namespace":"team","SecurityStatus":{"Status":"2 Issues","IssueCount":2,"ExemptionCount":1}})"
            "\n");
  // The first run used up the injected answer, so the same list has to be injected again before
  // the template run.
  ServeImageList(list);
  RunResult table = Run({"image-list", "--format", "{{.Repository}}:{{.Tag}} {{.SecurityStatus.Status}}"});
  EXPECT_EQ(table.out, "h/base:<7> Scanning...\nh/team/web:1.0 2 Issues\nh/team/web:2.0 2 Issues\n");

  SeedWebImage();
  RunResult inspected = Run({"image-inspect", "team/web"});
  // "team/web" and "team/web:latest" name the same image, since a missing tag becomes "latest".
  // Two equal records are therefore expected, one for each argument.
  RunResult lines = Run({"image-inspect", "--format", "json", "team/web", "team/web:latest"});
  ASSERT_EQ(inspected.code, 0) << inspected.out;
  ASSERT_EQ(lines.code, 0) << lines.out;
  // Cuts the JSON document out of the normal output: begin lands on the opening brace after the
  // progress line and its blank line, end on the blank line before OK. The searches include line
  // feeds so that braces or text inside the document do not match.
  const size_t begin = inspected.out.find("\n\n{") + 2;
  const size_t end = inspected.out.rfind("\n\nOK\n");
  ASSERT_LT(begin, end) << inspected.out;
  const nlohmann::json document = nlohmann::json::parse(inspected.out.substr(begin, end - begin));
  // The comparison that follows builds the whole expected output from the first line alone, so it
  // also rules out any extra text around the two records. Comparing parsed values then ignores
  // layout and escaping, which do differ between the two forms.
  const size_t first_end = lines.out.find('\n');
  ASSERT_NE(first_end, std::string::npos) << lines.out;
  // One record a line, the same data as the JSON document, with nothing escaped for HTML.
  EXPECT_EQ(lines.out, lines.out.substr(0, first_end + 1) + lines.out.substr(0, first_end + 1));
  EXPECT_EQ(nlohmann::json::parse(lines.out.substr(0, first_end)), document);
  EXPECT_NE(lines.out.find(R"("Env":["A=<b>&c"])"), std::string::npos) << lines.out;
  EXPECT_TRUE(lines.out.starts_with(R"({"Id":"sha256:dddd)")) << lines.out;
}

// Colour is switched on through the environment. The codes are the terminal's bold red (31;1) and
// bold green (32;1), and the reset comes straight after the text, before the column padding, so
// the padding is not coloured.
TEST_F(Registry, ImageListColoursTheStatus) {
  ServeImageList(R"([{"DigestTags":{"sha256:1":["h/n/a:1"]},"Vulnerable":"true","IssueCount":2},
                     {"DigestTags":{"sha256:2":["h/n/b:1"]},"Vulnerable":"false"}])");
  RunResult result = Run({"image-list"}, {"ORVANECLOUD_COLOR=true"});
  ASSERT_EQ(result.code, 0) << result.out;
  EXPECT_NE(result.out.find("\x1b[31;1m2 Issues\x1b[0m"), std::string::npos) << result.out;
  EXPECT_NE(result.out.find("\x1b[32;1mNo Issues\x1b[0m"), std::string::npos) << result.out;
}

// Tags are ordered as text, not as numbers, which is why "10" comes before "2". Quiet output is
// just repository and tag, one image a line.
TEST_F(Registry, ImageListQuietAndFormat) {
  ServeImageList(R"([{"DigestTags":{"sha256:1":["h/n/b:1","h/n/a:2","h/n/a:10"]},"Created":1700000000,"Size":5,
                      "Vulnerable":"true","IssueCount":4,"ExemptIssueCount":2}])");
  RunResult quiet = Run({"images", "-q"});
  ASSERT_EQ(quiet.code, 0);
  EXPECT_EQ(quiet.out, "h/n/a:10\nh/n/a:2\nh/n/b:1\n");

  ServeImageList(R"([{"DigestTags":{"sha256:1":["h/n/b:1","h/n/a:2","h/n/a:10"]},"Created":1700000000,"Size":5,
                      "Vulnerable":"true","IssueCount":4,"ExemptIssueCount":2}])");
  // A nested record printed whole follows Go's notation: braces around the bare field values, here
  // status, issue count and exemption count. Created stays in seconds and Size in bytes.
  RunResult formatted = Run({"image-list", "--format",
                             "{{.Repository}}:{{.Tag}} {{.Namespace}} {{.Created}} {{.Size}} {{.SecurityStatus}}"});
  ASSERT_EQ(formatted.code, 0) << formatted.out;
  EXPECT_EQ(formatted.out,
            "h/n/a:10 n 1700000000 5 {4 Issues 4 2}\nh/n/a:2 n 1700000000 5 {4 Issues 4 2}\n"
            "h/n/b:1 n 1700000000 5 {4 Issues 4 2}\n");

  // Rows that render nothing add nothing; a row ending in a line feed gets no second one.
  ServeImageList(R"([{"DigestTags":{"sha256:1":["h/n/a:1","h/n/b:1","h/n/c:1"]}}])");
  // The C++ escape puts a real line feed into the template, inside the inner condition. Rows a and
  // c therefore end with their own line feed, and row b renders to nothing.
  RunResult sparse = Run({"image-list", "--format", "{{if eq .Tag \"1\"}}{{if ne .Repository \"h/n/b\"}}{{.Repository}}\n{{end}}{{end}}"});
  EXPECT_EQ(sparse.out, "h/n/a\nh/n/c\n");
}

TEST_F(Registry, ImageListTemplateErrors) {
  ServeImageList(R"([{"DigestTags":{"sha256:1":["h/n/a:1","h/n/b:1","h/n/c:1"]}}])");
  // The bad field is reached only in the third row, as the condition is false before it. Rows a
  // and b are already written by then, but the "h/n/c" rendered ahead of the failure is not: a row
  // is written only once it is complete. The 46 in the message is the offset of ".Nope" in the
  // template: 15 characters for the first action, 29 for the condition and 2 for the braces.
  RunResult failed = Run({"image-list", "--format", "{{.Repository}}{{if eq .Repository \"h/n/c\"}}{{.Nope}}{{end}}"});
  EXPECT_EQ(failed.code, 1);
  EXPECT_EQ(failed.out,
            "h/n/a\nh/n/b\nFAILED\nUnable to format an element with the --format string '{{.Repository}}{{if eq "
            ".Repository \"h/n/c\"}}{{.Nope}}{{end}}'. Formatting failed with the following error: 'template: "
            "ImageListTemplate:1:46: executing \"ImageListTemplate\" at <.Nope>: can't evaluate field Nope in type "
            "types.ImageListItem'.\nCorrect the problem, and try the command again.\n\n\n");

  // A syntax error is found before any row is rendered, so it gets the parsing message rather than
  // the formatting one, and the position names only the template's line.
  RunResult unparsable = Run({"image-list", "--format", "{{.Repository"});
  EXPECT_EQ(unparsable.code, 1);
  EXPECT_EQ(unparsable.out,
            "FAILED\nUnable to parse '{{.Repository' as a valid --format string. Parsing failed with the following "
            "error: 'template: ImageListTemplate:1: unclosed action'.\nCorrect the problem, and try the command "
            "again.\n\n\n");

  // Cleared so that the check at the end proves the clash of the two options is reported before
  // the image list is requested.
  emulator_->ClearRequests();
  RunResult both = Run({"image-list", "-q", "--format", "{{.Tag}}"});
  EXPECT_EQ(both.code, 1);
  EXPECT_EQ(both.out, "FAILED\nParameter 'quiet' cannot be used with parameter 'format'.\nChoose one of these "
                      "options only.\n\n\n");
  EXPECT_TRUE(emulator_->RequestsTo("/images").empty());
}

TEST_F(Registry, ImageListQueryKeys) {
  struct Case {
    std::vector<std::string> args;
    std::string query;
  };
  // The expected queries have their keys in alphabetical order and their values percent-encoded. A
  // trailing "/" with nothing behind it adds no repository key, so "team/" asks the same as
  // "team".
  const Case cases[] = {
      {{}, "vulnerabilities=true"},
      {{"--restrict", "team"}, "namespace=team&vulnerabilities=true"},
      {{"--restrict", "team/"}, "namespace=team&vulnerabilities=true"},
      // Split after the first "/": the rest, "/", is the repository.
      {{"--restrict", "team//"}, "namespace=team&repository=%2F&vulnerabilities=true"},
      {{"--restrict", "team/web/sub"}, "namespace=team&repository=web%2Fsub&vulnerabilities=true"},
      // A regional registry never asks for public images.
      {{"--include-orvane"}, "vulnerabilities=true"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"image-list", "-q"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    SCOPED_TRACE(c.query);
    // Earlier cases leave their requests in the record; without clearing, the count of exactly one
    // request would fail from the second case on.
    emulator_->ClearRequests();
    ASSERT_EQ(Run(args).code, 0);
    auto requests = emulator_->RequestsTo("/images");
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests.front().query, c.query);
  }
  // The chosen region is kept between runs, so the next image-list, a new process, talks to the
  // global registry. There the flag takes effect and adds its key. This has to come after the
  // table, whose cases expect a regional registry.
  ASSERT_EQ(Run({"region-set", "global"}).code, 0);
  emulator_->ClearRequests();
  ASSERT_EQ(Run({"image-list", "-q", "--include-orvane"}).code, 0);
  EXPECT_EQ(emulator_->RequestsTo("/images").front().query, "includeORVANE=true&vulnerabilities=true");
}

TEST_F(Registry, ImageListHints) {
  emulator_->Update([](emulator::State& state) {
    state.namespaces = {"team-one"};
    state.images.clear();
  });
  // With no rows each column is as wide as its heading. The header is printed even for an empty
  // list, after the hint.
  const std::string empty_table = "REPOSITORY   TAG   DIGEST   NAMESPACE   CREATED   SIZE   SECURITY STATUS   \n\nOK\n";
  const std::vector<std::string> cli = {"ORVANECLOUD_CLI=orvanecloud"};
  RunResult regional = Run({"image-list"}, cli);
  ASSERT_EQ(regional.code, 0) << regional.out;
  EXPECT_EQ(regional.out,
            "Listing images...\n\nYou have no images in the namespaces for this account, or you are not authorized to "
            "view any namespaces for this account.\nPush an image, ensure that the IAM access policy for this account "
            "grants you Reader or Manager access to at least one namespace.\nTo see Orvane-provided images, target the "
            "global registry using 'orvanecloud sb region-set global' and then run 'orvanecloud sb image-list "
            "--include-orvane'.\n\n" + empty_table);

  // The list is not empty this time, so the hint comes from the flag alone: a regional registry
  // cannot show those images, and the command says so and still prints the table with exit text as
  // usual.
  ServeImageList(R"([{"DigestTags":{"sha256:1":["h/team-one/a:1"]},"Vulnerable":"false"}])");
  RunResult wanted = Run({"image-list", "--include-orvane"}, cli);
  EXPECT_TRUE(wanted.out.starts_with("Listing images...\n\nYou cannot view Orvane-provided images in a regional "
                                     "registry. Try again in the global registry. To switch, run 'orvanecloud sb "
                                     "region-set global'.\n\nREPOSITORY"))
      << wanted.out;

  // From here on the hints are those of the global registry, which names the --include-orvane
  // option directly instead of first telling the user to switch region.
  ASSERT_EQ(Run({"region-set", "global"}).code, 0);
  // An account without namespaces gets an empty list, not an error.
  emulator_->Update([](emulator::State& state) { state.namespaces.clear(); });
  RunResult global = Run({"image-list"}, cli);
  ASSERT_EQ(global.code, 0) << global.out;
  EXPECT_EQ(global.out, "Listing images...\n\nYou have no images in your Orvane Cloud Stowbay. Run 'orvanecloud sb "
                        "image-list --include-orvane' to see Orvane-provided images.\n\n" + empty_table);
}

TEST_F(Registry, ImageListBadAnswers) {
  const std::string internal = "FAILED\nAn internal server error occurred.\n\n";
  // Three groups: names that do not split into a repository and one tag, valid JSON of the wrong
  // shape, and bodies that are not JSON at all, down to an empty one. The user sees the same
  // internal error for each.
  const char* bodies[] = {
      R"([{"DigestTags":{"sha256:1":["h/n/a:1:2"]}}])",  // a name with two colons
      R"([{"DigestTags":{"sha256:1":["h/n/a"]}}])",      // no tag
      R"([{"DigestTags":{"sha256:1":"h/n/a:1"}}])",      // wrong type
      R"([{"Created":"yesterday"}])",
      R"({"images":[]})",
      "[1, 2",
      "<html>oops</html>",
      "",
  };
  for (const char* body : bodies) {
    SCOPED_TRACE(body);
    ServeImageList(body);
    RunResult result = Run({"image-list", "-q"});
    EXPECT_EQ(result.code, 1);
    // The two accepted forms differ only in the number of line feeds at the end.
    EXPECT_TRUE(result.out == internal || result.out == "FAILED\nAn internal server error occurred.\n\n\n")
        << result.out;
  }
  // A JSON null is read as a list without elements, as Go's decoder does for a slice, so it prints
  // nothing instead of the internal error.
  ServeImageList("null");
  EXPECT_EQ(Run({"image-list", "-q"}).out, "");
}

TEST_F(Registry, ImageListOfALargeAccountInEveryForm) {
  constexpr size_t kImages = 100000;
  // The images live in the emulator's state, not in an injected answer, so the three runs below
  // can all read them without seeding again.
  emulator_->SeedImages(kImages);
  auto lines = [](const std::string& text) { return static_cast<size_t>(std::count(text.begin(), text.end(), '\n')); };
  RunResult quiet = Run({"image-list", "-q"});
  // With this many rows the whole output would flood the test log, so a failure shows only its
  // first 500 characters.
  ASSERT_EQ(quiet.code, 0) << quiet.out.substr(0, 500) << quiet.err;
  EXPECT_EQ(lines(quiet.out), kImages);
  RunResult formatted = Run({"image-list", "--format", "{{.Repository}}:{{.Tag}} {{.Size}}"});
  ASSERT_EQ(formatted.code, 0) << formatted.out.substr(0, 500);
  EXPECT_EQ(lines(formatted.out), kImages);
  RunResult table = Run({"image-list"});
  ASSERT_EQ(table.code, 0) << table.out.substr(0, 500);
  // Progress line and its blank line, the header, the rows, a blank line, OK.
  EXPECT_EQ(lines(table.out), kImages + 5);
  EXPECT_TRUE(table.out.ends_with("\n\nOK\n"));
}

// No byte limit: an answer of 300 MB is listed, and memory goes by its
// rows, not its size.
TEST_F(Registry, ImageListReadsAnAnswerOfAnySize) {
  // Each element is a little over 1 MB, nearly all of it in a field the listing does not use. The
  // client must skip that text and still find the one tag in front of it.
  const std::string element = R"({"DigestTags":{"sha256:d":["h/n/a:1"]},"Vulnerable":"false","Padding":")" +
                              std::string(1'000'000, 'x') + R"("})";
  constexpr uint64_t kElements = 300;
  // The length is that of a complete JSON array: 300 elements, 299 commas and 2 brackets, which is
  // 300 times the element size plus 301, the same as the product and the final 1.
  emulator_->InjectFault(Fault::HugeBody("/images", kElements * (element.size() + 1) + 1, element));
  RunResult result = Run({"image-list", "-q"});
  ASSERT_EQ(result.code, 0) << result.out.substr(0, 500);
  std::string want;
  for (uint64_t i = 0; i < kElements; ++i) want += "h/n/a:1\n";
  EXPECT_EQ(result.out, want);
}

// --- image-inspect, image-rm, image-tag ---

TEST_F(Registry, ImageInspectJSONAndTemplate) {
  SeedWebImage();
  RunResult result = Run({"image-inspect", "team/web"});
  ASSERT_EQ(result.code, 0) << result.out;
  EXPECT_TRUE(result.out.starts_with("Inspecting image 'team/web:latest'...\n\n{\n\t\"Id\": \"sha256:")) << result.out;
  EXPECT_NE(result.out.find("\n\t\t\"Env\": [\n\t\t\t\"A=\\u003cb\\u003e\\u0026c\"\n\t\t],\n"), std::string::npos)
      << result.out;
  EXPECT_TRUE(result.out.ends_with("\n}\n\nOK\n"));
  EXPECT_EQ(emulator_->Requests().back().path, "/api/v1/images/team/web:latest/json");
  // The ":" of a registry port counts as a tag: nothing is added.
  Run({"image-inspect", Host() + "/team/web"});
  // Only the path of the request matters here, so the result of the run is not looked at. The name
  // goes out with host and port and without ":latest".
  EXPECT_EQ(emulator_->Requests().back().path, "/api/v1/images/" + Host() + "/team/web/json");

  RunResult formatted = Run({"image-inspect", "--format", "{{.Config.Env}} {{.Config.Labels}}", "team/web:latest"});
  EXPECT_EQ(formatted.code, 0) << formatted.out;
  EXPECT_EQ(formatted.out, "[A=<b>&c] map[k:v]\n");

  RunResult missing = Run({"image-inspect", "--format", "{{.Missing}}", "team/web:latest"});
  EXPECT_EQ(missing.code, 1);
  EXPECT_EQ(missing.out,
            "FAILED\nUnable to format an element with the --format string '{{.Missing}}'. Formatting failed with the "
            "following error: 'template: ImageInspectTemplate:1:2: executing \"ImageInspectTemplate\" at <.Missing>: "
            "can't evaluate field Missing in type inspect.ImageInspection'.\nCorrect the problem, and try the command "
            "again.\n\n\n");
}

TEST_F(Registry, ImageInspectShowsDurationsAndEmptyRecordsAsGo) {
  emulator_->Update([](emulator::State& state) { state.namespaces = {"team"}; });
  const std::string answer =
      R"({"Id": "sha256:d", "Os": "linux", "Config": {"Volumes": {"/data": {}}, "Healthcheck":)"
      R"( {"Test": ["CMD", "curl", "-f", "http://localhost/"], "Interval": 30000000000, "Timeout": 5000000000,)"
      R"( "Retries": 3}}})";
  struct Case {
    std::string format;
    std::string want;
  };
  // Durations arrive as nanoseconds and print as Go prints its duration type: 30000000000 becomes
  // "30s", with %d the plain number, and Seconds gives 30. Looking up a key that is missing, or
  // any key of a map the answer does not contain, gives the empty record "{}" and not an error.
  const Case cases[] = {
      {"{{.Config.Healthcheck.Interval}}", "30s\n"},
      {"{{printf \"%s\" .Config.Healthcheck.Timeout}}", "5s\n"},
      {"{{.Config.Healthcheck}}", "{[CMD curl -f http://localhost/] 30s 5s 3}\n"},
      {"{{printf \"%d %T\" .Config.Healthcheck.Interval .Config.Healthcheck.Interval}}",
       "30000000000 time.Duration\n"},
      {"{{.Config.Healthcheck.Interval.Seconds}} {{lt .Config.Healthcheck.Timeout .Config.Healthcheck.Interval}}",
       "30 true\n"},
      {"{{index .Config.Volumes \"/data\"}} {{index .Config.Volumes \"/none\"}} {{index .Config.ExposedPorts \"80\"}}",
       "{} {} {}\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format);
    // Each run uses up one injected answer, so it is put back for every case. The body is sent
    // just as written, which lets the test give a health check and volumes that the emulator's
    // images are not set up with here.
    emulator_->InjectFault(Fault::NotJSON("/images/team/web:1/json", 200, answer));
    RunResult result = Run({"image-inspect", "--format", c.format, "team/web:1"});
    EXPECT_EQ(result.code, 0) << result.out;
    EXPECT_EQ(result.out, c.want);
  }
  // The inspection document keeps the durations in nanoseconds.
  emulator_->InjectFault(Fault::NotJSON("/images/team/web:1/json", 200, answer));
  RunResult document = Run({"image-inspect", "team/web:1"});
  EXPECT_EQ(document.code, 0) << document.out;
  EXPECT_NE(document.out.find("\n\t\t\t\"Interval\": 30000000000,\n\t\t\t\"Timeout\": 5000000000,\n"),
            std::string::npos)
      << document.out;
}

TEST_F(Registry, ImageInspectGoesOnAfterAFailure) {
  emulator_->Update([](emulator::State& state) {
    state.namespaces = {"team"};
    emulator::Image image;
    image.name = "team/web:1";
    state.images = {image};
  });
  // An invalid name, an image that does not exist and a good one, in that order. Each failure
  // prints its own FAILED block and the command carries on, so "linux" still appears at the end.
  // One failure is enough for exit code 1 and for leaving out the closing OK.
  RunResult result = Run({"image-inspect", "--format", "{{.Os}}", "Not/Valid", "team/gone:1", "team/web:1"});
  EXPECT_EQ(result.code, 1);
  EXPECT_TRUE(result.out.starts_with("FAILED\nThe supplied image name was invalid.\nCorrect the image name, and try "
                                     "again.\nFAILED\n"))
      << result.out;
  EXPECT_TRUE(result.out.ends_with("linux\n\n")) << result.out;
  EXPECT_EQ(result.out.find("OK"), std::string::npos);
}

TEST_F(Registry, ImageRmGoesOnAndExplainsDigestLikeNames) {
  emulator_->Update([](emulator::State& state) {
    state.namespaces = {"team"};
    emulator::Image image;
    image.name = "team/web:1";
    state.images = {image};
  });
  // The first argument has 12 hexadecimal digits, the length of the shortened digest in the list,
  // so the error adds a note that a digest is not accepted. The name stays as typed in the
  // progress line, with no ":latest" added. The second image is still deleted, and its OK is
  // printed although the exit code is 1.
  RunResult result = Run({"image-rm", "abcdef123456", Host() + "/team/web:1"});
  EXPECT_EQ(result.code, 1);
  const std::string start = "Deleting image 'abcdef123456'...\n\nFAILED\n";
  ASSERT_TRUE(result.out.starts_with(start)) << result.out;
  EXPECT_NE(result.out.find("\nThe supplied IMAGE 'abcdef123456' might be a full or truncated digest.\nIMAGE must be "
                            "in the format <REPOSITORY>:<TAG>, for example: "),
            std::string::npos)
      << result.out;
  // The progress line repeats the name as typed, port included, whereas the success line names the
  // image without the port. The request path checked below has the port again.
  EXPECT_TRUE(result.out.ends_with("Deleting image '" + Host() + "/team/web:1'...\n\nSuccessfully deleted image '" +
                                   "127.0.0.1/team/web:1'\n\nOK\n\n"))
      << result.out;
  EXPECT_TRUE(emulator_->Snapshot().images.empty());
  EXPECT_EQ(Sent("DELETE", "/images/" + Host() + "/team/web:1"), 1u);
}

// --- image-prune ---

class Prune : public Registry {
 protected:
  // team/web has two old tags, a new one and "latest" on the new one's
  // digest; ops/job an old tag and a new one.
  void SetUp() override {
    // GoogleTest calls only the most derived SetUp. Without this call the emulator check and the
    // login would be skipped and the commands would stop at the login error.
    Registry::SetUp();
    emulator_->Update([](emulator::State& state) {
      state.namespaces = {"team", "ops"};
      // Builds an image from what pruning looks at. The digest is one digit repeated 64 times, so
      // images given the same digit share a digest, as v3 and latest do.
      auto image = [](std::string name, char digest, std::chrono::hours age, int64_t size) {
        emulator::Image image;
        image.name = std::move(name);
        image.digest = "sha256:" + std::string(64, digest);
        image.created = Ago(age);
        image.size = size;
        return image;
      };
      state.images = {
          image("team/web:v1", '1', std::chrono::hours(24 * 40), 1'000'000),
          image("team/web:v2", '2', std::chrono::hours(24 * 35), 2'000'000),
          image("team/web:v3", '3', std::chrono::hours(24), 3'000'000),
          image("team/web:latest", '3', std::chrono::hours(24), 3'000'000),
          image("ops/job:old", '4', std::chrono::hours(24 * 60), 5'000),
          image("ops/job:new", '5', std::chrono::hours(48), 6'000),
      };
    });
  }
  // Sorted, so that expected lists do not depend on the order in which the emulator keeps its
  // images.
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (const emulator::Image& image : emulator_->Snapshot().images) names.push_back(image.name);
    std::sort(names.begin(), names.end());
    return names;
  }
  // The registry host as the image list names it.
  std::string ListedHost() const { return Host().substr(0, Host().find(':')); }
  // Counts DELETE requests to any path, so a dry run that deleted something under an unexpected
  // name would be noticed too.
  size_t Deletions() const {
    size_t count = 0;
    for (const auto& request : emulator_->Requests()) count += request.method == "DELETE";
    return count;
  }
};

TEST_F(Prune, DryRunListsAndDeletesNothing) {
  // Three images are past 30 days: ops/job:old at 60, v1 at 40 and v2 at 35. Tags v3, latest and
  // new are younger and stay, whatever the number to keep. The sum is 5000 + 1000000 + 2000000 =
  // 3005000 bytes, shown as 3.0 MB.
  RunResult result = Run({"image-prune", "--keep", "1", "--older-than", "30d"});
  ASSERT_EQ(result.code, 0) << result.out << result.err;
  const std::string h = ListedHost();
  EXPECT_EQ(result.out,
            "Finding images to prune...\n\n"
            "REPOSITORY           TAG   DIGEST         CREATED        SIZE   \n" +
                h + "/ops/job    old   444444444444   2 months ago   5.0 kB   \n" +
                h + "/team/web   v1    111111111111   1 month ago    1.0 MB   \n" +
                h + "/team/web   v2    222222222222   1 month ago    2.0 MB   \n"
                "\nImages to delete: 3, freeing 3.0 MB. Nothing was deleted: run the command again with --force to "
                "delete them.\n\nOK\n")
      << result.out;
  EXPECT_EQ(Deletions(), 0u);
  EXPECT_EQ(Names().size(), 6u);

  // The default keeps five tags of each repository; one namespace only.
  result = Run({"image-prune"});
  EXPECT_EQ(result.out, "Finding images to prune...\n\nNo images to delete.\n\nOK\n");
  // Keeping 0 with no age limit selects both ops images, even the two-day-old one: 5000 + 6000
  // bytes make 11 kB. The namespace option must keep the team images out, and it is still a dry
  // run without --force.
  result = Run({"image-prune", "--keep", "0", "--namespace", "ops"});
  EXPECT_NE(result.out.find("Images to delete: 2, freeing 11 kB."), std::string::npos) << result.out;
  EXPECT_EQ(result.out.find("/team/"), std::string::npos) << result.out;
  EXPECT_EQ(Deletions(), 0u);
}

TEST_F(Prune, ForceDeletesAndGoesOnPastAFailure) {
  // Only the deletion of v1 fails, and only once, so the later run can remove it. It sits between
  // two deletions that work, which shows that the command continues after an error.
  emulator_->InjectFault(Fault::Error("/images/" + ListedHost() + "/team/web:v1", 500, "SBI0999E", "The store is busy."));
  RunResult result = Run({"image-prune", "--keep", "1", "--older-than", "30d", "--force"});
  EXPECT_EQ(result.code, 1) << result.out << result.err;
  const std::string h = ListedHost();
  // The service's error, with its incident ID, on the line of its image.
  EXPECT_TRUE(result.out.starts_with("Finding images to prune...\n\n"
                                     "Deleted image '" + h + "/ops/job:old'\n"
                                     "Could not delete image '" + h + "/team/web:v1': The store is busy.  Incident ID:"))
      << result.out;
  // The totals count what was really deleted: 5000 + 2000000 bytes give 2.0 MB, without the 1 MB
  // of v1. Any failure makes the exit code 1 even though the other images are gone.
  EXPECT_TRUE(result.out.ends_with("\nDeleted image '" + h + "/team/web:v2'\n"
                                   "\nImages deleted: 2 of 3, freeing 2.0 MB.\n"
                                   "FAILED\n1 of 3 images could not be deleted.\n\n\n"))
      << result.out;
  EXPECT_EQ(Names(), (std::vector<std::string>{"ops/job:new", "team/web:latest", "team/web:v1", "team/web:v3"}));

  // The one left goes on the next run (-f is --force).
  result = Run({"image-prune", "--keep", "1", "--older-than", "30d", "-f"});
  EXPECT_EQ(result.code, 0) << result.out;
  EXPECT_TRUE(result.out.ends_with("Deleted image '" + h + "/team/web:v1'\n\nImages deleted: 1 of 1, freeing 1.0 MB.\n\nOK\n"))
      << result.out;
  EXPECT_EQ(Names(), (std::vector<std::string>{"ops/job:new", "team/web:latest", "team/web:v3"}));
}

TEST_F(Prune, RefusesBadValues) {
  // The values fail for a negative count, a fraction, an age without a unit and a negative age.
  // The last row has an empty message, which any output starts with, so for a surplus argument
  // only the usage text is checked.
  for (const auto& [args, message] : std::vector<std::pair<std::vector<std::string>, std::string>>{
           {{"image-prune", "--keep", "-1"}, "The number of tags to keep '-1' is not valid."},
           {{"image-prune", "--keep", "2.5"}, "The number of tags to keep '2.5' is not valid."},
           {{"image-prune", "--older-than", "30"}, "The age '30' is not valid."},
           {{"image-prune", "--older-than", "-1d"}, "The age '-1d' is not valid."},
           {{"image-prune", "extra"}, ""},
       }) {
    SCOPED_TRACE(args.back());
    RunResult result = Run(args);
    EXPECT_EQ(result.code, 1);
    EXPECT_TRUE(result.out.starts_with(message)) << result.out;
    EXPECT_NE(result.out.find("Incorrect Usage"), std::string::npos) << result.out;
  }
  // Covers all the cases above: arguments are checked before the image list is fetched.
  EXPECT_TRUE(emulator_->RequestsTo("/images").empty());
}

TEST_F(Registry, ImageTagChecksBothNames) {
  emulator_->Update([](emulator::State& state) {
    state.namespaces = {"team"};
    emulator::Image image;
    image.name = "team/web:1";
    state.images = {image};
  });
  struct Case {
    std::string from;
    std::string to;
    std::string out;
  };
  // The source name is bad in the first case and the target in the other two. The last text is
  // only the beginning of the output, which is why the loop compares with starts_with.
  const Case cases[] = {
      // An empty tag already fails the reference grammar.
      {"team/web:", "team/web:2",
       "FAILED\nThe supplied image name 'team/web:' is invalid.\nCorrect the image name, and try again.\n\n"},
      {"team/web:1", "team/Web:2", "FAILED\nThe supplied image name 'team/Web:2' is invalid.\nCorrect the image name, "
                                   "and try again.\n\n"},
      {"team/web:1", "team/web", "FAILED\nThe supplied image name 'team/web' does not have a tag."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.from + " " + c.to);
    RunResult result = Run({"image-tag", c.from, c.to});
    EXPECT_EQ(result.code, 1);
    EXPECT_TRUE(result.out.starts_with(c.out)) << result.out;
  }
  // Both names are checked before the request, so none of the three cases may reach the service.
  EXPECT_TRUE(emulator_->RequestsTo("/images/tags").empty());

  // The port's ":" counts as a tag separator for the check.
  const std::string to = Host() + "/team/web";
  RunResult tagged = Run({"image-tag", "team/web:1", to});
  // Fixes the first line of the output but leaves the service's verdict open: on failure the
  // expected text takes over the actual output from "FAILED" on. What matters in this case is that
  // the name passes the client's check and is sent unchanged.
  EXPECT_EQ(tagged.out, "Creating new tag '" + to + "' that refers to 'team/web:1'\n\n" +
                            (tagged.code == 0 ? "OK\n" : tagged.out.substr(tagged.out.find("FAILED"))));
  auto requests = emulator_->RequestsTo("/images/tags");
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests.front().method, "POST");
  EXPECT_EQ(requests.front().Param("fromimage"), "team/web:1");
  EXPECT_EQ(requests.front().Param("toimage"), to);

  RunResult good = Run({"image-tag", "team/web:1", "team/web:2"});
  EXPECT_EQ(good.code, 0) << good.out;
  EXPECT_EQ(good.out, "Creating new tag 'team/web:2' that refers to 'team/web:1'\n\nOK\n");
  EXPECT_EQ(Run({"image-tag", "team/web:1"}).code, 1);
}

TEST_F(Registry, CommandsNeedALogin) {
  // Deletes the configuration directory, and with it the login made in SetUp, so each command
  // starts as a logged-out user would.
  std::filesystem::remove_all(ConfigHome());
  // The names are well formed, so the missing login is the first thing to fail. The output must
  // begin with that error, which also means that namespace-rm does not ask its question first.
  const std::vector<std::vector<std::string>> commands = {
      {"namespace-list"}, {"namespace-add", "new-space"}, {"namespace-rm", "new-space"}, {"image-list"},
      {"image-inspect", "a/b:1"}, {"image-rm", "a/b:1"}, {"image-tag", "a/b:1", "a/b:2"}};
  for (const auto& args : commands) {
    SCOPED_TRACE(args.front());
    RunResult result = Run(args);
    EXPECT_EQ(result.code, 1);
    EXPECT_TRUE(result.out.starts_with("FAILED\nYou are not logged in to Orvane Cloud.")) << result.out;
  }
  EXPECT_TRUE(emulator_->Requests().empty() || emulator_->RequestsTo("/images").empty());
}

}  // namespace
}  // namespace stowbay::e2e
