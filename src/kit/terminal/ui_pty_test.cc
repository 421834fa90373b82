// Prompts on a pseudo-terminal. POSIX only: the test drives the terminal's
// other side itself.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <istream>
#include <sstream>
#include <streambuf>
#include <thread>

#include "kit/terminal/ui.h"

namespace stowbay::kit::terminal {
namespace {

// An input stream buffer reading a file descriptor one byte at a time.
class FdBuf : public std::streambuf {
 public:
  explicit FdBuf(int fd) : fd_(fd) {}

 protected:
  // Offers a single byte at a time, so nothing is taken from the terminal before the reader needs
  // it. End of input and a read error both become eof.
  int_type underflow() override {
    ssize_t n = read(fd_, &byte_, 1);
    if (n != 1) return traits_type::eof();
    setg(&byte_, &byte_, &byte_ + 1);
    return traits_type::to_int_type(byte_);
  }

 private:
  int fd_;
  char byte_ = 0;
};

// Holds both ends of one terminal: `master_` plays keyboard and screen, `slave_` is the side the
// prompt reads and changes.
class PseudoTerminal : public ::testing::Test {
 protected:
  void SetUp() override {
    // `O_NOCTTY` keeps the new terminal from becoming the test process's controlling terminal. The
    // slave side can be opened only after `grantpt` and `unlockpt`.
    master_ = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master_, 0);
    ASSERT_EQ(grantpt(master_), 0);
    ASSERT_EQ(unlockpt(master_), 0);
    slave_ = open(ptsname(master_), O_RDWR | O_NOCTTY);
    ASSERT_GE(slave_, 0);
    SetColorSupport(false);
  }
  void TearDown() override {
    // Either descriptor may still be -1 if `SetUp` stopped early, and a test may have closed the
    // master itself.
    if (slave_ >= 0) close(slave_);
    if (master_ >= 0) close(master_);
  }

  // The echo flag belongs to the terminal, not to a descriptor, so changes made by another thread
  // or a child process show here.
  bool EchoOn() {
    struct termios state;
    EXPECT_EQ(tcgetattr(slave_, &state), 0);
    return (state.c_lflag & ECHO) != 0;
  }

  // Wait until the terminal's echo is off; false after five seconds.
  bool WaitForEchoOff() {
    for (int i = 0; i < 5000; ++i) {
      if (!EchoOn()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
  }

  void Type(std::string_view text) { ASSERT_EQ(write(master_, text.data(), text.size()), ssize_t(text.size())); }

  // Everything the terminal has shown so far.
  std::string Screen() {
    std::string screen;
    struct pollfd ready = {master_, POLLIN, 0};
    // Stops at the first 50 milliseconds without new output.
    while (poll(&ready, 1, 50) == 1 && (ready.revents & POLLIN)) {
      char buffer[256];
      ssize_t n = read(master_, buffer, sizeof buffer);
      if (n <= 0) break;
      screen.append(buffer, static_cast<std::size_t>(n));
    }
    return screen;
  }

  int master_ = -1;
  int slave_ = -1;
};

TEST_F(PseudoTerminal, PlainAnswerIsEchoedByTheTerminalOnly) {
  ASSERT_TRUE(EchoOn());
  FdBuf buffer(slave_);
  std::istream in(&buffer);
  // The prompt writes to a string while the terminal echoes to `master_`, so the two can be
  // checked apart.
  std::ostringstream out;
  Type("bob\n");
  std::string name;
  ASSERT_TRUE(Prompt("Name", {}, {.HideDefault = true}, in, out, slave_).Resolve(&name));
  EXPECT_EQ(name, "bob");
  // Not written back: the terminal has already shown it.
  EXPECT_EQ(out.str(), "Name> ");
  EXPECT_NE(Screen().find("bob"), std::string::npos);
}

TEST_F(PseudoTerminal, HiddenAnswerIsNotEchoedAndEchoComesBack) {
  FdBuf buffer(slave_);
  std::istream in(&buffer);
  std::ostringstream out;
  // `Resolve` blocks, so typing needs its own thread. It waits for echo to go off, or the terminal
  // itself could show the password.
  std::thread typist([this] {
    if (WaitForEchoOff()) Type("s3cret\n");
  });
  std::string password;
  auto result = Prompt("Password", {}, {.Required = true, .HideInput = true}, in, out, slave_).Resolve(&password);
  // Joined before the assertions, because returning with a joinable thread would end the program.
  typist.join();
  ASSERT_TRUE(result);
  EXPECT_EQ(password, "s3cret");
  // The prompt adds the line feed itself, as the typed one is not echoed.
  EXPECT_EQ(out.str(), "Password> \n");
  EXPECT_EQ(Screen().find("s3cret"), std::string::npos);
  EXPECT_TRUE(EchoOn());
}

TEST_F(PseudoTerminal, SignalDuringHiddenInputRestoresTerminalAndExitsWithTwo) {
  for (int signal_number : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(signal_number);
    ASSERT_TRUE(EchoOn());
    // The signal ends the process that is prompting, so the prompt runs in a child while the
    // parent watches the shared terminal.
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // Ends a child left waiting if the parent gives up early.
      alarm(10);
      FdBuf buffer(slave_);
      std::istream in(&buffer);
      std::ostringstream out;
      std::string password;
      (void)Prompt("Password", {}, {.HideInput = true}, in, out, slave_).Resolve(&password);
      // Status 0 would mean the prompt returned; `_exit` also skips the exit handlers inherited
      // from the parent.
      _exit(0);
    }
    // Only once echo is off is there a changed terminal state to restore.
    ASSERT_TRUE(WaitForEchoOff());
    kill(child, signal_number);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // Separates an exit by the child's own choice from death by the signal.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 2);
    EXPECT_TRUE(EchoOn());
  }
}

TEST_F(PseudoTerminal, DataOnATerminalIsFilteredLikeOtherText) {
  // The UI asks the descriptor whether its output is a terminal.
  std::istringstream in;
  std::ostringstream out;
  std::ostringstream err;
  // The slave descriptor alone selects filtering; the text still lands in `out`, where it can be
  // compared.
  auto ui = NewUI(in, out, err, -1, slave_);
  const std::string bad = "\xEF\xBF\xBD";
  // Escape, bell, delete and the direction override each become one replacement character, while
  // the tab and the `ä` pass.
  ui->SayData("\x1b]52;c;ZXZpbA==\x07\x7f\u202Ex\tä");
  ui->DataWriter() << "\x1b[8m" << "\n";
  EXPECT_EQ(out.str(), bad + "]52;c;ZXZpbA==" + bad + bad + bad + "x\tä\n" + bad + "[8m\n");
}

TEST_F(PseudoTerminal, ReadErrorOnAClosedTerminal) {
  FdBuf buffer(slave_);
  std::istream in(&buffer);
  std::ostringstream out;
  // Closing the master leaves the slave without a peer, so its read gives no byte and the prompt
  // sees end of input.
  close(master_);
  // Keeps `TearDown` from closing the same descriptor number again.
  master_ = -1;
  std::string name;
  auto result = Prompt("Name", {}, {}, in, out, slave_).Resolve(&name);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, "Could not read from input: EOF");
}

}  // namespace
}  // namespace stowbay::kit::terminal
