// Every command that receives or sends a secret, run by the built executable
// with the trace on (to standard error and to a file): no secret shows on
// standard output, standard error or in the trace, except the registry token
// that token-add and token-get are asked to print.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/base64.h"
#include "engine/test_archives.h"
#include "tests/e2e/e2e_fixture.h"

namespace stowbay::e2e {
namespace {

namespace fs = std::filesystem;
using emulator::Fault;

constexpr const char* kChartUser = "chart-user";
// A comma and a quote, which a careless mask might stop at.
constexpr const char* kChartPassword = "ch4rt,p\"ss";
// A registry token that only the token list answer holds.
constexpr const char* kListedToken = "eyJsaXN0ZWQiOnRydWV9.bGlzdGVk.c2lnbmF0dXJl";

std::string SystemPath() {
  const char* path = std::getenv("PATH");
  return path ? path : "/usr/local/bin:/usr/bin:/bin";
}

class Secrets : public EmulatorTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(emulator_);
    emulator_->Stop();
    emulator::Options options;
    options.chartmuseum_user = kChartUser;
    options.chartmuseum_password = kChartPassword;
    auto started = emulator::Emulator::Start(options);
    ASSERT_TRUE(started) << started.error().message;
    emulator_ = std::move(*started);
    tokens_ = emulator_->IssueTokens();
    Login(Session());
    emulator_->Update([](emulator::State& state) {
      state.namespaces = {"team"};
      emulator::RegistryToken token;
      token.id = "tok-1";
      token.description = "ci";
      emulator::RegistryToken other = token;
      other.id = "tok-2";
      state.registry_tokens = {token, other};
    });

    // A docker that writes its arguments and standard input to a log.
    const fs::path bin = work_ / "bin";
    fs::create_directories(bin);
    WriteAll(bin / "docker", "#!/bin/sh\nlog='" + (work_ / "docker.log").string() +
                                 "'\nprintf 'args:%s\\n' \"$*\" >> \"$log\"\n"
                                 "if [ \"$1\" = login ]; then IFS= read -r secret; printf 'stdin:%s\\n' \"$secret\" "
                                 ">> \"$log\"; fi\necho \"$1 done\"\n");
    fs::permissions(bin / "docker", fs::perms::owner_all);
    path_ = "PATH=" + bin.string() + ":" + SystemPath();

    // A product archive with one chart and no images.
    const fs::path chart = work_ / "app-1.0.0.tgz";
    ASSERT_TRUE(engine::testing::WriteTestTar(chart.string(),
                                              {{"app/Chart.yaml", '0', "apiVersion: v2\nname: app\nversion: 1.0.0\n"},
                                               {"app/values.yaml", '0', "image:\n  repository: mycorp/app\n"}},
                                              true));
    const nlohmann::json manifest = {
        {"manifest-revision", "1"},
        {"charts", {{{"archive", "charts/app-1.0.0.tgz"}, {"images", {"mycorp/app"}}}}},
        {"images", nlohmann::json::array()},
    };
    fs::create_directories(work_ / "cwd");
    ASSERT_TRUE(engine::testing::WriteTestTar((work_ / "cwd" / "product.tgz").string(),
                                              {{"manifest.json", '0', manifest.dump()},
                                               {"charts/app-1.0.0.tgz", '0', ReadAll(chart)}},
                                              true));
  }

  // A session whose access token has expired: its first request is refused
  // and the tokens are refreshed.
  void LoginExpired() {
    testing::HostSession session = Session();
    const emulator::SessionTokens expired = emulator_->IssueTokens(/*expired=*/true);
    session.iam_token = "Bearer " + expired.access_token;
    session.iam_refresh_token = expired.refresh_token;
    session_secrets_.insert(expired.access_token);
    session_secrets_.insert(expired.refresh_token);
    Login(session);
  }

  // Note the registry tokens the service holds now, as it hands them out.
  void NoteRegistryTokens() {
    for (const emulator::RegistryToken& token : emulator_->Snapshot().registry_tokens) {
      RunResult got = Run({"token-get", "-q", token.id});
      if (got.code == 0 && got.out.size() > 1) registry_tokens_.insert(got.out.substr(0, got.out.size() - 1));
    }
  }

  std::string path_;
  // The IAM access and refresh tokens the runs have used.
  std::set<std::string> session_secrets_;
  std::set<std::string> registry_tokens_ = {kListedToken};
};

