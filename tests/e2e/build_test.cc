// The remote build of the built executable against the emulator: what is
// uploaded, what is asked for, and what the user sees.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <regex>

#include "kit/authentication/token_refresher.h"
#include "kit/plugin/plugin_context.h"
#include "kit/trace/printer.h"
#include "platform/environment.h"
#include "service/regions.h"
#include "service/remote_build.h"
#include "tests/e2e/e2e_fixture.h"

namespace stowbay::e2e {
namespace {

namespace fs = std::filesystem;
using emulator::Fault;
using emulator::RecordedRequest;

// Sees the program from outside only: Run starts it with arguments and extra variables, and the
// tests compare exit code and output with the requests that the emulator recorded. BuildTransport
// below covers the same requests in process, without the command line.
class RemoteBuild : public EmulatorTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(emulator_);
    Login(Session());
    // The tags used by the tests lie in this namespace.
    emulator_->Update([](emulator::State& state) { state.namespaces = {"team"}; });
  }

  // Write the files `files` (path -> content) below a new folder `name`.
  fs::path Context(const std::string& name, const std::vector<std::pair<std::string, std::string>>& files) {
    const fs::path dir = work_ / name;
    fs::create_directories(dir);
    for (const auto& [path, content] : files) {
      // A path such as "logs/a.log" needs its folder before the file can be written.
      fs::create_directories((dir / path).parent_path());
      WriteAll(dir / path, content);
    }
    return dir;
  }

  // Returns a copy of what is recorded at the moment of the call. A vector fetched before a Run
  // does not grow, so it has to be fetched again afterwards.
  std::vector<RecordedRequest> Builds() const { return emulator_->RequestsTo("/builds"); }
  std::string Host() const { return emulator_->RegistryHost(); }
};

size_t Count(const std::string& text, const std::string& what) {
  size_t count = 0;
  // The search goes on one character after each match, so overlapping matches count as well: "aa"
  // is found twice in "aaa".
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++count;
  return count;
}

TEST_F(RemoteBuild, UploadsTheContextLessItsIgnoredFilesAndStreamsTheProgress) {
  // The ignore file drops secret.key through "*.key" and logs/a.log through "logs", while the
  // later "!logs/keep.log" brings that one file back. It also names the Dockerfile, which is sent
  // all the same because the builder needs it.
  const fs::path dir = Context("app", {{"Dockerfile", "FROM alpine:3\nCOPY app.txt /app/\nRUN echo built\n"},
                                       {"app.txt", "hello\n"},
                                       {"secret.key", "k"},
                                       {"logs/a.log", "a"},
                                       {"logs/keep.log", "k"},
                                       {"src/main.c", "int main;"},
                                       {".dockerignore", "# not for the builder\n*.key\nlogs\n!logs/keep.log\nDockerfile\n"}});
  // Content trust does not apply, and a second context is ignored.
  RunResult result = Run({"build", "-t", "team/app:1", dir.string(), "/nonexistent"}, {"DOCKER_CONTENT_TRUST=1"});
  ASSERT_EQ(result.code, 0) << result.out << result.err;

  const auto builds = Builds();
  ASSERT_EQ(builds.size(), 1u);
  const RecordedRequest& build = builds.front();
  // The entries are compared in order, sorted by path. The folder src/ has an entry of its own,
  // but the ignored folder logs does not, although a file below it is sent.
  const std::vector<std::string> want = {".dockerignore", "Dockerfile", "app.txt", "logs/keep.log", "src/",
                                         "src/main.c"};
  EXPECT_EQ(build.archive_entries, want);
  EXPECT_TRUE(build.archive_error.empty()) << build.archive_error;
  // A tar archive consists of blocks of 512 bytes, so any remainder would mean that the upload was
  // cut or padded wrongly.
  EXPECT_EQ(build.upload_bytes % 512, 0u);
  EXPECT_EQ(build.Param("t"), Host() + "/team/app:1");
  EXPECT_EQ(build.Param("dockerfile"), "Dockerfile");
  EXPECT_EQ(build.Param("nocache"), "false");
  EXPECT_EQ(build.Param("pull"), "false");
  EXPECT_EQ(build.Param("buildargs"), "{}");
  EXPECT_EQ(build.Header("Content-Type"), "application/json");
  // The token is renewed right before the build, whose request carries the
  // renewed refresh token.
  const nlohmann::json host = HostFile();
  // The host file is read after the run, so it holds the renewed tokens and not those of Login.
  EXPECT_EQ(build.Header("RefreshToken"), host.value("IAMRefreshToken", ""));
  EXPECT_EQ(build.Header("Authorization"), host.value("IAMToken", ""));
  const auto all = emulator_->Requests();
  // Fatal, because size() - 2 is unsigned and would wrap around with fewer than two requests.
  ASSERT_GE(all.size(), 2u);
  EXPECT_EQ(all[all.size() - 2].path, "/identity/token");

  EXPECT_TRUE(result.out.starts_with("Sending build context to Docker daemon ")) << result.out;
  // The Dockerfile has three instructions, hence the steps numbered from 1/3 to 3/3.
  EXPECT_NE(result.out.find("Step 1/3 : FROM alpine:3\n"), std::string::npos) << result.out;
  EXPECT_NE(result.out.find(": Pull complete\n"), std::string::npos) << result.out;
  // Progress updates are left out when the output is no terminal.
  EXPECT_EQ(result.out.find("Downloading"), std::string::npos) << result.out;
  EXPECT_NE(result.out.find("Step 3/3 : RUN echo built\n ---> Running in "), std::string::npos) << result.out;
  EXPECT_NE(result.out.find("\nSuccessfully built "), std::string::npos) << result.out;
  // Only the end of the tagged name is compared here; the host in front of it was checked through
  // the parameter "t".
  EXPECT_TRUE(result.out.ends_with("/team/app:1\n\nOK\n")) << result.out;
}

