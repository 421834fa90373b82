// Runs the built stowbay executable the way the host does, with a scrubbed
// environment and an empty host configuration.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/environment.h"
#include "plugin/test_environment.h"

namespace stowbay::plugin {
namespace {

struct Result {
  int code = -1;
  std::string out;
  std::string err;
};

// Makes one shell word of any text. Within single quotes the shell treats no character as special
// except the closing quote, so a quote inside the word closes the string, adds an escaped quote
// and opens it again: it's becomes 'it'\''s'. An empty word becomes '' and still counts as an
// argument.
std::string ShellQuote(const std::string& word) {
  std::string quoted = "'";
  for (char c : word) {
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  return quoted + "'";
}

// Binary mode keeps line ends as the program wrote them. A file that is empty or cannot be opened
// gives an empty string.
std::string ReadAll(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Each test gets its own fixture object and so its own directory, which holds the host
// configuration in "home" next to the captured output. A test can therefore damage the
// configuration without affecting the others.
class StowbayProcess : public ::testing::Test {
 protected:
  StowbayProcess() : work_(testing::NewTemporaryDirectory("stowbay-process-test-")) {
    std::filesystem::create_directory(work_ / "home");
  }
  ~StowbayProcess() override {
    // The overload with an error code keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(work_, ignored);
  }

  Result Run(const std::vector<std::string>& args, const std::vector<std::string>& environment = {}) {
    std::string build_dir = platform::GetEnv("SB_BUILD_DIR");
    if (build_dir.empty()) build_dir = ".";
    // env -i drops the inherited variables, so settings of the developer's shell cannot change the
    // results. Extra variables follow the defaults, and a later assignment of the same name wins.
    std::string command = "env -i LANG=en_US.UTF-8 ORVANECLOUD_CONFIG_HOME=" + ShellQuote((work_ / "home").string());
    for (const std::string& variable : environment) command += " " + ShellQuote(variable);
    command += " " + ShellQuote((std::filesystem::path(build_dir) / "stowbay").string());
    for (const std::string& arg : args) command += " " + ShellQuote(arg);
    // The exit status goes through its own file because echo runs after the program in the same
    // shell line. Each redirection truncates its file, so a second Run in one test sees only its
    // own output.
    command += " >" + ShellQuote((work_ / "out").string()) + " 2>" + ShellQuote((work_ / "err").string()) +
               " </dev/null; echo $? >" + ShellQuote((work_ / "rc").string());
    (void)std::system(command.c_str());
    Result result;
    result.code = std::atoi(ReadAll(work_ / "rc").c_str());
    result.out = ReadAll(work_ / "out");
    result.err = ReadAll(work_ / "err");
    return result;
  }

  std::filesystem::path work_;
};

// Counts by text, not by parsing: it relies on compact JSON in which "Namespace" is the first key
// of each command.
std::size_t CountCommands(const std::string& json) {
  std::size_t count = 0;
  for (std::size_t at = json.find("{\"Namespace\":\"sb\""); at != std::string::npos;
       at = json.find("{\"Namespace\":\"sb\"", at + 1)) {
    ++count;
  }
  return count;
}

TEST_F(StowbayProcess, AnswersTheMetadataRequest) {
  Result plain = Run({"SendMetadata"});
  EXPECT_EQ(plain.code, 0);
  // Searching backwards from position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(plain.out.rfind("{\"Name\":\"stowbay\",\"Aliases\":null,", 0), 0u);
  EXPECT_EQ(plain.out.back(), '}');  // no line break at the end
  EXPECT_EQ(CountCommands(plain.out), 29u);  // 28 and image-prune
  EXPECT_EQ(plain.err, "");

  Result hidden = Run({"SendMetadata"}, {"SB_HIDDEN=1"});
  EXPECT_EQ(hidden.code, 0);
  EXPECT_EQ(CountCommands(hidden.out), 30u);
  EXPECT_NE(hidden.out.find("\"Name\":\"hidden-test\",\"Alias\":\"\""), std::string::npos);

  // A variable that is set but empty counts as unset, hence 29 again and not 30.
  Result empty = Run({"SendMetadata"}, {"SB_HIDDEN="});
  EXPECT_EQ(CountCommands(empty.out), 29u);
}

// The metadata request is recognised only as the exact, sole argument: an extra word or another
// case makes it an unknown command with code 3. An option error gives code 1 and leaves stderr
// empty.
TEST_F(StowbayProcess, ExitCodes) {
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string err;
  };
  const Case cases[] = {
      {{"SendMetadata", "x"}, 3, "No help topic for 'SendMetadata'\n"},
      {{"sendmetadata"}, 3, "No help topic for 'sendmetadata'\n"},
      {{"hidden-test"}, 3, "No help topic for 'hidden-test'\n"},
      {{"namespace-list", "--help"}, 0, ""},
      {{"namespace-list", "--bogus"}, 1, ""},
      {{"--version"}, 0, ""},
      {{}, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.empty() ? "(none)" : c.args.front());
    Result result = Run(c.args);
    EXPECT_EQ(result.code, c.code);
    EXPECT_EQ(result.err, c.err);
  }
  EXPECT_EQ(Run({"--version"}).out, "stowbay version 0.1.368\n");
  EXPECT_EQ(Run({"hidden-test"}, {"SB_HIDDEN=1"}).code, 0);
}

TEST_F(StowbayProcess, FailedCommandEndsWithTwoEmptyLines) {
  Result result = Run({"namespace-list"});
  EXPECT_EQ(result.code, 1);
  EXPECT_EQ(result.out.rfind("FAILED\n", 0), 0u);
  // Without this check the subtraction below would wrap around for output shorter than three
  // bytes.
  ASSERT_GE(result.out.size(), 3u);
  // The first of the three newlines ends the last line of text; the other two are the empty lines.
  EXPECT_EQ(result.out.substr(result.out.size() - 3), "\n\n\n");
}

TEST_F(StowbayProcess, DamagedHostConfigurationIsAConfigurationError) {
  // The temporary stream closes at the end of the statement, so the text is on disk before the
  // program starts.
  std::ofstream(work_ / "home" / "config.json") << "not json";
  Result result = Run({"namespace-list"});
  EXPECT_EQ(result.code, 1);
  EXPECT_EQ(result.out.rfind("configuration error: ", 0), 0u);
  EXPECT_EQ(result.out.back(), '\n');
  // The metadata request builds no context.
  EXPECT_EQ(Run({"SendMetadata"}).code, 0);
}

TEST_F(StowbayProcess, ConfigurationErrorsNeverQuoteTheFile) {
  const std::string token = "eyJhbGciOiJSUzI1NiJ9.c2VjcmV0LWluLWNvbmZpZw.c2ln";
  const std::string file = (work_ / "home" / "config.json").string();
  std::ofstream(file) << "{\n  \"IAMToken\": \"Bearer " + token + "\n}\n";
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{"namespace-list"}, {"namespace-list", "--help"}, {"region"}}) {
    SCOPED_TRACE(args.back());
    Result result = Run(args);
    EXPECT_EQ(result.out.find(token), std::string::npos) << result.out;
    EXPECT_EQ(result.err.find(token), std::string::npos) << result.err;
    EXPECT_EQ(result.out.find("last read"), std::string::npos) << result.out;
    // A run may also succeed here; only a failing one must give this exact message, with the
    // position but not the content.
    if (result.code != 0) {
      EXPECT_EQ(result.code, 1);
      EXPECT_EQ(result.out, "configuration error: " + file +
                                ": parse error at line 2, column 71: syntax error while parsing value - invalid "
                                "string: control character U+000A (LF) must be escaped to \\u000A or \\n\n");
    }
  }
}

}  // namespace
}  // namespace stowbay::plugin
