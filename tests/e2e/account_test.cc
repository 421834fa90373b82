// The token, quota, plan and authorization commands of the built executable
// against the emulator.

#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/e2e/e2e_fixture.h"

namespace stowbay::e2e {
namespace {

using emulator::Fault;

// Expected by the table form of token-list only: it comes before the first row and also before a
// FAILED report. With --format the output starts directly with the first token or with FAILED. The
// account name has to match the account of the session that the fixture logs in with.
const std::string kHeading = "Getting registry tokens for account 'Stowbay Demo Account'...\n\n";
// The prompt ends in "> " without a newline, so whatever the program echoes of the answer
// continues on the same line. Tests build their expectation as question, then echo, then the rest
// of the output.
const std::string kRemoveQuestion =
    "\nSome tokens are used by Orvane Cloud Kubernetes Service. If you delete a token that is used by a Kubernetes "
    "cluster, your cluster will not work correctly.\nAre you sure you want to continue? [y/N]> ";
// Printed before the outcome of the request is known, so a failing quota command shows it as well,
// followed by FAILED instead of the table.
const std::string kQuotaHeading =
    "Getting quotas and usage for the current month, for account 'Stowbay Demo Account'...\n\n";
const std::string kIAMQuestion =
    "\nAre you sure you want to enable IAM policies? This action cannot be undone. [y/N]> ";

// Whole seconds since the epoch, the unit in which the seeded token expiries are written.
std::int64_t Now() { return static_cast<std::int64_t>(std::time(nullptr)); }

// Builds the whole prompt of plan-upgrade for one plan. The plan has to be given in the spelling
// the program shows, "Standard" for an argument "standard", and the link is either the default
// terms page or the one named in installation.json.
std::string UpgradeQuestion(const std::string& plan, const std::string& link) {
  return "\nYou agree to the terms and conditions of the '" + plan + "' pricing plan when you upgrade: " + link +
         "\nYou cannot undo this operation.\nDo you want to continue to upgrade your pricing plan? [y/N]> ";
}

// Every test starts logged in, with an emulator to inspect. A test usually puts the emulator in a
// known state, runs the executable, then compares the exact output, the requests the emulator
// recorded and the state that is left.
class Account : public EmulatorTest {
 protected:
  // A fatal assertion in SetUp keeps the test body from running, which is why the tests use
  // emulator_ without checking it again.
  void SetUp() override {
    ASSERT_TRUE(emulator_);
    Login(Session());
  }

  // Run as the host CLI "orvanecloud" runs the plugin.
  RunResult Run(const std::vector<std::string>& args, std::vector<std::string> environment = {},
                const std::string& input = "") {
    // The list is taken by value, so putting this entry in front leaves the caller's list as it
    // was. The entries of the test keep their order after it.
    environment.insert(environment.begin(), "ORVANECLOUD_CLI=orvanecloud");
    // The qualified name is needed: this Run hides the one of the base class, and an unqualified
    // call with these three arguments would call itself without end.
    return EmulatorTest::Run(args, environment, input);
  }

  // Three tokens: a read-only one with a description that never expires, a
  // read-write one expiring in 36 hours, and one that expired 90 seconds ago.
  void SeedTokens() {
    // One reading of the clock serves both expiries. The distances lie well inside their units, so
    // the seconds that pass before the program runs don't change the text: 36 hours still reads "1
    // day from now" a little later, and 90 seconds stays "1 minute ago" until 120 are reached.
    const std::int64_t now = Now();
    // Assigns the whole list instead of appending, so calling this again brings back tokens that
    // an earlier run removed. TokenRmAsksFirst depends on that. An expiry of 0 stands for a token
    // that never expires.
    emulator_->Update([now](emulator::State& state) {
      state.registry_tokens = {
          {"tok-1", "build & deploy", true, 0, false},
          {"tok-2", "", false, now + 36 * 3600, false},
          {"tok-3", "old", true, now - 90, false},
      };
    });
  }

  // Reads the identifiers from the emulator's state and not from program output, in stored order.
  // Tests compare the result with ordered lists, so the order counts.
  std::vector<std::string> TokenIDs() const {
    std::vector<std::string> ids;
    for (const emulator::RegistryToken& token : emulator_->Snapshot().registry_tokens) ids.push_back(token.id);
    return ids;
  }

