#include "platform/files.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

namespace stowbay::platform {
namespace {

class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "sb-files-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
  }
  ~TempDir() { std::filesystem::remove_all(path_); }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

TEST(Files, JoinAndDirName) {
  struct Case {
    std::string base, name, joined;
  } cases[] = {{"/a", "b", "/a/b"}, {"/a/", "b", "/a/b"}, {"", "b", "b"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.base);
    EXPECT_EQ(JoinPath(c.base, c.name), c.joined);
  }
  struct DirCase {
    std::string path, dir;
  } dirs[] = {{"/a/b/c.json", "/a/b"}, {"c.json", "."}, {"/c.json", "/"}, {"a//b", "a"}};
  for (const auto& c : dirs) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(DirName(c.path), c.dir);
  }
}

TEST(Files, CreateDirectoriesMakesParentsOwnerOnly) {
  TempDir temp;
  std::string deep = JoinPath(JoinPath(temp.path(), "a"), "b");
  ASSERT_TRUE(CreateDirectories(deep, 0700).has_value());
  EXPECT_TRUE(IsDirectory(deep));
  EXPECT_EQ(GetPermissions(deep).value(), 0700u);
  EXPECT_EQ(GetPermissions(JoinPath(temp.path(), "a")).value(), 0700u);
  // Existing directories are fine; an existing file is not.
  EXPECT_TRUE(CreateDirectories(deep, 0700).has_value());
  std::string file = JoinPath(temp.path(), "f");
  std::ofstream(file) << "x";
  auto error = CreateDirectories(JoinPath(file, "sub"), 0700);
  ASSERT_FALSE(error.has_value());
}

TEST(Files, WriteFileAtomicallyReplacesWholeFileWithMode) {
  TempDir temp;
  std::string path = JoinPath(temp.path(), "config.json");
  ASSERT_TRUE(WriteFileAtomically(path, "first version, longer", 0600).has_value());
  ASSERT_TRUE(SetPermissions(path, 0644).has_value());
  ASSERT_TRUE(WriteFileAtomically(path, "second", 0600).has_value());
  EXPECT_EQ(ReadFile(path).value(), "second");
  EXPECT_EQ(GetPermissions(path).value(), 0600u);
  // No temporary file is left behind.
  int entries = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(temp.path())) ++entries;
  EXPECT_EQ(entries, 1);
}

TEST(Files, ErrorsNameOperationPathAndCause) {
  TempDir temp;
  std::string missing = JoinPath(temp.path(), "missing.json");
  FileErrorKind kind = FileErrorKind::kNone;
  auto read = ReadFile(missing, &kind);
  ASSERT_FALSE(read.has_value());
  EXPECT_EQ(read.error().message, "open " + missing + ": no such file or directory");
  EXPECT_EQ(kind, FileErrorKind::kNotFound);

  // Writing into a missing directory fails and names the target file.
  std::string nowhere = JoinPath(JoinPath(temp.path(), "nodir"), "x.json");
  auto write = WriteFileAtomically(nowhere, "{}", 0600, &kind);
  ASSERT_FALSE(write.has_value());
  EXPECT_EQ(write.error().message, "open " + nowhere + ": no such file or directory");

  if (::geteuid() != 0) {
    std::string locked = JoinPath(temp.path(), "locked.json");
    std::ofstream(locked) << "{}";
    ASSERT_TRUE(SetPermissions(locked, 0).has_value());
    auto denied = ReadFile(locked, &kind);
    ASSERT_FALSE(denied.has_value());
    EXPECT_EQ(denied.error().message, "open " + locked + ": permission denied");
    EXPECT_EQ(kind, FileErrorKind::kPermissionDenied);
  }
}

TEST(Files, AppendFileCreatesThenAppends) {
  TempDir temp;
  std::string path = JoinPath(temp.path(), "trace.log");
  ASSERT_TRUE(AppendFile(path, "a\n").has_value());
  ASSERT_TRUE(AppendFile(path, "b\n").has_value());
  EXPECT_EQ(ReadFile(path).value(), "a\nb\n");
  ASSERT_TRUE(RemoveFile(path).has_value());
  EXPECT_FALSE(PathExists(path));
  EXPECT_TRUE(RemoveFile(path).has_value());
}

// Names in `dir` that start with `prefix`.
std::vector<std::string> EntriesStartingWith(const std::string& dir, const std::string& prefix) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    std::string name = entry.path().filename().string();
    if (name.rfind(prefix, 0) == 0) names.push_back(name);
  }
  return names;
}

