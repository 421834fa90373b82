#include "engine/tar_unpack.h"

#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <optional>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "engine/test_archives.h"

namespace stowbay::engine {
namespace {

namespace fs = std::filesystem;
using testing::TestEntry;
using testing::WriteTestTar;

// "d1/d2/…/d<n>".
std::string Folders(int n) {
  std::string path;
  for (int i = 1; i <= n; ++i) path += (i > 1 ? "/d" : "d") + std::to_string(i);
  return path;
}

std::string Repeat(const std::string& part, int n) {
  std::string text;
  for (int i = 0; i < n; ++i) text += (i ? "/" : "") + part;
  return text;
}

class UnpackTarTest : public ::testing::Test {
 protected:
  UnpackTarTest() {
    root_ = fs::temp_directory_path() / ("sb-unpack-" + std::to_string(getpid()) + "-" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    fs::create_directories(root_ / "outside");
  }
  ~UnpackTarTest() override { fs::remove_all(root_); }

  static std::string Read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  fs::path root_;
};

TEST_F(UnpackTarTest, UnpacksFoldersFilesAndLinksByNameInAnyCase) {
  const std::vector<TestEntry> entries = {
      {"./", '5', "", 0755},
      {"product/", '5', "", 0755},
      {"product/bin/run.sh", '0', "#!/bin/sh\n", 0755},
      {"product/charts/app.tgz", '0', std::string(3 << 20, 'c'), 0600},
      {"product/latest", '2', "bin/run.sh"},
      {"product/up", '2', "../product/charts"},
  };
  for (const std::string name : {"a.TGZ", "b.tar.gz", "c.Tar", "d.tar"}) {
    SCOPED_TRACE(name);
    const bool gzip = name.find('z') != std::string::npos || name.find('Z') != std::string::npos;
    ASSERT_TRUE(WriteTestTar((root_ / name).string(), entries, gzip));
    const fs::path into = root_ / ("into-" + name) / "deeper";
    auto unpacked = UnpackTar((root_ / name).string(), into.string());
    ASSERT_TRUE(unpacked) << unpacked.error().message;
    EXPECT_EQ(Read(into / "product/bin/run.sh"), "#!/bin/sh\n");
    // Execute bits stay, whatever the umask.
    EXPECT_EQ(fs::status(into / "product/bin/run.sh").permissions() & fs::perms::all, static_cast<fs::perms>(0755));
    EXPECT_EQ(fs::file_size(into / "product/charts/app.tgz"), 3u << 20);
    EXPECT_EQ(fs::status(into / "product/charts/app.tgz").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(fs::read_symlink(into / "product/latest"), "bin/run.sh");
    EXPECT_TRUE(fs::is_symlink(into / "product/up"));
  }
}

TEST_F(UnpackTarTest, RefusesOtherNamesAndBrokenData) {
  std::ofstream(root_ / "product.zip") << "PK";
  auto zip = UnpackTar((root_ / "product.zip").string(), (root_ / "z").string());
  ASSERT_FALSE(zip);
  EXPECT_EQ(zip.error().message, "archive was not a tar or tar.gz");
  EXPECT_FALSE(fs::exists(root_ / "z"));

  // Gzip by name but not by content, and a gzip stream cut short.
  ASSERT_TRUE(WriteTestTar((root_ / "plain.tar").string(), {{"a", '0', "x"}}, false));
  fs::copy_file(root_ / "plain.tar", root_ / "fake.tgz");
  EXPECT_FALSE(UnpackTar((root_ / "fake.tgz").string(), (root_ / "f").string()));
  ASSERT_TRUE(WriteTestTar((root_ / "whole.tgz").string(), {{"big", '0', std::string(1 << 20, 'q')}}, true));
  fs::resize_file(root_ / "whole.tgz", fs::file_size(root_ / "whole.tgz") / 2);
  EXPECT_FALSE(UnpackTar((root_ / "whole.tgz").string(), (root_ / "w").string()));

  auto missing = UnpackTar((root_ / "missing.tar").string(), (root_ / "m").string());
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().message.find("missing.tar"), std::string::npos);
}

TEST_F(UnpackTarTest, KeepsEveryEntryInsideTheDestination) {
  const std::string outside = (root_ / "outside").string();
  struct Case {
    std::string label;
    std::vector<TestEntry> entries;
    std::string error;
  } cases[] = {
      {"dot-dot", {{"ok", '0', "1"}, {"a/../../outside/evil", '0', "x"}}, "a/../../outside/evil: path leads outside"},
      {"absolute", {{outside + "/evil", '0', "x"}}, outside.substr(1) + "/evil: path leads outside"},
      {"absolute link", {{"l", '2', outside}}, "l: link target " + outside + " leads outside"},
      {"climbing link", {{"d/l", '2', "../../outside"}}, "d/l: link target ../../outside leads outside"},
      {"link to the parent", {{"d/up", '2', ".."}, {"l", '2', "./.."}}, "l: link target ./.. leads outside"},
      {"through a link", {{"l", '2', "."}, {"l/x", '0', "x"}}, "l/x: path passes through the symbolic link l"},
      // Inside by its text; but d1/…/d12/r is the destination itself, so the
      // twelve ".." after it climb out.
      {"chained through a link to the destination",
       {{Folders(12) + "/r", '2', Repeat("..", 12)},
        {"x", '2', Folders(12) + "/r/" + Repeat("..", 12) + "/outside/target"}},
       "x: link target " + Folders(12) + "/r/" + Repeat("..", 12) + "/outside/target leads outside"},
      {"chained through a link unpacked later",
       {{"x", '2', "d/r/../../outside/target"}, {"d/r", '2', ".."}},
       "x: link target d/r/../../outside/target leads outside"},
      {"a loop", {{"a", '2', "b"}, {"b", '2', "a"}}, "a: link target b passes through too many symbolic links"},
      {"hard link", {{"h", '1', outside + "/target"}}, "h: unknown type flag: 1"},
      {"fifo", {{"p", '6', ""}}, "p: unknown type flag: 6"},
  };
  std::ofstream(root_ / "outside" / "target") << "keep";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const fs::path archive = root_ / (c.label + ".tar");
    ASSERT_TRUE(WriteTestTar(archive.string(), c.entries, false));
    auto unpacked = UnpackTar(archive.string(), (root_ / "into").string());
    ASSERT_FALSE(unpacked);
    // libarchive drops the leading "/" of absolute names when it reads them;
    // the remainder is compared.
    EXPECT_NE(unpacked.error().message.find(c.error), std::string::npos) << unpacked.error().message;
    // A link found to lead out at the end is not left behind either.
    EXPECT_FALSE(fs::is_symlink(root_ / "into" / "x"));
    fs::remove_all(root_ / "into");
  }
  EXPECT_EQ(Read(root_ / "outside" / "target"), "keep");
  EXPECT_EQ(std::distance(fs::directory_iterator(root_ / "outside"), fs::directory_iterator()), 1);
}

TEST_F(UnpackTarTest, ReportsProgressUpToTheFileSize) {
  ASSERT_TRUE(WriteTestTar((root_ / "p.tar").string(), {{"big", '0', std::string(5 << 20, 'p')}}, false));
  uint64_t last = 0, total = 0;
  auto unpacked = UnpackTar((root_ / "p.tar").string(), (root_ / "p").string(), [&](uint64_t read, uint64_t size) {
    EXPECT_GE(read, last);
    last = read;
    total = size;
  });
  ASSERT_TRUE(unpacked) << unpacked.error().message;
  EXPECT_EQ(last, fs::file_size(root_ / "p.tar"));
  EXPECT_EQ(total, last);
}

// A tar holding only the header of a regular file `name` of `size` bytes
// (the size in the base-256 form that large sizes take), and no data.
std::string HeaderOnlyTar(const std::string& name, uint64_t size) {
  std::string header(512, '\0');
  header.replace(0, name.size(), name);
  header.replace(100, 7, "0000644");
  header.replace(108, 7, "0000000");
  header.replace(116, 7, "0000000");
  header[124] = static_cast<char>(0x80);
  for (int i = 0; i < 8; ++i) header[135 - i] = static_cast<char>(size >> (8 * i));
  header.replace(136, 11, "00000000000");
  header[156] = '0';
  header.replace(257, 6, std::string("ustar\0", 6));
  header.replace(263, 2, "00");
  header.replace(148, 8, "        ");
  unsigned sum = 0;
  for (unsigned char c : header) sum += c;
  char checksum[8];
  std::snprintf(checksum, sizeof checksum, "%06o", sum);
  header.replace(148, 7, std::string(checksum, 6) + '\0');
  return header + std::string(1024, '\0');
}

TEST_F(UnpackTarTest, AFileTheDiskCannotHoldIsRefusedBeforeItIsWritten) {
  std::ofstream(root_ / "huge.tar", std::ios::binary) << HeaderOnlyTar("huge.bin", uint64_t{1} << 60);
  const fs::path into = root_ / "into";
  auto unpacked = UnpackTar((root_ / "huge.tar").string(), into.string());
  ASSERT_FALSE(unpacked);
  const std::string expected = "huge.bin: not enough free space in " + into.string() + ": 1.0 EiB needed, ";
  EXPECT_EQ(unpacked.error().message.substr(0, expected.size()), expected) << unpacked.error().message;
  EXPECT_EQ(unpacked.error().message.substr(unpacked.error().message.size() - 5), " free");
  EXPECT_FALSE(fs::exists(into / "huge.bin"));
}

TEST_F(UnpackTarTest, AFailedWriteSaysWhy) {
  const std::string long_name(300, 'n');
  ASSERT_TRUE(WriteTestTar((root_ / "long.tar").string(), {{"dir/" + long_name, '0', "x"}}, false));
  auto too_long = UnpackTar((root_ / "long.tar").string(), (root_ / "long").string());
  ASSERT_FALSE(too_long);
  EXPECT_EQ(too_long.error().message, "open " + (root_ / "long" / "dir" / long_name).string() + ": file name too long");

  // A file size limit stands in for a full disk.
  ASSERT_TRUE(WriteTestTar((root_ / "big.tgz").string(), {{"big.bin", '0', std::string(1 << 20, 'b')}}, true));
  struct rlimit previous_limit;
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &previous_limit), 0);
  struct rlimit limit = previous_limit;
  limit.rlim_cur = 64 * 1024;
  void (*previous_handler)(int) = signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
  auto limited = UnpackTar((root_ / "big.tgz").string(), (root_ / "big").string());
  setrlimit(RLIMIT_FSIZE, &previous_limit);
  signal(SIGXFSZ, previous_handler);
  ASSERT_FALSE(limited);
  EXPECT_EQ(limited.error().message, "write " + (root_ / "big" / "big.bin").string() + ": file too large");
}