TEST_F(RemoteBuild, ADockerfileOutsideTheContextTravelsUnderAGeneratedName) {
  const fs::path dir = Context("ctx", {{"data.txt", "d"}});
  const fs::path outside = Context("elsewhere", {{"build.Dockerfile", "FROM alpine\nCOPY data.txt /\n"}});
  RunResult result = Run({"build", "-t", "team/app", "-f", (outside / "build.Dockerfile").string(), dir.string()});
  ASSERT_EQ(result.code, 0) << result.out << result.err;

  // A copy and not a reference: the vector that Builds() returns is gone at the end of this
  // statement.
  const RecordedRequest build = Builds().at(0);
  const std::string name = build.Param("dockerfile");
  // The generated name has a part that differs from run to run, so its form is checked:
  // ".dockerfile." and 20 hexadecimal digits. The checks below then use the name that was actually
  // sent.
  EXPECT_TRUE(std::regex_match(name, std::regex(R"(\.dockerfile\.[0-9a-f]{20})"))) << name;
  // The two added entries follow the files of the context.
  const std::vector<std::string> want = {"data.txt", name, ".dockerignore"};
  EXPECT_EQ(build.archive_entries, want);
  // The context has no ignore file, so one is generated. It lists itself and the generated
  // Dockerfile, which keeps both helpers out of what the build's COPY can see.
  EXPECT_EQ(build.archive_texts.at(".dockerignore"), ".dockerignore\n" + name + "\n");
  EXPECT_EQ(build.archive_texts.at(name), "FROM alpine\nCOPY data.txt /\n");
}