TEST(Files, ReadFileReadsOnlyBoundedRegularFiles) {
  TempDir temp;
  const std::string fifo = JoinPath(temp.path(), "fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string zero_link = JoinPath(temp.path(), "zero");
  std::filesystem::create_symlink("/dev/zero", zero_link);
  const std::string big = JoinPath(temp.path(), "big");
  std::ofstream(big) << std::string(1025, 'x');
  const std::string small = JoinPath(temp.path(), "small");
  std::ofstream(small) << std::string(1024, 'x');

  struct Case {
    std::string name;
    std::string path;
    std::string want_error;  // empty: read
  };
  const Case cases[] = {
      {"a FIFO without writer does not block", fifo, "read " + fifo + ": not a regular file"},
      {"an endless device behind a link", zero_link, "read " + zero_link + ": not a regular file"},
      {"a directory", temp.path(), "read " + temp.path() + ": is a directory"},
      {"over the limit", big, "read " + big + ": file larger than 1024 bytes"},
      {"at the limit", small, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FileErrorKind kind = FileErrorKind::kNone;
    auto content = ReadFile(c.path, &kind, 1024);
    if (c.want_error.empty()) {
      ASSERT_TRUE(content) << content.error().message;
      EXPECT_EQ(content->size(), 1024u);
    } else {
      ASSERT_FALSE(content);
      EXPECT_EQ(content.error().message, c.want_error);
      EXPECT_EQ(kind, FileErrorKind::kOther);
    }
  }
}

TEST(Files, AppendFileRefusesAFifoNobodyReads) {
  TempDir temp;
  const std::string fifo = JoinPath(temp.path(), "fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  auto appended = AppendFile(fifo, "x");
  ASSERT_FALSE(appended);
  EXPECT_EQ(appended.error().message, "open " + fifo + ": no such device or address");
}

TEST(Files, WriteRemovesStaleTemporaryFilesOfItsOwnPattern) {
  TempDir temp;
  const std::string path = JoinPath(temp.path(), "config.json");
  auto make = [&](const std::string& name, std::chrono::seconds age) {
    const std::string file = JoinPath(temp.path(), name);
    std::ofstream(file) << "partial";
    std::filesystem::last_write_time(file, std::filesystem::file_time_type::clock::now() - age);
  };
  make(".config.json.tmp-aB3dE9", std::chrono::seconds(120));  // a killed write: removed
  make(".config.json.tmp-Zz0000", std::chrono::seconds(5));    // perhaps still being written: kept
  make(".other.json.tmp-aB3dE9", std::chrono::seconds(120));   // another file's: kept
  make(".config.json.tmp-toolong", std::chrono::seconds(120)); // not the pattern: kept
  ASSERT_TRUE(WriteFileAtomically(path, "{}", 0600));
  auto left = EntriesStartingWith(temp.path(), ".");
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{".config.json.tmp-Zz0000", ".config.json.tmp-toolong",
                                            ".other.json.tmp-aB3dE9"}));
}

TEST(Files, InterruptedWriteLeavesNoTemporaryFile) {
  TempDir temp;
  const std::string path = JoinPath(temp.path(), "config.json");
  // Big enough that the write is still going on when the signal arrives.
  const std::string content(256 * 1024 * 1024, 'x');
  for (int signal_number : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(signal_number);
    bool interrupted = false;
    for (int attempt = 0; attempt < 5 && !interrupted; ++attempt) {
      pid_t child = ::fork();
      ASSERT_GE(child, 0);
      if (child == 0) {
        (void)WriteFileAtomically(path, content, 0600);
        ::_exit(0);
      }
      // Wait for the temporary file to appear, then interrupt.
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
      while (EntriesStartingWith(temp.path(), ".config.json.tmp-").empty() &&
             std::chrono::steady_clock::now() < deadline) {
        std::this_thread::yield();
      }
      ::kill(child, signal_number);
      int status = 0;
      ASSERT_EQ(::waitpid(child, &status, 0), child);
      if (WIFSIGNALED(status)) {
        // The signal still ends the process the way it would have.
        EXPECT_EQ(WTERMSIG(status), signal_number);
        interrupted = true;
      }
      std::filesystem::remove(path);
      EXPECT_EQ(EntriesStartingWith(temp.path(), ".config.json.tmp-"), std::vector<std::string>{});
    }
    EXPECT_TRUE(interrupted) << "the write always finished before the signal";
  }
}

}  // namespace
}  // namespace stowbay::platform