  // Figures are in megabytes: a limit of 5120 is shown as "5.0 GB" and 512 as "512 MB". Both
  // limits come first, then both usages, traffic before storage each time. All four have the same
  // type, so swapped arguments still compile and only show up as a wrong table.
  void SetQuota(std::uint64_t traffic_limit, std::uint64_t store_limit, std::uint64_t traffic_usage,
                std::uint64_t store_usage, bool has_usage = true) {
    emulator_->Update([=](emulator::State& state) {
      state.quota = {traffic_limit, store_limit, traffic_usage, store_usage, has_usage};
    });
  }
};

// Usage errors, missing logins and service errors end the same way for
// every command: exit code 1, FAILED first.
TEST_F(Account, CommandsRefuseWrongArgumentsBeforeAnyRequest) {
  // The bounds on both sides are covered: token-get takes exactly one identifier, token-rm at
  // least one, and plan-upgrade at most one name. quota-set takes no plain words but does need a
  // flag, so it is refused when bare and also when a word precedes a valid --storage.
  const std::vector<std::vector<std::string>> cases = {
      {"token-list", "extra"},
      {"token-add", "extra"},
      {"token-get"},
      {"token-get", "a", "b"},
      {"token-rm"},
      {"quota", "extra"},
      {"quota-set"},
      {"quota-set", "extra", "--storage", "5"},
      {"plan", "extra"},
      {"plan-upgrade", "a", "b"},
      {"iam-policies-enable", "extra"},
  };
  for (const std::vector<std::string>& args : cases) {
    SCOPED_TRACE(args.front() + " with " + std::to_string(args.size() - 1) + " words");
    RunResult result = Run(args);
    EXPECT_EQ(result.code, 1);
    // Calling rfind with position 0 can only match at the very start, so a result of 0 means
    // "begins with". The same idiom is used throughout these tests where the rest of the output is
    // not compared.
    EXPECT_EQ(result.out.rfind("FAILED\nIncorrect Usage\n\nNAME:\n", 0), 0u) << result.out;
    EXPECT_TRUE(result.out.ends_with("\n\n")) << result.out;
  }
  for (const char* path : {"/tokens", "/quotas", "/plans", "/auth"}) EXPECT_TRUE(emulator_->RequestsTo(path).empty());
}

TEST_F(Account, CommandsNeedALogin) {
  testing::HostSession session = Session();
  session.iam_token.clear();
  session.iam_refresh_token.clear();
  // Replaces the session that SetUp stored. Both tokens are emptied, so neither an access token
  // nor a refresh token is left for the program to use.
  Login(session);
  const std::vector<std::vector<std::string>> cases = {
      {"token-list"},
      {"token-add"},
      {"token-get", "tok-1"},
      {"token-rm", "--force", "tok-1"},
      {"quota"},
      {"quota-set", "--storage", "5"},
      {"plan"},
      {"plan-upgrade", "Premium"},
      {"iam-policies-enable"},
  };
  for (const std::vector<std::string>& args : cases) {
    SCOPED_TRACE(args.front());
    // The answer "y" is there for commands that ask. The exact output below contains no question,
    // so iam-policies-enable has to check the login before it prompts, even though a confirmation
    // is waiting on its input.
    RunResult result = Run(args, {}, "y\n");
    EXPECT_EQ(result.code, 1);
    EXPECT_EQ(
        result.out,
        "FAILED\nYou are not logged in to Orvane Cloud.\nLog in by running the 'orvanecloud login' command.\n\n\n");
  }
  for (const char* path : {"/tokens", "/quotas", "/plans", "/auth"}) EXPECT_TRUE(emulator_->RequestsTo(path).empty());
}

TEST_F(Account, TokenListShowsATable) {
  SeedTokens();
  RunResult result = Run({"token-list"});
  ASSERT_EQ(result.code, 0) << result.out << result.err;
  // Each column is as wide as its widest cell plus three spaces, while the last one is not padded
  // and only gets the three spaces. The empty description of tok-2 therefore leaves six spaces
  // after "1 day from now": three that end the expiry column and three after the empty cell. An
  // expiry of 0 is shown as the bare number.
  EXPECT_EQ(result.out, kHeading +
                            "TOKEN ID   READONLY   EXPIRY           DESCRIPTION   \n"
                            "tok-1      true       0                build & deploy   \n"
                            "tok-2      false      1 day from now      \n"
                            "tok-3      true       1 minute ago     old   \n"
                            "\nOK\n");
  auto requests = emulator_->RequestsTo("/tokens");
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests.front().method, "GET");
  EXPECT_EQ(requests.front().path, "/api/v1/tokens");
  EXPECT_EQ(requests.front().query, "");