TEST_F(RemoteBuild, SendsBuildArgumentsAndFlags) {
  // The Dockerfile lies inside the context, in a folder that the ignore file excludes. It is given
  // below with its full path and must arrive as a path relative to the context.
  const fs::path dir = Context("args", {{"sub/Dockerfile", "FROM alpine\n"}, {".dockerignore", "sub\n"}});
  RunResult result = Run({"build", "--tag", "team/app:2", "--file", (dir / "sub/Dockerfile").string(), "--no-cache",
                          "--pull", "--build-arg", "A=1", "--build-arg", "FROM_ENV", "--build-arg", "UNSET",
                          "--build-arg", "HTML=<a&b>", "--build-arg", "EMPTY=", dir.string()},
                         {"FROM_ENV=from the environment"});
  ASSERT_EQ(result.code, 0) << result.out << result.err;

  const RecordedRequest build = Builds().at(0);
  EXPECT_EQ(build.Param("dockerfile"), "sub/Dockerfile");
  EXPECT_EQ(build.Param("nocache"), "true");
  EXPECT_EQ(build.Param("pull"), "true");
  EXPECT_EQ(build.Param("buildargs"),
            R"({"A":"1","EMPTY":"","FROM_ENV":"from the environment","HTML":"\u003ca\u0026b\u003e","UNSET":null})");
  // The Dockerfile is sent although its folder is ignored.
  const std::vector<std::string> want = {".dockerignore", "sub/Dockerfile"};
  EXPECT_EQ(build.archive_entries, want);
}

// The test above sets both flags at once and would not notice if they were swapped. Here each one
// is set alone and the other has to stay false.
TEST_F(RemoteBuild, PullAndNoCacheEachFollowTheirOwnFlag) {
  const fs::path dir = Context("flags", {{"Dockerfile", "FROM alpine\n"}});
  struct Case {
    std::vector<std::string> flags;
    std::string nocache;
    std::string pull;
  };
  const Case cases[] = {
      {{"--no-cache"}, "true", "false"},
      {{"--pull"}, "false", "true"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.flags.front());
    // The records of earlier rounds are kept, so a round is checked by the count growing by one,
    // and back() is then its own request.
    const size_t before = Builds().size();
    std::vector<std::string> args = {"build", "-t", "team/app:3"};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    args.push_back(dir.string());
    RunResult result = Run(args);
    ASSERT_EQ(result.code, 0) << result.out << result.err;
    const auto builds = Builds();
    ASSERT_EQ(builds.size(), before + 1);
    EXPECT_EQ(builds.back().Param("nocache"), c.nocache);
    EXPECT_EQ(builds.back().Param("pull"), c.pull);
  }
}

TEST_F(RemoteBuild, ABuildFailingInTheStreamEndsWithItsStatus) {
  const fs::path dir = Context("failing", {{"Dockerfile", "FROM alpine\nRUN make && false\nRUN echo never\n"}});
  RunResult result = Run({"build", "-t", "team/app", dir.string()});
  EXPECT_EQ(result.code, 1);
  // The steps up to the failing one are shown as in a good build. The third step must not appear,
  // as the stream ends with the error of the second.
  EXPECT_NE(result.out.find("Step 2/3 : RUN make && false\n ---> Running in "), std::string::npos) << result.out;
  EXPECT_EQ(result.out.find("Step 3/3"), std::string::npos) << result.out;
  EXPECT_TRUE(result.out.ends_with(
      "FAILED\nStatus: The command '/bin/sh -c make && false' returned a non-zero code: 1, Code: 1\n\n\n"))
      << result.out;
}

TEST_F(RemoteBuild, AnErrorBodyBecomesTheOneErrorOfTheStream) {
  const fs::path dir = Context("refused", {{"Dockerfile", "FROM alpine\n"}});
  emulator_->InjectFault(Fault::Error("/builds", 403, "SBG0002E", "not yours"));
  RunResult result = Run({"build", "-t", "team/app", dir.string()});
  EXPECT_EQ(result.code, 1);
  // The refusal comes before any stream has started, yet it is shown in the same form as a failed
  // step, and it must not be printed a second time by the command itself.
  EXPECT_EQ(Count(result.out, "Status: "), 1u) << result.out;
  EXPECT_EQ(result.out.find("Step"), std::string::npos) << result.out;
  EXPECT_NE(result.out.find("FAILED\nStatus: "), std::string::npos) << result.out;
  EXPECT_TRUE(result.out.ends_with(", Code: 1\n\n\n")) << result.out;

  // A service that cannot be reached at all gives the same shape.
  emulator_->InjectFault(Fault::NotJSON("/builds", 502));
  result = Run({"build", "-t", "team/app", dir.string()});
  EXPECT_EQ(result.code, 1);
  EXPECT_TRUE(result.out.ends_with("FAILED\nStatus: An internal server error occurred., Code: 1\n\n\n")) << result.out;
}