TEST_F(UnpackTarTest, ArchivesThatAreNoFilesAreRefusedWithoutWaiting) {
  fs::create_directories(root_ / "folder.tar");
  ASSERT_EQ(mkfifo((root_ / "fifo.tgz").c_str(), 0600), 0);
  struct Case {
    std::string name;
    std::string error;
  } cases[] = {
      {"folder.tar", "read " + (root_ / "folder.tar").string() + ": is a directory"},
      {"fifo.tgz", "read " + (root_ / "fifo.tgz").string() + ": not a regular file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto unpacked = UnpackTar((root_ / c.name).string(), (root_ / "into").string());
    ASSERT_FALSE(unpacked);
    EXPECT_EQ(unpacked.error().message, c.error);
  }
}

// Unpack `archive` into a folder on a file system of 1 MiB of its own, in a
// child process with a mount namespace of its own; return the error text
// ("" on success), or none when such a file system cannot be had here.
std::optional<std::string> UnpackOnASmallDisk(const fs::path& archive, const fs::path& mount_point) {
  int report[2];
  if (pipe(report) != 0) return std::nullopt;
  const pid_t child = fork();
  if (child == 0) {
    close(report[0]);
    std::string text = "\x01";  // could not mount
    if (unshare(CLONE_NEWNS) == 0 && mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
        mount("tmpfs", mount_point.c_str(), "tmpfs", 0, "size=1m") == 0) {
      auto unpacked = UnpackTar(archive.string(), (mount_point / "into").string());
      text = unpacked ? "" : unpacked.error().message;
    }
    (void)!write(report[1], text.data(), text.size());
    _exit(0);
  }
  close(report[1]);
  std::string text;
  char buffer[512];
  for (ssize_t got; (got = read(report[0], buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<size_t>(got));
  close(report[0]);
  waitpid(child, nullptr, 0);
  if (text == "\x01") return std::nullopt;
  return text;
}

TEST_F(UnpackTarTest, AFullDiskIsReportedEarly) {
  const fs::path disk = root_ / "disk";
  fs::create_directories(disk);
  const std::string into = (disk / "into").string();
  const std::string kib600(600 * 1024, 'k');
  struct Case {
    std::string label;
    std::string archive;
    std::vector<TestEntry> entries;
    bool gzip;
    std::string error;
  } cases[] = {
      {"a plain tar larger than the disk", "plain.tar", {{"a.bin", '0', std::string(2 << 20, 'a')}}, false,
       "not enough free space in " + into + " to unpack " + (root_ / "plain.tar").string() +
           ": it unpacks to at least 2.0 MiB, 1.0 MiB free"},
      {"a gzip bomb, by its trailer", "bomb.tgz", {{"bomb.bin", '0', std::string(16 << 20, '\0')}}, true,
       "not enough free space in " + into + " to unpack " + (root_ / "bomb.tgz").string() +
           ": it unpacks to at least 16.0 MiB, 1.0 MiB free"},
      // The trailer tells the size modulo 4 GiB only: each file is checked
      // as well before it is written.
      {"a gzip whose trailer says less", "lying.tgz", {{"a.bin", '0', kib600}, {"b.bin", '0', kib600}}, true,
       "b.bin: not enough free space in " + into + ": 600.0 KiB needed, 424.0 KiB free"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const fs::path archive = root_ / c.archive;
    ASSERT_TRUE(WriteTestTar(archive.string(), c.entries, c.gzip));
    if (c.archive == "lying.tgz") {
      std::fstream file(archive, std::ios::in | std::ios::out | std::ios::binary);
      file.seekp(-4, std::ios::end);
      file.write("\x01\0\0\0", 4);
    }
    auto error = UnpackOnASmallDisk(archive, disk);
    if (!error) GTEST_SKIP() << "no file system of its own can be mounted here";
    EXPECT_EQ(*error, c.error);
  }
}

}  // namespace
}  // namespace stowbay::engine
