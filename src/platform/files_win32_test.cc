/*
 * Exercises the path, file and permission functions on a real Windows file system. The tests that
 * touch the disk each create their own `TempDir`, build paths below it with `JoinPath`, and leave
 * the cleanup to its destructor. `ReadBytes` goes around the library, so written content is
 * compared with what is on disk and not just with what `ReadFile` reports.
 */
#include "platform/files.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>

#include <gtest/gtest.h>

namespace stowbay::platform {
namespace {

class TempDir {
 public:
  TempDir() {
    std::random_device random;
    for (;;) {
      auto path = std::filesystem::temp_directory_path() / ("sb-files-" + std::to_string(random()));
      // False means the name is already taken, so the loop draws another number. Other failures
      // throw from this overload, which keeps the loop from spinning on an unwritable directory.
      if (std::filesystem::create_directory(path)) {
        path_ = path.string();
        return;
      }
    }
  }
  ~TempDir() {
    // The `error_code` overload keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

std::string ReadBytes(const std::string& path) {
  // Text mode would turn "\r\n" into "\n" on Windows and hide a converted line end. A file that
  // cannot be opened reads as an empty string.
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(FilesWindows, JoinAndDirNameKnowBackslashesAndDrives) {
  EXPECT_EQ(JoinPath("C:\\Users\\me", ".orvanecloud"), "C:\\Users\\me\\.orvanecloud");
  EXPECT_EQ(JoinPath("C:\\Users\\me\\", "x"), "C:\\Users\\me\\x");
  EXPECT_EQ(JoinPath("C:/Users/me/", "x"), "C:/Users/me/x");
  EXPECT_EQ(DirName("C:\\Users\\me"), "C:\\Users");
  // A drive root keeps its backslash, since "C:" alone means the current directory of that drive.
  EXPECT_EQ(DirName("C:\\Users"), "C:\\");
  EXPECT_EQ(DirName("config.json"), ".");
}

// Configuration files are replaced by a rename over the existing file; the
// bytes are written as given (no "\r\n"), and no temporary file stays.
TEST(FilesWindows, WriteFileAtomicallyReplacesAnExistingFile) {
  TempDir dir;
  const std::string path = JoinPath(dir.path(), "config.json");
  ASSERT_TRUE(WriteFileAtomically(path, "{\"old\": true}\n"));
  ASSERT_TRUE(WriteFileAtomically(path, "{\n  \"new\": true\n}\n"));
  EXPECT_EQ(ReadBytes(path), "{\n  \"new\": true\n}\n");
  auto read = ReadFile(path);
  ASSERT_TRUE(read);
  EXPECT_EQ(*read, "{\n  \"new\": true\n}\n");
  auto entries = std::distance(std::filesystem::directory_iterator(dir.path()), std::filesystem::directory_iterator());
  EXPECT_EQ(entries, 1);
}

TEST(FilesWindows, OwnerWriteBitIsTheReadOnlyAttribute) {
  TempDir dir;
  const std::string path = JoinPath(dir.path(), "token");
  ASSERT_TRUE(WriteFileAtomically(path, "x", 0600));
  auto mode = GetPermissions(path);
  ASSERT_TRUE(mode);
  // Only the owner write bit is compared, because the read-only attribute cannot represent the
  // other mode bits.
  EXPECT_NE(*mode & 0200, 0u);
  ASSERT_TRUE(SetPermissions(path, 0400));
  mode = GetPermissions(path);
  ASSERT_TRUE(mode);
  EXPECT_EQ(*mode & 0200, 0u);
  // Windows normally refuses to delete a read-only file, so the write bit is set again before the
  // removal.
  ASSERT_TRUE(SetPermissions(path, 0600));
  ASSERT_TRUE(RemoveFile(path));
  EXPECT_FALSE(PathExists(path));
}

TEST(FilesWindows, CreateDirectoriesAndErrorKinds) {
  TempDir dir;
  const std::string nested = JoinPath(JoinPath(dir.path(), "a"), "b");
  ASSERT_TRUE(CreateDirectories(nested));
  EXPECT_TRUE(IsDirectory(nested));
  ASSERT_TRUE(CreateDirectories(nested));  // already there

  const std::string missing = JoinPath(dir.path(), "missing.json");
  FileErrorKind kind = FileErrorKind::kNone;
  auto read = ReadFile(missing, &kind);
  ASSERT_FALSE(read);
  EXPECT_EQ(kind, FileErrorKind::kNotFound);
  // `rfind` with position 0 can match only at the start, so this tests for a prefix and leaves the
  // system's own error text open.
  EXPECT_EQ(read.error().message.rfind("open " + missing + ": ", 0), 0u) << read.error().message;

  read = ReadFile(nested, &kind);
  ASSERT_FALSE(read);
  EXPECT_NE(kind, FileErrorKind::kNone);
}

TEST(FilesWindows, AppendFileCreatesThenAppends) {
  TempDir dir;
  const std::string path = JoinPath(dir.path(), "trace.log");
  ASSERT_TRUE(AppendFile(path, "one\n"));
  ASSERT_TRUE(AppendFile(path, "two\n"));
  EXPECT_EQ(ReadBytes(path), "one\ntwo\n");
}

}  // namespace
}  // namespace stowbay::platform
