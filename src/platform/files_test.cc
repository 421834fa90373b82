/*
 * Covers the basic promises of platform/files.h: joining and splitting paths, making folders,
 * replacing a file as a whole, appending, removing and the wording of errors. Apart from the path
 * tables, the tests work in a TempDir that is deleted when they end. Results are checked through
 * other functions of the same interface, such as GetPermissions after a write, so one broken
 * function can fail several tests.
 */
#include "platform/files.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

namespace stowbay::platform {
namespace {

class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "sb-files-XXXXXX").string();
    // mkdtemp fills in the X characters in place and creates the folder, which is why the pattern
    // is not const.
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
    // An empty base must not produce a leading slash, as that would turn a relative name into an
    // absolute path.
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
  // The parent of "sub" is a regular file, so the error has to come up from the level above.
  auto error = CreateDirectories(JoinPath(file, "sub"), 0700);
  ASSERT_FALSE(error.has_value());
}

TEST(Files, WriteFileAtomicallyReplacesWholeFileWithMode) {
  TempDir temp;
  std::string path = JoinPath(temp.path(), "config.json");
  ASSERT_TRUE(WriteFileAtomically(path, "first version, longer", 0600).has_value());
  // Widens the mode on purpose: the 0600 expected below then shows that the second write sets its
  // own.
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

  // Skipped for root, who can read a file with mode 0.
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
  // The second removal finds nothing and still succeeds.
  EXPECT_TRUE(RemoveFile(path).has_value());
}

}  // namespace
}  // namespace stowbay::platform
