#include "platform/process.h"

#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace stowbay::platform {
namespace {

std::string Shell() {
  auto sh = LookPath("sh");
  EXPECT_TRUE(sh) << sh.error().message;
  return sh ? *sh : "/bin/sh";
}

TEST(LookPath, FindsProgramsOnThePathOnly) {
  auto sh = LookPath("sh");
  ASSERT_TRUE(sh) << sh.error().message;
  EXPECT_EQ(sh->front(), '/');
  EXPECT_EQ(LookPath(*sh).value_or(""), *sh);

  auto missing = LookPath("sb-no-such-program");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "exec: \"sb-no-such-program\": executable file not found in $PATH");
  // A file that is not executable is not a program.
  const std::string plain = (std::filesystem::temp_directory_path() / ("sb-plain-" + std::to_string(getpid()))).string();
  FILE* file = fopen(plain.c_str(), "w");
  ASSERT_NE(file, nullptr);
  fclose(file);
  std::filesystem::permissions(plain, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  EXPECT_FALSE(LookPath(plain));
  std::filesystem::remove(plain);
}

TEST(RunCollectingOutput, FeedsInputAndInterleavesBothStreams) {
  CollectedOutput result = RunCollectingOutput(Shell(), {"-c", "read x; echo \"out $x\"; echo err >&2; echo end"},
                                               "secret\n");
  EXPECT_FALSE(result.error);
  EXPECT_EQ(result.output, "out secret\nerr\nend\n");
}

TEST(RunCollectingOutput, ReportsExitStartAndSignal) {
  CollectedOutput failed = RunCollectingOutput(Shell(), {"-c", "echo denied; exit 3"}, "");
  ASSERT_TRUE(failed.error);
  EXPECT_EQ(failed.error->message, "exit status 3");
  EXPECT_EQ(failed.output, "denied\n");

  CollectedOutput killed = RunCollectingOutput(Shell(), {"-c", "kill -KILL $$"}, "");
  ASSERT_TRUE(killed.error);
  EXPECT_EQ(killed.error->message, "signal: killed");

  CollectedOutput missing = RunCollectingOutput("/nonexistent/program", {}, "");
  ASSERT_TRUE(missing.error);
  EXPECT_EQ(missing.error->message, "fork/exec /nonexistent/program: No such file or directory");
}

TEST(RunCollectingOutput, LargeInputAndOutputDoNotDeadlock) {
  // More than any pipe buffer holds in both directions at once.
  const std::string input(4 * 1024 * 1024, 'x');
  CollectedOutput echoed = RunCollectingOutput(Shell(), {"-c", "cat; cat /dev/null"}, input);
  EXPECT_FALSE(echoed.error);
  EXPECT_EQ(echoed.output.size(), input.size());

  // A child that leaves without reading its input is no failure of ours.
  CollectedOutput ignored = RunCollectingOutput(Shell(), {"-c", "exec 0<&-; echo done"}, input);
  EXPECT_FALSE(ignored.error);
  EXPECT_EQ(ignored.output, "done\n");
}

TEST(RunStreamingLines, HandsOverLinesWhileTheChildRuns) {
  const std::string flag = (std::filesystem::temp_directory_path() / ("sb-stream-" + std::to_string(getpid()))).string();
  std::filesystem::remove(flag);
  // The child waits for the first line to have been seen before it goes on.
  const std::string script = "echo first; while [ ! -e '" + flag + "' ]; do sleep 0.01; done; printf 'second\\r\\nlast'";
  std::vector<std::string> lines;
  auto ran = RunStreamingLines(Shell(), {"-c", script}, [&](std::string_view line) {
    lines.emplace_back(line);
    if (lines.size() == 1) {
      FILE* created = fopen(flag.c_str(), "w");
      if (created) fclose(created);
    }
  });
  std::filesystem::remove(flag);
  EXPECT_TRUE(ran) << (ran ? "" : ran.error().message);
  EXPECT_EQ(lines, (std::vector<std::string>{"first", "second", "last"}));
}

TEST(RunStreamingLines, LongLinesComeInPiecesAndErrorsAreDiscarded) {
  // The standard error is large too: a child writing to a pipe nobody reads
  // would hang.
  std::vector<std::string> lines;
  auto ran = RunStreamingLines(
      Shell(), {"-c", "head -c 200000 /dev/zero | tr '\\0' e >&2; head -c 150000 /dev/zero | tr '\\0' a; echo; exit 4"},
      [&](std::string_view line) { lines.emplace_back(line); });
  ASSERT_FALSE(ran);
  EXPECT_EQ(ran.error().message, "exit status 4");
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].size(), kMaxStreamedLine);
  EXPECT_EQ(lines[1].size(), kMaxStreamedLine);
  EXPECT_EQ(lines[2], std::string(150000 - 2 * kMaxStreamedLine, 'a'));

  // A line of exactly the limit stays one line, whatever pieces the pipe
  // hands it over in.
  lines.clear();
  ran = RunStreamingLines(Shell(), {"-c", "head -c 65536 /dev/zero | tr '\\0' b; echo; echo next"},
                          [&](std::string_view line) { lines.emplace_back(line); });
  ASSERT_TRUE(ran);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].size(), kMaxStreamedLine);
  EXPECT_EQ(lines[0].find_first_not_of('b'), std::string::npos);
  EXPECT_EQ(lines[1], "next");
}