TEST_F(RemoteBuild, TheServiceCannotSteerTheTerminal) {
  const fs::path dir = Context("steering", {{"Dockerfile", "FROM alpine\n"}});
  Fault fault;
  // Set up by hand to send a prepared body with status 200. The client therefore reads it as a
  // running build stream and not as a refused request.
  fault.kind = Fault::Kind::kErrorBody;
  fault.path = "/builds";
  fault.status = 200;
  fault.body = R"({"stream":"\u001b]0;retitled\u0007hello\n"})" "\n" R"({"errorDetail":{"message":"bad\u001b[2J"}})" "\n";
  emulator_->InjectFault(fault);
  RunResult result = Run({"build", "-t", "team/app", dir.string()});
  EXPECT_EQ(result.code, 1);
  EXPECT_EQ(result.out.find('\x1b'), std::string::npos) << result.out;
  // The bytes EF BF BD are U+FFFD in UTF-8, the replacement character. It takes the place of both
  // ESC and BEL, while the harmless rest of the sequence stays readable and the line feed is kept.
  EXPECT_NE(result.out.find("\xEF\xBF\xBD]0;retitled\xEF\xBF\xBDhello\n"), std::string::npos) << result.out;
}

TEST_F(RemoteBuild, QuietShowsOnlyTheImageIDAndOnFailureTheHeldBackOutput) {
  const fs::path dir = Context("quiet", {{"Dockerfile", "FROM alpine\n"}});
  RunResult result = Run({"build", "-q", "-t", "team/app:q", dir.string()});
  ASSERT_EQ(result.code, 0) << result.out << result.err;
  // The pattern has to match the whole output, so a single line of progress in front of the ID
  // would fail it.
  EXPECT_TRUE(std::regex_match(result.out, std::regex("sha256:[0-9a-f]{64}\n\nOK\n"))) << result.out;
  EXPECT_EQ(result.err, "");

  const fs::path failing = Context("quiet-failing", {{"Dockerfile", "FROM alpine\nRUN exit 7\n"}});
  result = Run({"build", "--quiet", "-t", "team/app:q", failing.string()});
  // The program ends with 1 although the build's command returned 7; that number appears only in
  // the text of the status.
  EXPECT_EQ(result.code, 1);
  EXPECT_EQ(result.out, "FAILED\nStatus: The command '/bin/sh -c exit 7' returned a non-zero code: 7, Code: 7\n\n\n");
  // The held-back output goes to the error stream, so a script that reads the standard output
  // finds the ID or the failure there and nothing else.
  EXPECT_TRUE(result.err.starts_with("Sending build context to Docker daemon")) << result.err;
  EXPECT_NE(result.err.find("Step 2/2 : RUN exit 7\n"), std::string::npos) << result.err;
}