  // With no tokens the heading row is still printed, and its columns shrink to the width of their
  // titles because no cell is wider.
  emulator_->Update([](emulator::State& state) { state.registry_tokens.clear(); });
  EXPECT_EQ(Run({"token-list"}).out, kHeading + "TOKEN ID   READONLY   EXPIRY   DESCRIPTION   \n\nOK\n");
}

TEST_F(Account, TokenListFormatWritesOneLinePerToken) {
  SeedTokens();
  struct Case {
    std::string format;
    std::string want;
  };
  // The program ends the output of each token with a newline, but adds none where the template
  // already ends in one: the format with its own line break gives "tok-1\ntok-2\n" without blank
  // lines. The conditional format gives nothing for tok-2, the only read-write token, and so no
  // line for it.
  const Case cases[] = {
      {"{{.ID}} {{.ReadOnly}}", "tok-1 true\ntok-2 false\ntok-3 true\n"},
      // Escaped for HTML text; a token with an empty output prints no line.
      {"{{.Description}}", "build &amp; deploy\nold\n"},
      {"{{.ID}}\n", "tok-1\ntok-2\ntok-3\n"},
      {"{{if .ReadOnly}}{{.ID}}{{end}}", "tok-1\ntok-3\n"},
      {"{{.Expiry | printf \"%d\"}}x", "0x\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format);
    RunResult result = Run({"token-list", "--format", c.format});
    ASSERT_EQ(result.code, 0) << result.out << result.err;
    // Two of the expiries depend on the clock, so only the line of the token that never expires
    // can be compared literally. Counting three newlines shows that the other two tokens were
    // written as well.
    if (c.format.starts_with("{{.Expiry")) {
      EXPECT_EQ(result.out.rfind(c.want, 0), 0u) << result.out;
      EXPECT_EQ(std::count(result.out.begin(), result.out.end(), '\n'), 3) << result.out;
    } else {
      EXPECT_EQ(result.out, c.want);
    }
  }
}

TEST_F(Account, TokenListFormatJsonWritesJsonLines) {
  SeedTokens();
  RunResult result = Run({"token-list", "--format", "json"});
  ASSERT_EQ(result.code, 0) << result.out << result.err;
  std::vector<nlohmann::json> lines;
  size_t start = 0;
  // Cuts the output at each newline and parses every piece on its own. A piece that is not valid
  // JSON makes parse throw, which fails the test. When the loop ends, start is just past the last
  // newline, so it equals the output size only if nothing follows that newline.
  for (size_t end; (end = result.out.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.push_back(nlohmann::json::parse(result.out.substr(start, end - start)));
  }
  EXPECT_EQ(start, result.out.size()) << "only whole lines: " << result.out;
  ASSERT_EQ(lines.size(), 3u) << result.out;
  // The record's fields in their order, and no HTML escaping of the text.
  EXPECT_EQ(result.out.substr(0, result.out.find('\n')),
            R"({"ID":"tok-1","Expiry":0,"ReadOnly":true,"Description":"build & deploy"})");
  // The same records are read again through a template and have to agree with the JSON. This works
  // for Expiry because both forms write the raw number, unlike the table with its relative times,
  // and the seeded tokens do not change between the two runs.
  RunResult table = Run({"token-list", "--format", "{{.ID}} {{.Expiry}} {{.ReadOnly}}"});
  std::string from_json;
  for (const nlohmann::json& line : lines) {
    from_json += line["ID"].get<std::string>() + " " + std::to_string(line["Expiry"].get<std::int64_t>()) + " " +
                 (line["ReadOnly"].get<bool>() ? "true" : "false") + "\n";
  }
  EXPECT_EQ(from_json, table.out);
}

TEST_F(Account, TokenListFormatErrors) {
  SeedTokens();
  RunResult unparsable = Run({"token-list", "--format", "{{.ID"});
  EXPECT_EQ(unparsable.code, 1);
  EXPECT_EQ(unparsable.out,
            "FAILED\nUnable to parse '{{.ID' as a valid --format string. Parsing failed with the following error: "
            "'template: TokenListTemplate:1: unclosed action'.\nCorrect the problem, and try the command again.\n\n\n");

  // The first token is written before the second one fails.
  RunResult failing = Run({"token-list", "--format", "{{if .ReadOnly}}{{.ID}}{{else}}{{.Nope}}{{end}}"});
  EXPECT_EQ(failing.code, 1);
  EXPECT_EQ(failing.out,
            "tok-1\nFAILED\nUnable to format an element with the --format string "
            "'{{if .ReadOnly}}{{.ID}}{{else}}{{.Nope}}{{end}}'. Formatting failed with the following error: "
            "'template: TokenListTemplate:1:33: executing \"TokenListTemplate\" at <.Nope>: can't evaluate field Nope "
            "in type types.TokenListType'.\nCorrect the problem, and try the command again.\n\n\n");
}

TEST_F(Account, TokenListReportsServiceErrors) {
  emulator_->InjectFault(Fault::Error("/tokens", 500, "EMU0500E", "The token store is down.", "req-1"));
  RunResult result = Run({"token-list"});
  EXPECT_EQ(result.code, 1);
  // In the table form the heading is already out when the request fails, so FAILED follows it. The
  // second run uses --format, prints no heading, and starts with FAILED. A fault is injected for
  // each of the two runs.
  EXPECT_EQ(result.out.rfind(kHeading + "FAILED\n", 0), 0u) << result.out;
  EXPECT_NE(result.out.find("The token store is down."), std::string::npos) << result.out;
  EXPECT_TRUE(result.out.ends_with("\n\n")) << result.out;
  // This covers more than the closing "OK": the column title "TOKEN ID" contains the same two
  // letters, so a table header printed before the failure would be caught too.
  EXPECT_EQ(result.out.find("OK"), std::string::npos);

  emulator_->InjectFault(Fault::Error("/tokens", 500, "EMU0500E", "The token store is down.", "req-1"));
  RunResult formatted = Run({"token-list", "--format", "{{.ID}}"});
  EXPECT_EQ(formatted.code, 1);
  EXPECT_EQ(formatted.out.rfind("FAILED\n", 0), 0u) << formatted.out;
}

TEST_F(Account, TokenAddShowsTheTokenAndItsIdentifier) {
  RunResult result = Run({"token-add"});
  ASSERT_EQ(result.code, 0) << result.out << result.err;
  std::vector<std::string> ids = TokenIDs();
  ASSERT_EQ(ids.size(), 1u);
  // The token text is not known in advance. It is fetched by the identifier found in the
  // emulator's state, and then used to check both cells of the token-add output: the identifier
  // the program derived and the token itself.
  RunResult fetched = Run({"token-get", ids.front(), "--quiet"});
  ASSERT_EQ(fetched.code, 0) << fetched.out;
  // Drops the newline that ends the quiet output. The two dots checked next separate the three
  // sections of a JWT.
  const std::string token = fetched.out.substr(0, fetched.out.size() - 1);
  EXPECT_EQ(std::count(token.begin(), token.end(), '.'), 2) << token;
  // The table has two columns with empty titles, so its heading row is only padding: 16 characters
  // for "Token identifier", 3 spaces, an empty title and 3 more spaces make the 22 blanks of the
  // second line.
  EXPECT_EQ(result.out,
            "Requesting a registry token...\n"
            "                      \n"
            "Token identifier   " +
                ids.front() +
                "   \n"
                "Token              " +
                token +
                "   \n"
                "\nOK\n");

  auto requests = emulator_->RequestsTo("/tokens");
  // The token-get above asked for the path of the single token, which RequestsTo does not count
  // under "/tokens". Only the POST is left.
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests.front().method, "POST");
  EXPECT_EQ(requests.front().path, "/api/v1/tokens");
  // Without flags no parameters are sent, and the token that results is read-only. A writable
  // token has to be asked for.
  EXPECT_EQ(requests.front().query, "");
  EXPECT_TRUE(emulator_->Snapshot().registry_tokens.front().read_only);
}

TEST_F(Account, TokenAddSendsItsFlags) {
  RunResult result = Run({"token-add", "--non-expiring", "--readwrite", "--description", "ci & cd", "--quiet"});
  ASSERT_EQ(result.code, 0) << result.out << result.err;
  // Quiet: the token alone.
  EXPECT_EQ(std::count(result.out.begin(), result.out.end(), '\n'), 1) << result.out;
  EXPECT_EQ(std::count(result.out.begin(), result.out.end(), '.'), 2) << result.out;
  auto requests = emulator_->RequestsTo("/tokens");
  ASSERT_EQ(requests.size(), 1u);
  // The flags travel under other names: --non-expiring as "permanent", --readwrite as "write" and
  // --description as "secondaryOwner". The ampersand in the description tests the escaping, since
  // an unescaped one would end the parameter after "ci ".
  EXPECT_EQ(requests.front().Param("permanent"), "true");
  EXPECT_EQ(requests.front().Param("write"), "true");
  EXPECT_EQ(requests.front().Param("secondaryOwner"), "ci & cd");
  // Copied out of the snapshot because the token is still used in the statements that follow. Its
  // identifier then serves to show that token-get returns the very text token-add printed.
  const emulator::RegistryToken token = emulator_->Snapshot().registry_tokens.front();
  EXPECT_FALSE(token.read_only);
  EXPECT_EQ(token.expiry, 0);
  EXPECT_EQ(token.description, "ci & cd");
  EXPECT_EQ(Run({"token-get", token.id, "--quiet"}).out, result.out);
}

TEST_F(Account, TokenAddChecksTheDescriptionLength) {
  // 201 is the shortest length that is refused before anything is sent. This message stands alone,
  // without the FAILED line that other errors start with, though the exit code is 1 all the same.
  RunResult too_long = Run({"token-add", "--description", std::string(201, 'd')});
  EXPECT_EQ(too_long.code, 1);
  EXPECT_EQ(too_long.out,
            "The token description is too long. Token descriptions must be less than 200 characters long.\n"
            "Try again with a shorter token description.\n\n");
  EXPECT_TRUE(emulator_->RequestsTo("/tokens").empty());

  // 200 bytes pass the local check and are sent. (The emulator itself refuses
  // descriptions from 200 bytes on, so the outcome is not checked here.)
  (void)Run({"token-add", "--description", std::string(200, 'd')});
  auto requests = emulator_->RequestsTo("/tokens");
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests.front().Param("secondaryOwner"), std::string(200, 'd'));
}

TEST_F(Account, TokenAddWithAnUnreadableTokenFails) {
  // The service reports success, but its token has no dots and so only one section instead of
  // three. The identifier shown by token-add is derived from the token string itself, so the
  // command fails after a request that went well. The tracing switched on below puts the cause on
  // stderr, while stdout has only the general message.
  Fault fault = Fault::Answer("POST", "/tokens", 200, R"({"token":"not-a-jwt"})");
  emulator_->InjectFault(fault);
  RunResult result = Run({"token-add"}, {"ORVANECLOUD_TRACE=true"});
  EXPECT_EQ(result.code, 1);
  EXPECT_TRUE(result.out.ends_with("FAILED\nAn internal server error occurred. Try again later.\n\n\n")) << result.out;
  EXPECT_NE(result.err.find("Error deriving the token ID from the full token string. JWT did not have 3 sections"),
            std::string::npos)
      << result.err;

  // Quiet needs no identifier.
  fault.body = R"({"token":"not-a-jwt"})";
  // The changed copy is injected anew for the second run. With -q the token is printed as
  // received, so a string that is no JWT is no obstacle and the exit code is 0.
  emulator_->InjectFault(fault);
  RunResult quiet = Run({"token-add", "-q"});
  EXPECT_EQ(quiet.code, 0) << quiet.out;
  EXPECT_EQ(quiet.out, "not-a-jwt\n");
}

TEST_F(Account, TokenGetShowsOneToken) {
  SeedTokens();
  // This first run only supplies the token text for the table expected below. It also accounts for
  // one of the two requests counted afterwards.
  RunResult quiet = Run({"token-get", "tok-2", "--quiet"});
  ASSERT_EQ(quiet.code, 0) << quiet.out;
  const std::string token = quiet.out.substr(0, quiet.out.size() - 1);
  RunResult result = Run({"token-get", "tok-2"});
  ASSERT_EQ(result.code, 0) << result.out << result.err;
  EXPECT_EQ(result.out,
            "Retrieving registry token with unique identifier 'tok-2'...\n"
            "                      \n"
            "Token identifier   tok-2   \n"
            "Token              " +
                token +
                "   \n"
                "\nOK\n");
  auto requests = emulator_->RequestsTo("/tokens/tok-2");
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests.back().method, "GET");
  EXPECT_EQ(requests.back().path, "/api/v1/tokens/tok-2");