TEST_F(Secrets, NoSecretReachesTheOutputOrTheTrace) {
  struct Case {
    std::string name;
    std::vector<std::string> args;
    std::function<void()> prepare;
    // Whether it is asked to print a registry token on standard output.
    bool prints_registry_token = false;
  };
  const Case cases[] = {
      {"a refused IAM token is refreshed", {"namespace-list"}, [this] { LoginExpired(); }},
      {"info", {"info"}, [] {}},
      {"token-add", {"token-add", "--description", "ci"}, [] {}, true},
      {"token-add --quiet", {"token-add", "-q"}, [] {}, true},
      {"token-get", {"token-get", "tok-1"}, [] {}, true},
      {"token-get --quiet", {"token-get", "-q", "tok-1"}, [] {}, true},
      {"token-list",
       {"token-list"},
       [this] {
         Fault fault;
         fault.method = "GET";
         fault.path = "/tokens";
         fault.status = 200;
         fault.body = std::string(R"({"tokens":[{"_id":"tok-9","owner":"o","token":")") + kListedToken +
                      R"(","secondary_owner":"ci"}]})";
         emulator_->InjectFault(fault);
       }},
      {"token-rm",
       {"token-rm", "--force", "tok-2"},
       [this] {
         emulator_->Update([](emulator::State& state) {
           if (state.registry_tokens.size() < 2 || state.registry_tokens[1].id != "tok-2") {
             emulator::RegistryToken token;
             token.id = "tok-2";
             token.description = "ci";
             state.registry_tokens.insert(state.registry_tokens.begin() + 1, token);
           }
         });
       }},
      {"login", {"login"}, [] {}},
      {"kx-archive-load with ChartMuseum credentials",
       {"kx-archive-load", "--archive", "product.tgz", "--namespace", "team", "--chartmuseum-uri", emulator_->BaseURL(),
        "--chartmuseum-user", kChartUser, "--chartmuseum-password", kChartPassword},
       [this] {
         fs::remove_all(work_ / "cwd" / "kx-import");
         emulator_->Update([](emulator::State& state) { state.charts.clear(); });
       }},
  };
  struct Traced {
    std::string name;
    RunResult result;
    std::string trace;
    bool prints_registry_token;
  };
  std::vector<Traced> runs;

  NoteRegistryTokens();
  const std::string trace_file = (work_ / "trace.log").string();
  for (const Case& c : cases) {
    for (const std::string& trace : {std::string("true"), trace_file}) {
      SCOPED_TRACE(c.name + ", trace " + trace);
      Login(Session());
      c.prepare();
      fs::remove(trace_file);
      run_prefix_ = "cd '" + (work_ / "cwd").string() + "' && ";
      RunResult result = Run(c.args, {"ORVANECLOUD_TRACE=" + trace, path_, "ORVANECLOUD_CLI=orvanecloud",
                                      "HOME=" + (work_ / "home").string(),
                                      "DOCKER_CONFIG=" + (work_ / "docker-config").string()});
      run_prefix_.clear();
      EXPECT_EQ(result.code, 0) << result.out << result.err;
      const std::string traced = trace == "true" ? result.err : ReadAll(trace_file);
      EXPECT_NE(traced.find("Authorization: [PRIVATE DATA HIDDEN]"), std::string::npos) << "the trace is on";
      runs.push_back({c.name + ", trace " + trace, result, traced, c.prints_registry_token});
      if (auto refreshed = emulator_->LastRefreshed()) {
        session_secrets_.insert(refreshed->access_token);
        session_secrets_.insert(refreshed->refresh_token);
      }
    }
  }
  // Tokens are never removed but tok-2, noted before, and the service hands
  // out the same text for a token each time.
  NoteRegistryTokens();
  // The runs did handle the secrets.
  EXPECT_NE(ReadAll(work_ / "docker.log").find("stdin:" + tokens_.refresh_token + "\n"), std::string::npos);
  EXPECT_EQ(session_secrets_.size(), 8u) << "two expired and two refreshed pairs";
  EXPECT_FALSE(emulator_->Snapshot().charts.empty());
  EXPECT_GE(registry_tokens_.size(), 5u);

  std::set<std::string> others = session_secrets_;
  others.insert(tokens_.access_token);
  others.insert(tokens_.refresh_token);
  others.insert(kChartPassword);
  others.insert(base::EncodeBase64(std::string(kChartUser) + ":" + kChartPassword));
  for (const Traced& run : runs) {
    SCOPED_TRACE(run.name);
    for (const std::string& secret : others) {
      EXPECT_EQ(run.result.out.find(secret), std::string::npos) << "stdout shows " << secret;
      EXPECT_EQ(run.result.err.find(secret), std::string::npos) << "stderr shows " << secret;
      EXPECT_EQ(run.trace.find(secret), std::string::npos) << "trace shows " << secret;
    }
    for (const std::string& token : registry_tokens_) {
      if (!run.prints_registry_token) {
        EXPECT_EQ(run.result.out.find(token), std::string::npos) << "stdout shows " << token;
      }
      EXPECT_EQ(run.result.err.find(token), std::string::npos) << "stderr shows " << token;
      EXPECT_EQ(run.trace.find(token), std::string::npos) << "trace shows " << token;
    }
  }
}

}  // namespace
}  // namespace stowbay::e2e