TEST_F(RemoteBuild, QualifiesTagsWithTheRegistryHostUnlessTheyNameOne) {
  const fs::path dir = Context("tags", {{"Dockerfile", "FROM alpine\n"}});
  struct Case {
    std::string tag;
    std::string sent;
  };
  // A first part that looks like a host name is left alone. Otherwise the emulator's host is put
  // in front, and a leading slash does not lead to a double one.
  const Case cases[] = {
      {"team/app:1", Host() + "/team/app:1"},
      {"/team/app:1", Host() + "/team/app:1"},
      {"registry.example.com/team/app:1", "registry.example.com/team/app:1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tag);
    RunResult result = Run({"build", "-t", c.tag, dir.string()});
    ASSERT_EQ(result.code, 0) << result.out << result.err;
    EXPECT_EQ(Builds().back().Param("t"), c.sent);
  }
}

TEST_F(RemoteBuild, RefusesWhatItCannotBuildBeforeSendingAnything) {
  const fs::path dir = Context("refusals", {{"Dockerfile", "FROM alpine\n"}});
  // A missing tag is reported in the same words as an invalid one.
  RunResult result = Run({"build", dir.string()});
  EXPECT_EQ(result.code, 1);
  EXPECT_EQ(result.out, "FAILED\nThe supplied image name was invalid.\nCorrect the image name, and try again.\n\n\n");

  // Repository names must be lower case, so the capital letter in "App" makes the name invalid.
  result = Run({"build", "-t", "team/App", dir.string()});
  EXPECT_EQ(result.code, 1);
  EXPECT_NE(result.out.find("The supplied image name was invalid."), std::string::npos) << result.out;

  // Without a context folder the command line itself is incomplete, so the usage is shown and not
  // an error about the image name.
  result = Run({"build", "-t", "team/app"});
  EXPECT_EQ(result.code, 1);
  EXPECT_NE(result.out.find("Incorrect Usage"), std::string::npos) << result.out;

  result = Run({"build", "-t", "team/app", (work_ / "missing").string()});
  EXPECT_EQ(result.code, 1);
  EXPECT_EQ(result.out, "FAILED\nunable to prepare context: path \"" + (work_ / "missing").string() + "\" not found\n\n\n");

  result = Run({"build", "-t", "team/app", "-f", (dir / "Nope").string(), dir.string()});
  EXPECT_EQ(result.code, 1);
  EXPECT_NE(result.out.find("unable to prepare context: Cannot locate specified Dockerfile: "), std::string::npos)
      << result.out;
  // Covers all five runs above: none of them got as far as a build request.
  EXPECT_TRUE(Builds().empty());
}

// The transport in process: what one ImageBuild sends and what its stream
// holds.
class BuildTransport : public EmulatorTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(emulator_);
    (void)platform::SetEnv("ORVANECLOUD_CONFIG_HOME", ConfigHome().string());
    (void)platform::SetEnv("SSL_CERT_FILE", emulator_->CAFile());
    (void)platform::SetEnv("SB_REGIONS_URL", emulator_->RegionsURL());
    (void)platform::SetEnv("IAM_ENDPOINT", emulator_->BaseURL());
    // Storing a setting also sets the variable of its name for the rest of
    // the process: the region list of the previous test's emulator must go.
    (void)platform::UnsetEnv(std::string(service::kRegionsListKey));
    (void)platform::UnsetEnv(std::string(service::kRegionsCheckedKey));
    // As in the other fixtures, the session is stored before the context is made.
    Login(Session());
    emulator_->Update([](emulator::State& state) { state.namespaces = {"team"}; });
    kit::plugin::PluginContextOptions options;
    options.token_refresher = kit::authentication::NewTokenRefresher();
    context_ = kit::plugin::NewPluginContext("stowbay", std::move(options));
    client_ = service::NewBouncerAPIClient(*context_);
    // Builds go through an HTTP client of their own, which has to be in place before the first
    // ImageBuild.
    client_->SetHTTPClient(service::BuildHTTPClient());
  }
  void TearDown() override { kit::trace::SetLogger(std::make_unique<kit::trace::NullLogger>()); }

  // Build an empty context with `options`; return the stream's lines.
  std::vector<std::string> Build(const buildfront::BuildOptions& options) {
    // Two blocks of 512 zero bytes are the end mark of a tar archive, so this is a well-formed
    // archive without entries.
    auto context = std::make_shared<std::istringstream>(std::string(1024, '\0'));
    buildfront::BuildResponse response = client_->ImageBuild(*context_, context, options);
    EXPECT_EQ(response.OSType, "");
    std::vector<std::string> lines;
    // Reads until the stream ends. A last line counts whether or not it ends in a line feed, so
    // the number of lines says nothing about the final line end; the BuildErrorLine check at the
    // end covers that.
    for (std::string line; std::getline(*response.Body, line);) lines.push_back(line);
    return lines;
  }

  std::unique_ptr<kit::plugin::PluginContext> context_;
  std::unique_ptr<service::BouncerAPIClient> client_;
};