  RunResult missing = Run({"token-get", "tok-9"});
  EXPECT_EQ(missing.code, 1);
  // The line announcing the token is printed before the answer arrives, so it precedes FAILED even
  // for an identifier the service does not know.
  EXPECT_EQ(missing.out.rfind("Retrieving registry token with unique identifier 'tok-9'...\nFAILED\n", 0), 0u)
      << missing.out;
  EXPECT_NE(missing.out.find("The token was not found."), std::string::npos) << missing.out;
}

TEST_F(Account, TokenRmAsksFirst) {
  struct Case {
    std::string input;
    std::string echo;  // what a transcript shows of the answer
    bool removed;
  };
  // An empty line takes the default shown as [y/N] and counts as no. Declining is not an error:
  // all four cases end with exit code 0, and only the text and the state of the emulator tell them
  // apart.
  const Case cases[] = {
      {"y\n", "y\n", true},
      {"YES\n", "YES\n", true},
      {"n\n", "n\n", false},
      {"\n", "\n", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.echo);
    // Each confirmed case removes tok-1, so the tokens are set up again for every turn. The
    // recorded requests are cleared too, otherwise the DELETE of one case would still be counted
    // in the next.
    SeedTokens();
    emulator_->ClearRequests();
    RunResult result = Run({"token-rm", "tok-1"}, {}, c.input);
    ASSERT_EQ(result.code, 0) << result.out << result.err;
    if (c.removed) {
      EXPECT_EQ(result.out, kRemoveQuestion + c.echo +
                                "Removing registry token 'tok-1'...\n\nSuccessfully removed registry token.\n\nOK\n");
      auto requests = emulator_->RequestsTo("/tokens/tok-1");
      ASSERT_EQ(requests.size(), 1u);
      EXPECT_EQ(requests.front().method, "DELETE");
      EXPECT_EQ(requests.front().path, "/api/v1/tokens/tok-1");
      EXPECT_EQ(TokenIDs(), (std::vector<std::string>{"tok-2", "tok-3"}));
    } else {
      EXPECT_EQ(result.out, kRemoveQuestion + c.echo + "Operation canceled.\n");
      EXPECT_TRUE(emulator_->RequestsTo("/tokens/tok-1").empty());
      EXPECT_EQ(TokenIDs().size(), 3u);
    }
  }

  // Input that ends without a line is not the same as an empty line: there is no answer to take as
  // no, so the command fails with code 1 and no newline is echoed after the question. The three
  // tokens left by the last declined case are still there.
  RunResult closed = Run({"token-rm", "tok-1"}, {}, "");
  EXPECT_EQ(closed.code, 1);
  EXPECT_EQ(closed.out, kRemoveQuestion + "Could not read from input: EOF\n");
  EXPECT_EQ(TokenIDs().size(), 3u);
}

TEST_F(Account, TokenRmGoesOnAfterAFailure) {
  SeedTokens();
  RunResult result = Run({"token-rm", "--force", "tok-9", "tok-2"});
  EXPECT_EQ(result.code, 1);
  const size_t first = result.out.find("Removing registry token 'tok-9'...\n\nFAILED\n");
  const size_t error = result.out.find("The token was not found.");
  const size_t second =
      result.out.find("Removing registry token 'tok-2'...\n\nSuccessfully removed registry token.\n\n");
  ASSERT_EQ(first, 0u) << result.out;
  // The three positions prove the order: the failing token first, its error next, then the success
  // of the second token. A missing error text gives npos, the largest value, and fails the next
  // comparison. A missing second text would pass that comparison, so it needs the separate check
  // against npos.
  EXPECT_LT(first, error);
  EXPECT_LT(error, second);
  EXPECT_NE(second, std::string::npos) << result.out;
  // One failure among several tokens makes the whole command fail: the exit code is 1 and the
  // closing OK is left out, although tok-2 was removed after the error.
  EXPECT_TRUE(result.out.ends_with("Successfully removed registry token.\n\n\n")) << result.out;
  EXPECT_EQ(TokenIDs(), (std::vector<std::string>{"tok-1", "tok-3"}));

  RunResult forced = Run({"token-rm", "-f", "tok-1", "tok-3"}, {"ORVANECLOUD_TRACE=true"});
  EXPECT_EQ(forced.code, 0) << forced.out;
  EXPECT_TRUE(forced.out.ends_with("Successfully removed registry token.\n\nOK\n")) << forced.out;
  EXPECT_EQ(forced.out.find("Are you sure"), std::string::npos);
  EXPECT_NE(forced.err.find("Force flag sepcified, bypassing confirmation prompt."), std::string::npos);
  EXPECT_TRUE(TokenIDs().empty());
}

