/*
 * Runs the process helpers against a real command interpreter: each test looks up its path first,
 * and the second passes that path to the collecting and the streaming runner.
 */
#include "platform/process.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace stowbay::platform {
namespace {

// The system's own command interpreter stands in for docker.exe: it is
// found on PATH through PATHEXT without its ".exe".
TEST(ProcessWindows, LookPathTriesThePathextSuffixes) {
  auto found = LookPath("cmd");
  ASSERT_TRUE(found) << found.error().message;
  // The suffix "\cmd.exe" is 8 characters long; the size is checked first because on a shorter
  // path the start position would wrap around and substr would throw.
  EXPECT_EQ(found->size() > 8 ? found->substr(found->size() - 8) : "", "\\cmd.exe") << *found;
  auto missing = LookPath("sb-no-such-program");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "exec: \"sb-no-such-program\": executable file not found in %PATH%");
}

TEST(ProcessWindows, RunsAProgramAndSeesItsOutputAndExitStatus) {
  auto found = LookPath("cmd");
  ASSERT_TRUE(found);
  CollectedOutput ok = RunCollectingOutput(*found, {"/c", "echo one"}, "");
  EXPECT_FALSE(ok.error) << ok.error->message;
  EXPECT_NE(ok.output.find("one"), std::string::npos) << ok.output;

  CollectedOutput failed = RunCollectingOutput(*found, {"/c", "exit 3"}, "");
  ASSERT_TRUE(failed.error);
  EXPECT_EQ(failed.error->message, "exit status 3");

  std::vector<std::string> lines;
  auto streamed = RunStreamingLines(*found, {"/c", "echo a& echo b"}, [&](std::string_view line) {
    lines.emplace_back(line);
  });
  ASSERT_TRUE(streamed) << streamed.error().message;
  ASSERT_EQ(lines.size(), 2u);
  // Only the first character is compared, so trailing ones are accepted here, while the second
  // line must be exactly "b", with no line ending left on it.
  EXPECT_EQ(lines[0].substr(0, 1), "a");
  EXPECT_EQ(lines[1], "b");
}

}  // namespace
}  // namespace stowbay::platform
