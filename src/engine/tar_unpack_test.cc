#include "engine/tar_unpack.h"

#include <unistd.h>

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

}  // namespace
}  // namespace stowbay::engine