TEST_F(Account, QuotaShowsLimitsAndUsage) {
  struct Case {
    std::string name;
    std::uint64_t traffic_limit, store_limit, traffic_usage, store_usage;
    bool has_usage;
    std::string table;
  };
  // Usage equal to the limit is not yet over it, so the third case shows no advice below the
  // table. In the last case the usage is 2^64 - 2 megabytes. Four steps of 1024 lead from MB to
  // EB, and 2^64 / 2^40 is 16777216. Converted to bytes first, that figure would not fit into 64
  // bits. Missing usage is shown as "0 B".
  const Case cases[] = {
      {"free plan", 5120, 512, 0, 0, true,
       "QUOTA          LIMIT    USED   \n"
       "Pull traffic   5.0 GB   0 B   \n"
       "Storage        512 MB   0 B   \n"},
      {"unlimited and no usage", emulator::kUnlimited, emulator::kUnlimited, 0, 0, false,
       "QUOTA          LIMIT       USED   \n"
       "Pull traffic   Unlimited   0 B   \n"
       "Storage        Unlimited   0 B   \n"},
      {"usage at the limit", 5120, 512, 5120, 512, true,
       "QUOTA          LIMIT    USED   \n"
       "Pull traffic   5.0 GB   5.0 GB   \n"
       "Storage        512 MB   512 MB   \n"},
      {"huge usage, unlimited", emulator::kUnlimited, emulator::kUnlimited, 1536, emulator::kUnlimited - 1, true,
       "QUOTA          LIMIT       USED   \n"
       "Pull traffic   Unlimited   1.5 GB   \n"
       "Storage        Unlimited   16777216 EB   \n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetQuota(c.traffic_limit, c.store_limit, c.traffic_usage, c.store_usage, c.has_usage);
    RunResult result = Run({"quota"});
    ASSERT_EQ(result.code, 0) << result.out << result.err;
    EXPECT_EQ(result.out, kQuotaHeading + c.table + "\nOK\n");
  }
  auto requests = emulator_->RequestsTo("/quotas");
  // The log holds the requests of all four runs, since it is not cleared between cases. Only the
  // form of the first one is looked at.
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(requests.front().method, "GET");
  EXPECT_EQ(requests.front().path, "/api/v1/quotas");
}

TEST_F(Account, QuotaExplainsExceededQuotas) {
  const std::string traffic_help =
      "Your account has exceeded its pull traffic quota for the current month.\n"
      "Review your pull traffic quota in the preceding table, and use the 'orvanecloud sb plan' command to review "
      "your current pricing plan.\nIf you want to modify your quota, run the 'orvanecloud sb quota-set' command. If "
      "you want to upgrade your plan, run the 'orvanecloud sb plan-upgrade' command.\n";
  const std::string storage_help =
      "Your account has exceeded its storage quota.\n"
      "Review your storage quota in the preceding table, and use the 'orvanecloud sb plan' command to review your "
      "current pricing plan.\nYou can either delete some images, or modify your quota and plan settings.\n"
      "If you want to modify your quota, run the 'orvanecloud sb quota-set' command. If you want to upgrade your "
      "plan, run the 'orvanecloud sb plan-upgrade' command.\n";

  SetQuota(5120, 512, 6144, 100);
  RunResult traffic = Run({"quota"});
  ASSERT_EQ(traffic.code, 0) << traffic.out;
  EXPECT_EQ(traffic.out, kQuotaHeading +
                             "QUOTA          LIMIT    USED   \n"
                             "Pull traffic   5.0 GB   6.0 GB   \n"
                             "Storage        512 MB   100 MB   \n"
                             "\n" +
                             traffic_help + "\nOK\n");

  // One megabyte above the limit is enough to count as exceeded. With both quotas exceeded the
  // traffic advice comes first and the storage advice follows after a blank line.
  SetQuota(5120, 512, 6144, 513);
  RunResult both = Run({"quota"});
  ASSERT_EQ(both.code, 0) << both.out;
  EXPECT_EQ(both.out, kQuotaHeading +
                          "QUOTA          LIMIT    USED   \n"
                          "Pull traffic   5.0 GB   6.0 GB   \n"
                          "Storage        512 MB   513 MB   \n"
                          "\n" +
                          traffic_help + "\n" + storage_help + "\nOK\n");

  SetQuota(5120, 512, 0, 513);
  RunResult storage = Run({"quota"});
  ASSERT_EQ(storage.code, 0) << storage.out;
  EXPECT_TRUE(storage.out.ends_with("Storage        512 MB   513 MB   \n\n" + storage_help + "\nOK\n")) << storage.out;
}

TEST_F(Account, QuotaColoursTheUsage) {
  // Each helper wraps a text in an ANSI escape sequence and the reset that ends it. The spaces of
  // the table stay outside the wrapped parts.
  auto bold = [](const std::string& text) { return "\x1b[1m" + text + "\x1b[0m"; };
  auto cyan = [](const std::string& text) { return "\x1b[36;1m" + text + "\x1b[0m"; };
  auto red = [](const std::string& text) { return "\x1b[31;1m" + text + "\x1b[0m"; };
  auto green = [](const std::string& text) { return "\x1b[32;1m" + text + "\x1b[0m"; };
  auto yellow = [](const std::string& text) { return "\x1b[33;1m" + text + "\x1b[0m"; };
  SetQuota(5120, 512, 6144, 100);
  RunResult result = Run({"quota"}, {"ORVANECLOUD_COLOR=true"});
  ASSERT_EQ(result.code, 0) << result.out;
  // Column widths follow the visible characters only: "QUOTA" is followed by 10 spaces to match
  // the 12 letters of "Pull traffic" plus 3, as in the plain table. Usage over its limit is red
  // and usage within it is green, while the limits themselves have no colour.
  EXPECT_EQ(result.out,
            "Getting quotas and usage for the current month, for account '" + cyan("Stowbay Demo Account") +
                "'...\n\n" + bold("QUOTA") + "          " + bold("LIMIT") + "    " + bold("USED") + "   \n" +
                cyan("Pull traffic") + "   5.0 GB   " + red("6.0 GB") + "   \n" + cyan("Storage") +
                "        512 MB   " + green("100 MB") + "   \n\n" +
                "Your account has exceeded its pull traffic quota for the current month.\n"
                "Review your pull traffic quota in the preceding table, and use the '" +
                yellow("orvanecloud sb plan") +
                "' command to review your current pricing plan.\nIf you want to modify your quota, run the '" +
                yellow("orvanecloud sb quota-set") + "' command. If you want to upgrade your plan, run the '" +
                yellow("orvanecloud sb plan-upgrade") + "' command.\n\n" + green("OK") + "\n");
}

TEST_F(Account, TheColourSettingWinsOverTheColourConventions) {
  SetQuota(5120, 512, 6144, 100);
  // An explicit "true" keeps the colours although both NO_COLOR and a dumb terminal speak against
  // them. With "auto", as in the run below, NO_COLOR decides and no escape character may appear at
  // all.
  RunResult forced = Run({"quota"}, {"ORVANECLOUD_COLOR=true", "NO_COLOR=1", "TERM=dumb"});
  ASSERT_EQ(forced.code, 0) << forced.out;
  EXPECT_NE(forced.out.find("\x1b[32;1mOK\x1b[0m"), std::string::npos) << forced.out;
  RunResult plain = Run({"quota"}, {"ORVANECLOUD_COLOR=auto", "NO_COLOR=1"});
  ASSERT_EQ(plain.code, 0) << plain.out;
  EXPECT_EQ(plain.out.find('\x1b'), std::string::npos) << plain.out;
}

TEST_F(Account, QuotaFailures) {
  // An answer without limits leaves nothing to compare the usage with.
  Fault fault = Fault::Answer("GET", "/quotas", 200, R"({"usage":{"traffic":1,"store":1}})");
  emulator_->InjectFault(fault);
  RunResult no_limit = Run({"quota"});
  EXPECT_EQ(no_limit.code, 1);
  EXPECT_EQ(no_limit.out, kQuotaHeading + "FAILED\nAn internal server error occurred.\n\n\n");

  // A limit that is present but null is treated like one that is absent. Neither may be read as a
  // limit of 0, which would report the quota as exceeded.
  fault.body = R"({"usage":{"traffic":1,"store":1},"limit":null})";
  emulator_->InjectFault(fault);
  EXPECT_EQ(Run({"quota"}).out, kQuotaHeading + "FAILED\nAn internal server error occurred.\n\n\n");

  emulator_->InjectFault(Fault::Error("/quotas", 500, "EMU0500E", "The quota store is down.", "req-2"));
  RunResult failed = Run({"quota"});
  EXPECT_EQ(failed.code, 1);
  EXPECT_EQ(failed.out.rfind(kQuotaHeading + "FAILED\n", 0), 0u) << failed.out;
  EXPECT_NE(failed.out.find("The quota store is down."), std::string::npos) << failed.out;
  // The title of the first column must not appear: the table is left out completely when the
  // request fails, not printed empty.
  EXPECT_EQ(failed.out.find("QUOTA"), std::string::npos) << failed.out;
}

TEST_F(Account, ReadsAreRetriedWhenTheServiceIsBusy) {
  // The number counts the repeats and not the requests, so a read is sent at most four times:
  // once, and then three times more.
  const std::string retries = "SB_HTTP_RETRIES=3";
  // Makes a fault that answers as busy the given number of times. An empty retry_after leaves the
  // header out, which is different from sending "0", where the service asks for no pause.
  auto busy = [](std::string method, std::string path, int status, int times, std::string retry_after) {
    Fault fault = Fault::Error(std::move(path), status, "EMU0503E", "Busy.", "req-9");
    fault.method = std::move(method);
    fault.times = times;
    if (!retry_after.empty()) fault.headers.emplace_back("Retry-After", std::move(retry_after));
    return fault;
  };

  // Two 503s, then the answer; the pauses as Retry-After says.
  emulator_->InjectFault(busy("GET", "/quotas", 503, 2, "0"));
  RunResult result = Run({"quota"}, {retries, "ORVANECLOUD_TRACE=true"});
  EXPECT_EQ(result.code, 0) << result.out;
  // Two busy answers and the one that succeeds make three requests. The trace line for the second
  // repeat then reads "retry 2 of 3".
  EXPECT_EQ(emulator_->RequestsTo("/quotas").size(), 3u);
  const std::string output = result.out + result.err;
  EXPECT_NE(output.find("Retrying GET https://"), std::string::npos) << output;
  EXPECT_NE(output.find(" after status 503 (retry 2 of 3)"), std::string::npos) << output;

  // A 429 without Retry-After: a pause of its own.
  emulator_->ClearRequests();
  emulator_->InjectFault(busy("GET", "/plans", 429, 1, ""));
  result = Run({"plan"}, {retries});
  EXPECT_EQ(result.code, 0) << result.out;
  EXPECT_EQ(emulator_->RequestsTo("/plans").size(), 2u);

  // Still busy after three retries: the service's error, as without retries.
  emulator_->ClearRequests();
  // Four busy answers are exactly what the first request and its three repeats use up, so the
  // command ends with the service's own error and nothing is left to disturb the cases that
  // follow.
  emulator_->InjectFault(busy("GET", "/quotas", 503, 4, "0"));
  result = Run({"quota"}, {retries});
  EXPECT_EQ(result.code, 1);
  EXPECT_NE(result.out.find("Busy."), std::string::npos) << result.out;
  EXPECT_EQ(emulator_->RequestsTo("/quotas").size(), 4u);

  // Turned off.
  emulator_->ClearRequests();
  emulator_->InjectFault(busy("GET", "/quotas", 503, 1, "0"));
  EXPECT_EQ(Run({"quota"}, {"SB_HTTP_RETRIES=0"}).code, 1);
  EXPECT_EQ(emulator_->RequestsTo("/quotas").size(), 1u);

  // A change is never sent twice.
  emulator_->ClearRequests();
  // A single busy answer would be overcome by one repeat, so the failure together with a count of
  // 1 shows that PATCH was not tried again despite the setting. "Premium" is used because it is
  // sent without a question, so the run needs no input. The DELETE below is checked in the same
  // way with -f.
  emulator_->InjectFault(busy("PATCH", "/plans", 503, 1, "0"));
  EXPECT_EQ(Run({"plan-upgrade", "Premium"}, {retries}).code, 1);
  EXPECT_EQ(emulator_->RequestsTo("/plans").size(), 1u);
  emulator_->ClearRequests();
  emulator_->InjectFault(busy("DELETE", "/tokens/tok-1", 503, 1, "0"));
  EXPECT_EQ(Run({"token-rm", "tok-1", "-f"}, {retries}).code, 1);
  EXPECT_EQ(emulator_->RequestsTo("/tokens/tok-1").size(), 1u);
  emulator_->ClearFaults();
}

TEST_F(Account, QuotaSetSendsTheGivenQuotas) {
  // The Free plan would refuse the larger storage values used here, so the test moves to another
  // plan first.
  emulator_->Update([](emulator::State& state) { state.plan = "Standard"; });
  struct Case {
    std::vector<std::string> args;
    std::string details;
    nlohmann::json body;
  };
  // A quota that is not given is still sent, as 0. The message lists storage before traffic
  // whatever the order of the flags. The word for no limit is accepted in any of these spellings
  // and shown as "Unlimited", while numbers are echoed as typed: "007" stays "007" in the message
  // and becomes 7 in the body.
  const Case cases[] = {
      {{"--storage", "500"}, "storage: 500", {{"traffic", 0}, {"store", 500}}},
      {{"--traffic", "UnLimited"}, "traffic: Unlimited", {{"traffic", emulator::kUnlimited}, {"store", 0}}},
      {{"--traffic=200", "--storage", "unlimited"},
       "storage: Unlimited , traffic: 200",
       {{"traffic", 200}, {"store", emulator::kUnlimited}}},
      // The all-ones number means no limit to the service, but is shown as typed.
      {{"--storage", "18446744073709551615"},
       "storage: 18446744073709551615",
       {{"traffic", 0}, {"store", emulator::kUnlimited}}},
      {{"--traffic", "18446744073709551615", "--storage", "Unlimited"},
       "storage: Unlimited , traffic: 18446744073709551615",
       {{"traffic", emulator::kUnlimited}, {"store", emulator::kUnlimited}}},
      {{"--storage", "007"}, "storage: 007", {{"traffic", 0}, {"store", 7}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.details);
    emulator_->ClearRequests();
    std::vector<std::string> args = {"quota-set"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    RunResult result = Run(args);
    ASSERT_EQ(result.code, 0) << result.out << result.err;
    EXPECT_EQ(result.out, "Setting quotas: '" + c.details + "'...\n\nOK\n");
    auto requests = emulator_->RequestsTo("/quotas");
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests.front().method, "PATCH");
    EXPECT_EQ(requests.front().path, "/api/v1/quotas");
    // Compared as parsed JSON, so neither the order of the keys nor the spacing of the body
    // matters.
    EXPECT_EQ(nlohmann::json::parse(requests.front().body), c.body) << requests.front().body;
  }
}

TEST_F(Account, QuotaSetRefusesValuesThatAreNoNumbers) {
  struct Case {
    std::vector<std::string> args;
    std::string value;
    std::string quota;
  };
  // The negative value is attached with "=" so that its dash stays part of the flag's value.
  // 18446744073709551616 is 2^64, one more than a 64-bit unsigned number can hold, and is refused
  // with the same message as a text that is no number.
  const Case cases[] = {
      {{"--storage=-5"}, "-5", "storage"},
      {{"--storage", "1.5"}, "1.5", "storage"},
      {{"--storage", "10MB"}, "10MB", "storage"},
      {{"--storage", "18446744073709551616"}, "18446744073709551616", "storage"},
      // Checked after an accepted storage value; nothing is sent.
      {{"--storage", "5", "--traffic", "lots"}, "lots", "traffic"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    std::vector<std::string> args = {"quota-set"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    RunResult result = Run(args, {"ORVANECLOUD_TRACE=true"});
    EXPECT_EQ(result.code, 1);
    EXPECT_EQ(result.out, "FAILED\nYou specified an invalid value '" + c.value + "' for quota '" + c.quota +
                              "'.\nQuotas must be specified as an integer or the special string 'Unlimited'\n\n\n");
    // The wording after the last colon is left open, since the reason can differ between a
    // malformed number and one that is out of range.
    EXPECT_NE(result.err.find("Error parsing " + c.quota + " quota as uint64: strconv.ParseUint: parsing \"" + c.value +
                              "\": "),
              std::string::npos)
        << result.err;
  }
  EXPECT_TRUE(emulator_->RequestsTo("/quotas").empty());
}

TEST_F(Account, QuotaSetReportsServiceErrors) {
  // The Free plan caps storage at 512 megabytes.
  RunResult result = Run({"quota-set", "--storage", "1000"});
  EXPECT_EQ(result.code, 1);
  EXPECT_EQ(result.out.rfind("Setting quotas: 'storage: 1000'...\n\nFAILED\n", 0), 0u) << result.out;
  EXPECT_NE(result.out.find("The requested 'Storage' quota exceeds the pricing plan limit."), std::string::npos)
      << result.out;
  EXPECT_EQ(result.out.find("OK"), std::string::npos);
  // The refusal comes from the service, after the program has announced the new value. The stored
  // limit must still be the one from before the command.
  EXPECT_EQ(emulator_->Snapshot().quota.store_limit, 512u);
}

TEST_F(Account, PlanShowsTheKnownSpelling) {
  struct Case {
    std::string stored;
    std::string shown;
  };
  // Letter case in the stored name does not matter for the plans the program knows: "FREE" is
  // shown as "Free". "Gold" is shown just as it is stored.
  const Case cases[] = {{"standard", "Standard"}, {"FREE", "Free"}, {"legacy", "Legacy"}, {"Gold", "Gold"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored);
    emulator_->Update([&](emulator::State& state) { state.plan = c.stored; });
    RunResult result = Run({"plan"});
    ASSERT_EQ(result.code, 0) << result.out;
    EXPECT_EQ(result.out, "Getting pricing plan for account 'Stowbay Demo Account'...\n\nYou are on the '" + c.shown +
                              "' pricing plan.\n\nOK\n");
  }
  auto requests = emulator_->RequestsTo("/plans");
  // One request for each of the four cases. The count is taken before the failing run below, which
  // would add to it.
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_EQ(requests.front().method, "GET");
  EXPECT_EQ(requests.front().path, "/api/v1/plans");

  emulator_->InjectFault(Fault::Error("/plans", 503, "EMU0503E", "Plans are unavailable.", "req-3"));
  RunResult failed = Run({"plan"});
  EXPECT_EQ(failed.code, 1);
  EXPECT_EQ(failed.out.rfind("Getting pricing plan for account 'Stowbay Demo Account'...\n\nFAILED\n", 0), 0u)
      << failed.out;
  EXPECT_NE(failed.out.find("Plans are unavailable."), std::string::npos) << failed.out;
}

TEST_F(Account, PlanUpgradeAsksAboutKnownPlans) {
  // The terms page shown when no installation.json names another one.
  const std::string link = "https://cloud.orvane.example/docs/stowbay?topic=stowbay-pricing-plans";
  struct Case {
    std::vector<std::string> args;
    std::string input;
    std::string plan;  // asked about and sent
    bool confirmed;
  };
  // Without an argument the command offers "Standard". A known name is accepted in any case, but
  // its usual spelling is what gets asked about and sent, so "FREE" becomes "Free" in both the
  // question and the body.
  const Case cases[] = {
      {{}, "y\n", "Standard", true},
      {{"FREE"}, "yes\n", "Free", true},
      {{"standard"}, "n\n", "Standard", false},
      {{}, "\n", "Standard", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.plan + " " + c.input);
    // A confirmed turn changes the plan in the emulator, so every turn starts again from Free and
    // with an empty request log.
    emulator_->Update([](emulator::State& state) { state.plan = "Free"; });
    emulator_->ClearRequests();
    std::vector<std::string> args = {"plan-upgrade"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    RunResult result = Run(args, {}, c.input);
    ASSERT_EQ(result.code, 0) << result.out << result.err;
    auto requests = emulator_->RequestsTo("/plans");
    if (c.confirmed) {
      EXPECT_EQ(result.out,
                UpgradeQuestion(c.plan, link) + c.input + "Setting pricing plan: '" + c.plan + "'...\n\nOK\n");
      ASSERT_EQ(requests.size(), 1u);
      EXPECT_EQ(requests.front().method, "PATCH");
      EXPECT_EQ(requests.front().path, "/api/v1/plans");
      EXPECT_EQ(nlohmann::json::parse(requests.front().body), (nlohmann::json{{"plan", c.plan}}));
    } else {
      // Unlike in token-rm, a blank line separates the answer from the cancellation here. The exit
      // code is 0 in both.
      EXPECT_EQ(result.out, UpgradeQuestion(c.plan, link) + c.input + "\nOperation canceled.\n");
      EXPECT_TRUE(requests.empty());
    }
  }

  RunResult closed = Run({"plan-upgrade"}, {}, "");
  EXPECT_EQ(closed.code, 1);
  EXPECT_EQ(closed.out, UpgradeQuestion("Standard", link) + "Could not read from input: EOF\n");
}

TEST_F(Account, PlanUpgradeSendsOtherNamesWithoutAsking) {
  RunResult result = Run({"plan-upgrade", "Premium"});
  EXPECT_EQ(result.code, 1);
  // The name is not one the program asks about, so the output begins with the announcement,
  // without any question. The name goes out as typed and the service is the one to refuse it.
  EXPECT_EQ(result.out.rfind("Setting pricing plan: 'Premium'...\n\nFAILED\n", 0), 0u) << result.out;
  EXPECT_NE(result.out.find("The pricing plan name provided is not valid."), std::string::npos) << result.out;
  auto requests = emulator_->RequestsTo("/plans");
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(nlohmann::json::parse(requests.front().body), (nlohmann::json{{"plan", "Premium"}}));
}

TEST_F(Account, PlanUpgradeNamesTheInstallationsTerms) {
  // The file has to be in the plugin directory before the program starts. Its address then
  // replaces the default one in the question, and declining is enough to see that.
  WriteAll(PluginDir() / "installation.json", R"({"pricingPlanTermsURL":"https://terms.example/plans"})");
  RunResult result = Run({"plan-upgrade"}, {}, "n\n");
  EXPECT_EQ(result.code, 0) << result.out;
  EXPECT_EQ(result.out, UpgradeQuestion("Standard", "https://terms.example/plans") + "n\n\nOperation canceled.\n");
}

TEST_F(Account, EnableIAMAsksFirst) {
  struct Case {
    std::string input;
    std::string echo;
    bool enabled;
  };
  // The order matters: neither the setting nor the request log is reset between turns. The
  // declining cases expect no request to "/auth" and a setting that is still off, so the
  // confirming case has to come last.
  const Case cases[] = {
      {"n\n", "n\n", false},
      {"\n", "\n", false},
      // A question that cannot be answered counts as no.
      {"", "", false},
      {"y\n", "y\n", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.echo);
    RunResult result = Run({"iam-policies-enable"}, {}, c.input);
    // Holds for the closed input too: here it ends with code 0 and a cancellation, whereas
    // token-rm and plan-upgrade report the end of input and return 1.
    ASSERT_EQ(result.code, 0) << result.out << result.err;
    if (c.enabled) {
      EXPECT_EQ(result.out, kIAMQuestion + c.echo + "OK\n");
      auto requests = emulator_->RequestsTo("/auth");
      ASSERT_EQ(requests.size(), 1u);
      EXPECT_EQ(requests.front().method, "PATCH");
      EXPECT_EQ(requests.front().path, "/api/v1/auth");
      EXPECT_EQ(nlohmann::json::parse(requests.front().body), (nlohmann::json{{"iam_authz", true}}));
    } else {
      EXPECT_EQ(result.out, kIAMQuestion + c.echo + "Operation canceled.\n");
      EXPECT_TRUE(emulator_->RequestsTo("/auth").empty());
    }
    EXPECT_EQ(emulator_->Snapshot().iam_authz, c.enabled);
  }

  emulator_->InjectFault(Fault::Error("/auth", 500, "EMU0500E", "Authorization is unavailable.", "req-4"));
  RunResult failed = Run({"iam-policies-enable"}, {}, "y\n");
  EXPECT_EQ(failed.code, 1);
  // The answer is followed directly by FAILED, just as the successful run goes straight to OK:
  // this command announces nothing between the confirmation and its result.
  EXPECT_EQ(failed.out.rfind(kIAMQuestion + "y\nFAILED\n", 0), 0u) << failed.out;
  EXPECT_NE(failed.out.find("Authorization is unavailable."), std::string::npos) << failed.out;
}

}  // namespace
}  // namespace stowbay::e2e
