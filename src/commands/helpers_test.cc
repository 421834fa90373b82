/*
 * Tests the shared command helpers through a real UI that writes to string streams, so that the
 * exact output can be compared. A fixture gives each test its own configuration directory, and
 * plugin contexts are created only after the environment points to it. Helpers that end a command
 * are run through a wrapper that expects the abort exception with empty text. Image names and the
 * abort type need no fixture and are tested on their own.
 */
#include "commands/helpers.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "commands/command_abort.h"
#include "kit/plugin/plugin_context.h"
#include "kit/terminal/ui.h"
#include "platform/environment.h"

namespace stowbay::commands {
namespace {

// A command line whose help is a fixed text.
class FakeCommandLine : public CommandLine {
 public:
  // Keeps a reference to the stream, which must therefore outlive this object.
  FakeCommandLine(std::ostream& out, std::vector<std::string> args) : out_(out), args_(std::move(args)) {}
  const std::vector<std::string>& Args() const override { return args_; }
  bool Bool(std::string_view name) const override { return name == "quiet"; }
  std::string String(std::string_view) const override { return ""; }
  std::vector<std::string> StringSlice(std::string_view) const override { return {}; }
  bool IsSet(std::string_view name) const override { return name == "quiet"; }
  std::string CommandName() const override { return "info"; }
  // Writes to the stream the UI also uses, so one string shows that the help follows the failure
  // text.
  void ShowHelp() const override { out_ << "NAME:\ninfo - Info.\n\nUSAGE:\n   info\n\n"; }

 private:
  std::ostream& out_;
  std::vector<std::string> args_;
};

std::filesystem::path NewConfigHome() {
  std::random_device random;
  for (;;) {
    std::filesystem::path path = std::filesystem::temp_directory_path() /
                                 ("stowbay-commands-test-" + std::to_string(random()) + std::to_string(random()));
    // create_directory returns false when the path already exists; the loop then draws another
    // name, so that no two runs share a directory.
    if (std::filesystem::create_directory(path)) return path;
  }
}

class HelpersTest : public ::testing::Test {
 protected:
  HelpersTest() : ui_(kit::terminal::NewUI(in_, out_, err_)) {
    config_home_ = NewConfigHome();
    // Has to happen before a test calls Context(), so that the context finds this directory and
    // not the user's own configuration.
    EXPECT_TRUE(platform::SetEnv("ORVANECLOUD_CONFIG_HOME", config_home_.string()));
    EXPECT_TRUE(platform::SetEnv("LC_ALL", "en_US.UTF-8"));
    EXPECT_TRUE(platform::SetEnv("ORVANECLOUD_CLI", "orvanecloud"));
  }
  ~HelpersTest() override {
    // With an error code, remove_all reports a failed cleanup without throwing out of the
    // destructor.
    std::error_code ignored;
    std::filesystem::remove_all(config_home_, ignored);
  }

  // Run `body`, which must end with the command abort carrying the empty text.
  template <typename Body>
  void ExpectAbort(Body body) {
    try {
      body();
      // Reached only when the body returned normally, which a helper that must abort may not do.
      ADD_FAILURE() << "no command abort";
    } catch (const CommandAbort& abort) {
      EXPECT_EQ(abort.text(), "");
    }
  }

  std::unique_ptr<kit::plugin::PluginContext> Context() {
    return kit::plugin::NewPluginContext("stowbay", kit::plugin::PluginContextOptions{});
  }

