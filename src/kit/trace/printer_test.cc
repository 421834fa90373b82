#include "kit/trace/printer.h"

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

#include "kit/terminal/color.h"

namespace stowbay::kit::trace {
namespace {

namespace fs = std::filesystem;

std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// A fresh directory below the test's temporary directory.
class TraceFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::path(::testing::TempDir()) /
           ("kit_trace_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override {
    std::error_code ignored;
    fs::permissions(dir_, fs::perms::owner_all, fs::perm_options::add, ignored);
    fs::remove_all(dir_, ignored);
  }

  fs::path dir_;
};

// Capture what is written to standard error while alive.
class CaptureStderr {
 public:
  CaptureStderr() : previous_(std::cerr.rdbuf(captured_.rdbuf())) {}
  ~CaptureStderr() { std::cerr.rdbuf(previous_); }
  std::string text() const { return captured_.str(); }

 private:
  std::ostringstream captured_;
  std::streambuf* previous_;
};

TEST(StreamLogger, MasksCredentialsInEveryURL) {
  std::ostringstream out;
  auto logger = NewStreamLogger(out);
  const std::string url = "https://robot:s3cret@regions.example/list.json?sig=abc&v=2";
  const std::string masked = "https://[PRIVATE DATA HIDDEN]@regions.example/list.json?sig=[PRIVATE DATA HIDDEN]"
                             "&v=[PRIVATE DATA HIDDEN]";
  logger->Printf("Error retrieving regions list from server. Get \"%s\": refused", url);
  logger->Print("url: ", url);
  logger->Println("url:", url);
  EXPECT_EQ(out.str(), "Error retrieving regions list from server. Get \"" + masked + "\": refused\nurl: " + masked +
                           "\nurl: " + masked + "\n");
}

TEST(StreamLogger, MasksCredentialsInEveryRecord) {
  std::ostringstream out;
  auto logger = NewStreamLogger(out);
  const std::string answer = R"(200 OK {"token":"eyJhbGciOi.eyJqdGkiOi.c2ln","readonly":true})";
  const std::string masked = R"(200 OK {"token":"[PRIVATE DATA HIDDEN]","readonly":true})";
  logger->Printf("Request succeeded. response object: %v", answer);
  logger->Print("body: ", answer);
  logger->Println("body:", answer);
  logger->Println("form: grant_type=refresh_token&refresh_token=r3fr3sh&x=1");
  EXPECT_EQ(out.str(), "Request succeeded. response object: " + masked + "\nbody: " + masked + "\nbody: " + masked +
                           "\nform: grant_type=refresh_token&refresh_token=[PRIVATE DATA HIDDEN]&x=1\n");
}

TEST(StreamLogger, RecordsForATerminalCannotSteerIt) {
  terminal::SetColorSupport(true);
  std::string record = "\n";
  record += terminal::HeaderColor("RESPONSE:");
  record += "\nHTTP/1.1 200 OK\r\nX-A: b\r\n\r\n\x1b]0;title\x07\x1b[8mhidden\rover\u202E\n";
  terminal::SetColorSupport(false);
  const std::string bad = "\xEF\xBF\xBD";
  {
    SCOPED_TRACE("terminal");
    std::ostringstream out;
    NewStreamLogger(out, /*terminal=*/true)->Printf("%s", record);
    EXPECT_EQ(out.str(), "\n\x1b[1mRESPONSE:\x1b[0m\nHTTP/1.1 200 OK\nX-A: b\n\n" + bad + "]0;title" + bad + bad +
                             "[8mhidden" + bad + "over" + bad + "\n");
  }
  {
    SCOPED_TRACE("file or pipe");
    std::ostringstream out;
    NewStreamLogger(out)->Printf("%s", record);
    EXPECT_EQ(out.str(), record);
  }
}

TEST(StreamLogger, OneRecordPerCallEndingInALineFeed) {
  std::ostringstream out;
  auto logger = NewStreamLogger(out);
  logger->Print("a", 1, 2, "b", 3);
  logger->Print(true, 1.5);
  logger->Println("x", 1, "y");
  logger->Printf("%s [%s]\n%s\n", "REQUEST:", "2026-01-02T03:04:05Z", "GET / HTTP/1.1");
  logger->Printf("%.0fms", 12.4);
  logger->Println();
  EXPECT_EQ(out.str(),
            "a1 2b3\n"
            "true 1.5\n"
            "x 1 y\n"
            "REQUEST: [2026-01-02T03:04:05Z]\nGET / HTTP/1.1\n"
            "12ms\n"
            "\n");
  EXPECT_TRUE(logger->Close());
  logger->Println("still writes to a stream it does not own");
  EXPECT_NE(out.str().find("does not own"), std::string::npos);
}

TEST_F(TraceFiles, NewLoggerFollowsTheSetting) {
  {
    SCOPED_TRACE("true in any letter case traces to standard error");
    for (std::string setting : {"true", "TRUE", "True"}) {
      CaptureStderr captured;
      NewLogger(setting)->Println("to stderr");
      EXPECT_EQ(captured.text(), "to stderr\n");
    }
  }
  {
    SCOPED_TRACE("false or empty discards");
    for (std::string setting : {"false", "False", ""}) {
      CaptureStderr captured;
      auto logger = NewLogger(setting);
      EXPECT_NE(dynamic_cast<NullLogger*>(logger.get()), nullptr);
      logger->Println("dropped");
      EXPECT_EQ(captured.text(), "");
    }
  }
  {
    SCOPED_TRACE("anything else is a file path with its letter case");
    fs::path path = dir_ / "Trace.LOG";
    auto logger = NewLogger(path.string());
    logger->Println("first");
    logger->Printf("second");
    ASSERT_TRUE(dynamic_cast<PrinterCloser*>(logger.get())->Close());
    EXPECT_EQ(ReadAll(path), "first\nsecond\n");
#ifndef _WIN32  // Windows file names ignore letter case
    EXPECT_FALSE(fs::exists(dir_ / "trace.log"));
#endif
  }
}

TEST_F(TraceFiles, FileLoggerAppendsAndCreatesOwnerOnlyFiles) {
  fs::path path = dir_ / "trace.log";
  {
    auto logger = NewFileLogger(path.string());
    logger->Println("one");
    ASSERT_TRUE(logger->Close());
  }
#ifndef _WIN32  // Windows has no permission bits
  EXPECT_EQ(fs::status(path).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
#endif
  {
    auto logger = NewFileLogger(path.string());
    logger->Println("two");
    ASSERT_TRUE(logger->Close());
    // Records after closing go nowhere and do not crash.
    logger->Println("three");
  }
  EXPECT_EQ(ReadAll(path), "one\ntwo\n");
}

#ifndef _WIN32
// The reasons are the POSIX system texts, and one case needs a FIFO.
TEST_F(TraceFiles, UnusableFileFallsBackToStandardErrorWithAMessage) {
  struct Case {
    std::string name;
    fs::path path;
    std::string error;
  } cases[] = {
      {"missing directory", dir_ / "missing" / "trace.log", "no such file or directory"},
      {"a directory", dir_, "is a directory"},
      // Opening a FIFO nobody reads would wait forever.
      {"a FIFO without reader", dir_ / "fifo", "no such device or address"},
  };
  ASSERT_EQ(::mkfifo((dir_ / "fifo").c_str(), 0600), 0);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::ostringstream fallback;
    auto logger = NewFileLogger(c.path.string(), fallback);
    logger->Println("record");
    EXPECT_TRUE(logger->Close());
    EXPECT_EQ(fallback.str(), "An error occurred when creating log file '" + c.path.string() + "':\nopen " +
                                  c.path.string() + ": " + c.error + "\n\nrecord\n");
  }
  {
    SCOPED_TRACE("through NewLogger, on standard error");
    fs::path path = dir_ / "missing" / "Trace.log";
    CaptureStderr captured;
    auto logger = NewLogger(path.string());
    logger->Println("record");
    EXPECT_EQ(captured.text(), "An error occurred when creating log file '" + path.string() + "':\nopen " +
                                   path.string() + ": no such file or directory\n\nrecord\n");
  }
}
#endif

TEST_F(TraceFiles, UnwritableDirectoryFallsBack) {
  fs::path locked = dir_ / "locked";
  fs::create_directories(locked);
  fs::permissions(locked, fs::perms::owner_read | fs::perms::owner_exec, fs::perm_options::replace);
  {
    // Someone allowed to write anyway (such as root) can't test this.
    std::ofstream probe(locked / "probe");
    if (probe.is_open()) GTEST_SKIP() << "permissions are not enforced for this user";
  }
  std::ostringstream fallback;
  fs::path path = locked / "trace.log";
  auto logger = NewFileLogger(path.string(), fallback);
  logger->Println("record");
  EXPECT_EQ(fallback.str(), "An error occurred when creating log file '" + path.string() + "':\nopen " +
                                path.string() + ": permission denied\n\nrecord\n");
}

TEST_F(TraceFiles, ProcessWideLogger) {
  EXPECT_NE(dynamic_cast<NullLogger*>(&Logger()), nullptr);
  fs::path path = dir_ / "process.log";
  SetLogger(NewFileLogger(path.string()));
  Logger().Println("traced");
  EXPECT_TRUE(CloseLogger());
  EXPECT_NE(dynamic_cast<NullLogger*>(&Logger()), nullptr);
  Logger().Println("lost");
  EXPECT_EQ(ReadAll(path), "traced\n");

  SetLogger(std::make_unique<NullLogger>());
  EXPECT_TRUE(CloseLogger());
  SetLogger(nullptr);
  EXPECT_NE(dynamic_cast<NullLogger*>(&Logger()), nullptr);
}

}  // namespace
}  // namespace stowbay::kit::trace