TEST_F(BuildTransport, SendsOnlyTheFirstTagAndAnEmptyArgumentMap) {
  buildfront::BuildOptions options;
  options.Tags = {"team/one:1", "team/two:2"};
  options.Dockerfile = "Dockerfile";
  const std::vector<std::string> lines = Build(options);
  const auto builds = emulator_->RequestsTo("/builds");
  ASSERT_EQ(builds.size(), 1u);
  // The parameters are sorted by name and percent-encoded: {} becomes %7B%7D, "/" becomes %2F and
  // ":" becomes %3A. The second tag is dropped. The first is sent as given, so the registry host
  // must already have been added by the caller, as the build command does.
  EXPECT_EQ(builds[0].query, "buildargs=%7B%7D&dockerfile=Dockerfile&nocache=false&pull=false&t=team%2Fone%3A1");
  EXPECT_EQ(builds[0].upload_bytes, 1024u);
  // The emulator found no Dockerfile in the empty archive.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(nlohmann::json::parse(lines[0])["errorDetail"]["message"], "Cannot locate specified Dockerfile: Dockerfile");
}

TEST_F(BuildTransport, SendsNoCacheAndPullFromTheirOwnOptions) {
  // The options hold no tag and no Dockerfile. The queries show the difference: "t" is left out
  // altogether, while "dockerfile" is sent with an empty value.
  const struct {
    bool no_cache;
    bool pull;
    const char* query;
  } cases[] = {
      {true, false, "buildargs=%7B%7D&dockerfile=&nocache=true&pull=false"},
      {false, true, "buildargs=%7B%7D&dockerfile=&nocache=false&pull=true"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    buildfront::BuildOptions options;
    options.NoCache = c.no_cache;
    options.PullParent = c.pull;
    // The returned lines are of no interest here, as just the query of the request is compared.
    Build(options);
    EXPECT_EQ(emulator_->RequestsTo("/builds").back().query, c.query);
  }
}

TEST_F(BuildTransport, AFailedRequestBecomesExactlyOneWellFormedErrorLine) {
  struct Case {
    Fault fault;
    std::string message;
  };
  // The first message holds quotes and a line feed. Written unescaped, the line feed would split
  // the error into two lines and the quotes would end the JSON string early.
  const Case cases[] = {
      {Fault::Error("/builds", 400, "XB1", "bad \"context\"\nsee above"), "XB1: bad \"context\"\nsee above"},
      // A 401 is not refreshed for a build.
      {Fault::Unauthorized("/builds"), "The provided authorization token has expired."},
      {Fault::NotJSON("/builds", 502), "An internal server error occurred."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    const size_t before = emulator_->RequestsTo("/builds").size();
    emulator_->InjectFault(c.fault);
    const std::vector<std::string> lines = Build({});
    ASSERT_EQ(lines.size(), 1u);
    // Compares the whole parsed object, so an additional member would fail as well. The nested
    // braces build {"errorDetail": {"message": ...}}.
    EXPECT_EQ(nlohmann::json::parse(lines[0]), (nlohmann::json{{"errorDetail", {{"message", c.message}}}}));
    // Growth by exactly one shows that a failed build is not sent again, not even after the 401.
    EXPECT_EQ(emulator_->RequestsTo("/builds").size(), before + 1);
  }
}

TEST(BuildArgs, EncodeSortedWithNullsAndHTMLEscapes) {
  // No arguments give an empty object and not null.
  EXPECT_EQ(service::EncodeBuildArgs({}), "{}");
  // Given as b, a, c and written as a, b, c. The argument without a value becomes null, and the
  // quote and line feed in the last one are escaped.
  EXPECT_EQ(service::EncodeBuildArgs({{"b", "<x>&"}, {"a", std::nullopt}, {"c", "q\"\n"}}),
            R"({"a":null,"b":"\u003cx\u003e\u0026","c":"q\"\n"})");
  // The line feed inside the message is escaped, so the only real one is at the end, where it
  // closes the line for readers of the stream.
  EXPECT_EQ(service::BuildErrorLine("say \"hi\"\nnow"), R"({"errorDetail":{"message":"say \"hi\"\nnow"}})" "\n");
}

}  // namespace
}  // namespace stowbay::e2e