  std::filesystem::path config_home_;
  std::istringstream in_;
  std::ostringstream out_;
  std::ostringstream err_;
  // Declared after the streams because members are built in declaration order and NewUI is handed
  // all three.
  std::unique_ptr<UI> ui_;
};

TEST_F(HelpersTest, FailWithUsagePrintsFailedUsageAndHelp) {
  FakeCommandLine command_line(out_, {"extra"});
  ExpectAbort([&] { FailWithUsage(command_line, *ui_); });
  // The empty line after the usage text comes from the line break FailWithUsage adds to the one
  // Say prints.
  EXPECT_EQ(out_.str(), "FAILED\nIncorrect Usage\n\nNAME:\ninfo - Info.\n\nUSAGE:\n   info\n\n");
  EXPECT_EQ(err_.str(), "");
}

TEST_F(HelpersTest, FailWithErrorPrintsFailedAndMessage) {
  ExpectAbort([&] { FailWithError("Something broke.\nTry again.", *ui_); });
  EXPECT_EQ(out_.str(), "FAILED\nSomething broke.\nTry again.\n\n");
}

TEST_F(HelpersTest, WriteBouncerErrorsReturns) {
  WriteBouncerErrors(*ui_, {"first", "second"});
  EXPECT_EQ(out_.str(), "FAILED\nfirst\nsecond\n");
}

// Its GetMessage takes no context, so WriteBouncerMessage compiles to the branch that calls it
// without one.
struct FakeClient {
  std::string notice;
  std::string GetMessage() { return notice; }
};

TEST_F(HelpersTest, WriteBouncerMessagePrintsOnlyANotice) {
  std::unique_ptr<PluginContext> context = Context();
  FakeClient quiet;
  WriteBouncerMessage(*context, *ui_, quiet);
  EXPECT_EQ(out_.str(), "");
  FakeClient talking{"Maintenance on Sunday."};
  WriteBouncerMessage(*context, *ui_, talking);
  EXPECT_EQ(out_.str(), "\nMaintenance on Sunday.\n");
}

TEST_F(HelpersTest, GetBoolReadsTheSwitch) {
  FakeCommandLine command_line(out_, {});
  EXPECT_TRUE(GetBool("quiet", command_line));
  EXPECT_FALSE(GetBool("force", command_line));
}

TEST_F(HelpersTest, IsLoggedInFailsWithTheLoginCommand) {
  std::unique_ptr<PluginContext> context = Context();
  // The new configuration directory is still empty, so there is neither a token nor an endpoint.
  ExpectAbort([&] { IsLoggedIn(*context, *ui_); });
  EXPECT_EQ(out_.str(),
            "FAILED\nYou are not logged in to Orvane Cloud.\nLog in by running the 'orvanecloud login' command.\n\n");
}

TEST_F(HelpersTest, IsLoggedInNeedsTokenAndEndpoint) {
  std::ofstream(config_home_ / "config.json")
      << R"({"IAMToken":"Bearer abc","APIEndpoint":"https://cloud.example","SDKVersion":"0.2.1"})";
  std::unique_ptr<PluginContext> context = Context();
  EXPECT_TRUE(IsLoggedIn(*context, *ui_));
  EXPECT_EQ(out_.str(), "");

  // The temporary stream replaces the old content and closes at the end of the statement, so the
  // text is on disk before the next context is created. Only the endpoint is gone; the token
  // remains.
  std::ofstream(config_home_ / "config.json") << R"({"IAMToken":"Bearer abc","SDKVersion":"0.2.1"})";
  context = Context();
  ExpectAbort([&] { IsLoggedIn(*context, *ui_); });
  // Comparing the start is enough here, since the test above covers the full message.
  EXPECT_EQ(out_.str().substr(0, 7), "FAILED\n");
}

TEST(ValidateImageName, FollowsTheImageReferenceGrammar) {
  struct Case {
    std::string name;
    bool valid;
  };
  // Many cases come in pairs around a rule: a tag of 128 characters passes and one of 129 fails.
  // "NS/img" passes because the first component may be a domain, while "ns/IMG" fails because the
  // last one must be a lower-case path. The digest ending in "g" has only 31 hexadecimal digits
  // before it, one short of the minimum.
  const Case cases[] = {
      {"ns/img:tag", true},
      {"img", true},
      {"registry.example.com:5000/ns/img@sha256:0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef", true},
      {"registry.example.com:5000/ns/img:1.0@sha256:0123456789abcdef0123456789abcdef", true},
      {"NS/img", true},  // an upper-case first component counts as a domain
      {"localhost:5000/img", true},
      {"a.b/c/d/e", true},
      {"ns/my_img", true},
      {"ns/my__img", true},
      {"ns/my---img", true},
      {"ns/my.img", true},
      {"ns/img:" + std::string(128, 'a'), true},
      {"ns/img:_tag", true},
      {"ns/IMG", false},
      {"ns/img:", false},
      {"", false},
      {"ns/img:" + std::string(129, 'a'), false},
      {"ns/img:-tag", false},
      {"ns/my___img", false},
      {"ns/img.", false},
      {"ns//img", false},
      {"/img", false},
      {"-ns/img", false},
      {"ns/img@sha256:0123", false},
      {"ns/img@sha256:0123456789abcdef0123456789abcdeg", false},
      {"ns/img@:0123456789abcdef0123456789abcdef", false},
      {"ns/img ", false},
      {"ns:5000/img:tag:tag", false},
      {"host-/img", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    base::Expected<void> result = ValidateImageName(c.name);
    EXPECT_EQ(result.has_value(), c.valid);
    if (!result) {
      EXPECT_EQ(result.error().message,
                "The supplied image name was invalid.\nCorrect the image name, and try again.");
    }
  }
}

// Covers the three ways to build an abort: without text, with text, and from an error whose
// message becomes the text.
TEST(CommandAbort, CarriesTextOrErrorMessage) {
  EXPECT_EQ(CommandAbort().text(), "");
  EXPECT_EQ(CommandAbort("3").text(), "3");
  EXPECT_EQ(CommandAbort(base::MakeError("broken")).text(), "broken");
}

}  // namespace
}  // namespace stowbay::commands
