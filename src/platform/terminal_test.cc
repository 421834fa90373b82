/*
 * Checks terminal detection and the echo guard on a pseudo-terminal, so the tests need no real
 * terminal to run in. The fixture opens a fresh pair for each test that uses it. Pipes serve as
 * the counterexample that is not a terminal.
 */
#include "platform/terminal.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <fcntl.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

namespace stowbay::platform {
namespace {

class PseudoTerminalPair : public ::testing::Test {
 protected:
  void SetUp() override {
    // O_NOCTTY keeps the pair from becoming the controlling terminal of the test process.
    master_ = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master_, 0);
    ASSERT_EQ(grantpt(master_), 0);
    ASSERT_EQ(unlockpt(master_), 0);
    slave_ = open(ptsname(master_), O_RDWR | O_NOCTTY);
    ASSERT_GE(slave_, 0);
  }
  void TearDown() override {
    close(slave_);
    close(master_);
  }

  tcflag_t LocalFlags() {
    struct termios state;
    EXPECT_EQ(tcgetattr(slave_, &state), 0);
    return state.c_lflag;
  }

  int master_ = -1;
  int slave_ = -1;
};

TEST_F(PseudoTerminalPair, IsTerminalOnlyForTerminals) {
  EXPECT_TRUE(IsTerminal(slave_));
  int pipe_fds[2];
  ASSERT_EQ(pipe(pipe_fds), 0);
  EXPECT_FALSE(IsTerminal(pipe_fds[0]));
  EXPECT_FALSE(IsTerminal(pipe_fds[1]));
  close(pipe_fds[0]);
  close(pipe_fds[1]);
  EXPECT_FALSE(IsTerminal(-1));
}

TEST_F(PseudoTerminalPair, EchoOffGuardRestoresTheTerminal) {
  const tcflag_t before = LocalFlags();
  // Echo has to be on at the start, or the check that the guard turns it off would prove nothing.
  ASSERT_TRUE(before & ECHO);
  {
    EchoOffGuard guard(slave_);
    EXPECT_TRUE(guard.active());
    EXPECT_FALSE(LocalFlags() & ECHO);
    EXPECT_TRUE(LocalFlags() & ICANON);
    EXPECT_TRUE(LocalFlags() & ISIG);
    // A second guard while one is active leaves the terminal alone.
    EchoOffGuard nested(slave_);
    // The inactive guard is destroyed first and its destructor returns at once, so the outer guard
    // still does the restoring that is checked below.
    EXPECT_FALSE(nested.active());
  }
  EXPECT_EQ(LocalFlags(), before);
}

TEST(EchoOffGuard, DoesNothingOnAPipe) {
  int pipe_fds[2];
  ASSERT_EQ(pipe(pipe_fds), 0);
  {
    EchoOffGuard guard(pipe_fds[0]);
    EXPECT_FALSE(guard.active());
  }
  close(pipe_fds[0]);
  close(pipe_fds[1]);
}

}  // namespace
}  // namespace stowbay::platform
#endif
