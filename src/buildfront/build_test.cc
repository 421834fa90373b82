/*
 * Runs the build front end against a fake engine that reads the uploaded context and answers with
 * a fixed message stream. The fixture makes a temporary directory holding one Dockerfile, and a
 * fake command-line context captures standard output and standard error in strings. Tests set
 * flags, execute the build, then compare the options and bytes the engine received and the text
 * the user would see. The build argument helpers are tested directly, without the fixture.
 */
#include "buildfront/build.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "platform/environment.h"

namespace stowbay::buildfront {
namespace {

namespace fs = std::filesystem;

// Reads the whole context and answers `answer`; keeps what it was asked.
class FakeEngine : public EngineClient {
 public:
  explicit FakeEngine(std::string answer) : answer_(std::move(answer)) {}

  base::Expected<BuildResponse> ImageBuild(std::shared_ptr<std::istream> context,
                                           const BuildOptions& options) override {
    // Reading to the end is what drives the upload, including the progress report that the
    // expected outputs contain.
    uploaded = std::string((std::istreambuf_iterator<char>(*context)), std::istreambuf_iterator<char>());
    asked = options;
    // The second field, the engine's system type, is left empty.
    return BuildResponse{std::make_shared<std::istringstream>(answer_), ""};
  }
  std::string DaemonHost() override { return ""; }

  BuildOptions asked;
  std::string uploaded;

 private:
  std::string answer_;
};

// Reports no terminal, so progress appears as one line without carriage returns and the expected
// texts stay fixed. It holds the engine by reference, so the engine must be declared first.
class FakeCLI : public BuildCLI {
 public:
  explicit FakeCLI(FakeEngine& engine) : engine_(engine) {}
  EngineClient& Client() override { return engine_; }
  std::ostream& Out() override { return out; }
  std::ostream& Err() override { return err; }
  bool OutIsTerminal() override { return false; }

  std::ostringstream out;
  std::ostringstream err;

 private:
  FakeEngine& engine_;
};

class BuildFrontEnd : public ::testing::Test {
 protected:
  // The random number in the name keeps test runs on the same machine apart.
  BuildFrontEnd() : dir_(fs::temp_directory_path() / ("sb-build-" + std::to_string(std::random_device()()))) {
    fs::create_directories(dir_);
    // The temporary stream closes at the end of this statement, so the file is complete before a
    // test packs it.
    std::ofstream(dir_ / "Dockerfile") << "FROM scratch\n";
  }
  ~BuildFrontEnd() override { fs::remove_all(dir_); }

  fs::path dir_;
};

TEST(ValidateBuildArg, TakesAMissingValueFromTheEnvironment) {
  // Changes the environment of the whole test process. The second name is removed explicitly so
  // that the result does not depend on the caller's environment.
  ASSERT_TRUE(platform::SetEnv("SB_TEST_BUILD_ARG", "from env"));
  ASSERT_TRUE(platform::UnsetEnv("SB_TEST_UNSET_ARG"));
  const std::pair<std::string, std::string> cases[] = {
      {"A=1", "A=1"},
      {"A=", "A="},
      {"A=b=c", "A=b=c"},
      {"SB_TEST_BUILD_ARG", "SB_TEST_BUILD_ARG=from env"},
      {"SB_TEST_UNSET_ARG", "SB_TEST_UNSET_ARG"},
  };
  for (const auto& [in, want] : cases) {
    auto got = ValidateBuildArg(in);
    ASSERT_TRUE(got) << in;
    EXPECT_EQ(*got, want);
  }
  EXPECT_FALSE(ValidateBuildArg("=value"));

  // "A" comes twice and keeps the later value, "B" has none, and "C" is split at its first equals
  // sign only.
  const auto map = ConvertKVStringsToMapWithNil({"A=1", "B", "A=2", "C=x=y"});
  const std::map<std::string, std::optional<std::string>> want = {{"A", "2"}, {"B", std::nullopt}, {"C", "x=y"}};
  EXPECT_EQ(map, want);
}

TEST_F(BuildFrontEnd, SendsTheOptionsAndShowsTheStream) {
  // The answer is two JSON objects, one per line. The doubled backslash leaves an escape inside
  // the JSON string, while the plain line feeds separate the messages.
  FakeEngine engine("{\"stream\":\"Step 1/1 : FROM scratch\\n\"}\n{\"stream\":\"Successfully built 0123abcd\\n\"}\n");
  FakeCLI cli(engine);
  BuildCommand build(cli);
  ASSERT_TRUE(build.SetFlag("tag", "host/ns/app:1"));
  ASSERT_TRUE(build.SetFlag("build-arg", "K=V"));
  ASSERT_TRUE(build.SetFlag("no-cache", "true"));
  ASSERT_TRUE(build.SetFlag("disable-content-trust", "true"));
  // A refused value must leave the flag as it was, which the check of `PullParent` below confirms.
  EXPECT_FALSE(build.SetFlag("pull", "maybe"));
  ASSERT_TRUE(build.Execute({dir_.string()}));

  EXPECT_EQ(engine.asked.Tags, std::vector<std::string>{"host/ns/app:1"});
  EXPECT_EQ(engine.asked.Dockerfile, "Dockerfile");
  EXPECT_TRUE(engine.asked.NoCache);
  EXPECT_FALSE(engine.asked.PullParent);
  EXPECT_EQ(engine.asked.BuildArgs.at("K"), "V");
  // One header and one block of content, then two zero blocks.
  EXPECT_EQ(engine.uploaded.size(), 4u * 512);
  // The 2048 bytes sent show as 2.048kB in units of 1000. That is seven characters padded to
  // eight, hence the two spaces before the figure.
  EXPECT_EQ(cli.out.str(),
            "Sending build context to Docker daemon  2.048kB\n"
            "Step 1/1 : FROM scratch\n"
            "Successfully built 0123abcd\n");
}

TEST_F(BuildFrontEnd, QuietPrintsTheImageIDOrHandsTheOutputToStandardErrorOnFailure) {
  {
    FakeEngine engine("{\"stream\":\"Step 1/1 : FROM scratch\\n\"}\n{\"stream\":\"Successfully built 0123abcd\\n\"}\n");
    FakeCLI cli(engine);
    BuildCommand build(cli);
    ASSERT_TRUE(build.SetFlag("quiet", "true"));
    ASSERT_TRUE(build.Execute({dir_.string()}));
    // Without an "aux" message the ID comes from the last line.
    EXPECT_EQ(cli.out.str(), "0123abcd\n");
    // On success the held progress and build output are dropped, not moved to standard error.
    EXPECT_EQ(cli.err.str(), "");
  }
  {
    // The error detail has a message but no code, so the command reports code 1.
    FakeEngine engine("{\"stream\":\"Step 1/1 : FROM scratch\\n\"}\n{\"errorDetail\":{\"message\":\"no space\"}}\n");
    FakeCLI cli(engine);
    BuildCommand build(cli);
    ASSERT_TRUE(build.SetFlag("quiet", "true"));
    auto failed = build.Execute({dir_.string()});
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message, "Status: no space, Code: 1");
    EXPECT_EQ(cli.out.str(), "");
    // The held text comes in the order progress, then build output. The error itself is only
    // returned, leaving it to the caller to print.
    EXPECT_EQ(cli.err.str(), "Sending build context to Docker daemon  2.048kB\nStep 1/1 : FROM scratch\n");
  }
}

}  // namespace
}  // namespace stowbay::buildfront