TEST(RunStreamingLines, PassesInterruptsOnToTheChildAndWaitsForIt) {
  // The child says "ready", then notes the signals it gets and ends on one,
  // or by itself after a while.
  const std::string child =
      "trap 'echo got INT; exit 3' INT; trap 'echo got TERM; exit 3' TERM; trap 'echo got HUP; exit 3' HUP; "
      "echo ready; i=0; while [ $i -lt 40 ]; do sleep 0.05; i=$((i+1)); done; echo ended by itself";
  const std::string ignoring =
      "trap '' INT; echo ready; i=0; while [ $i -lt 40 ]; do sleep 0.05; i=$((i+1)); done; echo ended by itself";
  // A wrapper that ends on the signal at once, while its own child goes on
  // and holds the output open.
  const std::string wrapper = "echo ready; sh -c 'sleep 1; echo late'; echo after";
  constexpr std::chrono::milliseconds kShortGrace{200};
  struct Case {
    std::string label;
    std::string script;
    int signal_number;
    int signals_sent;
    bool ignored_here;  // the signal is ignored in this process
    std::chrono::milliseconds grace;
    std::string lines;
    int ends_with;  // the signal this process ends with; 0: it returns
  } cases[] = {
      {"interrupt", child, SIGINT, 1, false, kChildStopGrace, "ready\ngot INT\n", SIGINT},
      {"termination", child, SIGTERM, 1, false, kChildStopGrace, "ready\ngot TERM\n", SIGTERM},
      {"hangup", child, SIGHUP, 1, false, kChildStopGrace, "ready\ngot HUP\n", SIGHUP},
      {"a second one stops a child that ignores the first", ignoring, SIGINT, 2, false, kChildStopGrace, "ready\n",
       SIGINT},
      {"a child that ignores it is stopped after the grace", ignoring, SIGINT, 1, false, kShortGrace, "ready\n",
       SIGINT},
      {"the output is not waited for past the grace", wrapper, SIGTERM, 1, false, kShortGrace, "ready\n", SIGTERM},
      {"ignored here, so not passed on", child, SIGINT, 1, true, kChildStopGrace, "ready\nended by itself\n", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    int report[2];
    ASSERT_EQ(pipe(report), 0);
    const pid_t tester = fork();
    ASSERT_GE(tester, 0);
    if (tester == 0) {
      // The signal goes to this process alone, not to its group.
      close(report[0]);
      if (c.ignored_here) signal(c.signal_number, SIG_IGN);
      auto ran = RunStreamingLines(
          Shell(), {"-c", c.script},
          [&](std::string_view line) {
            const std::string text = std::string(line) + "\n";
            (void)!write(report[1], text.data(), text.size());
            if (line == "ready") {
              for (int i = 0; i < c.signals_sent; ++i) kill(getpid(), c.signal_number);
            }
          },
          c.grace);
      _exit(0);
    }
    close(report[1]);
    std::string lines;
    char buffer[256];
    for (ssize_t got; (got = read(report[0], buffer, sizeof buffer)) > 0;) lines.append(buffer, static_cast<size_t>(got));
    close(report[0]);
    int status = 0;
    ASSERT_EQ(waitpid(tester, &status, 0), tester);
    EXPECT_EQ(lines, c.lines);
    if (c.ends_with == 0) {
      EXPECT_TRUE(WIFEXITED(status));
    } else {
      EXPECT_EQ(WIFSIGNALED(status) ? WTERMSIG(status) : 0, c.ends_with);
    }
  }
}

TEST(RunCollectingOutput, StopsAChildThatIgnoresATerminationAfterTheGrace) {
  const std::string marker = (std::filesystem::temp_directory_path() / ("sb-ignored-" + std::to_string(getpid()))).string();
  std::filesystem::remove(marker);
  const pid_t tester = fork();
  ASSERT_GE(tester, 0);
  if (tester == 0) {
    // The child reads its input, then asks for the signal and ignores it.
    (void)RunCollectingOutput(Shell(), {"-c", "trap '' TERM; read x; kill -TERM $PPID; sleep 2; echo > '" + marker + "'"},
                              "go\n", std::chrono::milliseconds(200));
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(tester, &status, 0), tester);
  EXPECT_EQ(WIFSIGNALED(status) ? WTERMSIG(status) : 0, SIGTERM);
  EXPECT_FALSE(std::filesystem::exists(marker)) << "the child ended by itself";
  std::filesystem::remove(marker);
}

}  // namespace
}  // namespace stowbay::platform
