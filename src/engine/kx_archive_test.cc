/*
 * Runs the archive functions against real files in a temporary folder and compares exact bytes,
 * paths and error messages. Charts are built with the test tar helpers, rewritten and read back,
 * so unpacking, editing and packing are covered together. Path checks are tried both on manifest
 * text alone and on folders with links that stay inside or lead out. Since whole messages are
 * compared, a change of wording in the engine has to be matched here.
 */
#include "engine/kx_archive.h"

#include <archive.h>
#include <archive_entry.h>
#ifdef CopyFile  // <archive.h> brings in <windows.h> on Windows
#undef CopyFile
#endif
#ifndef _WIN32
#include <unistd.h>
#endif

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>

#include <gtest/gtest.h>

#include "engine/test_archives.h"

namespace stowbay::engine {
namespace {

namespace fs = std::filesystem;
using testing::ReadTestTarGz;
using testing::TestEntry;
using testing::WriteTestTar;

// Gives each test a folder of its own, named after the process and the test so that parallel runs
// do not meet. Leftovers under the same name are removed before the test, and the folder itself
// afterwards.
class KXArchiveTest : public ::testing::Test {
 protected:
  KXArchiveTest() {
    root_ = fs::temp_directory_path() / ("sb-kx-" + std::to_string(getpid()) + "-" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    fs::create_directories(root_);
  }
  ~KXArchiveTest() override { fs::remove_all(root_); }

  // Binary mode keeps line ends untouched, so the comparisons see the bytes as they are on disk.
  static std::string Read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  static void Write(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    // The unnamed stream is closed at the end of the statement, so the text is on disk before the
    // code under test opens the file.
    std::ofstream(path, std::ios::binary) << text;
  }

  fs::path root_;
};

// Pins the line pattern of `UpdateValuesYaml`, including where a value starts and ends and when it
// counts as quoted.
TEST_F(KXArchiveTest, UpdateValuesYamlPointsIndentedRepositoriesAtThePrefix) {
  struct Case {
    std::string in;
    std::string out;  // empty: unchanged
  } cases[] = {
      {"image:\n  repository: mycorp/app\n  tag: 1", "image:\n  repository: reg.example/ns/mycorp/app\n  tag: 1"},
      {"image:\n\trepository:  \"mycorp/app\"\n", "image:\n\trepository:  \"reg.example/ns/mycorp/app\"\n"},
      {"  repository: \"a\" # quoted\n", "  repository: reg.example/ns/\"a\" # quoted\n"},
      {"x: {  repository: app}", "  repository: reg.example/ns/app}"},
      {"  repository: caf\xc3\xa9/app tail", "  repository: reg.example/ns/caf"},
      {"repository: top/level\n", ""},
      {"  repository:\n", ""},
      {"  repo: x\n", ""},
  };
  // The third value begins with a quote but ends in "d", so it takes the unquoted path and the
  // prefix lands before the quote. The match takes ASCII only and stops at the first byte of the
  // accented letter. "repository: top/level" has no white space before the key, and "
  // repository:" has none after the colon once the lines are split.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    const fs::path file = root_ / "values.yaml";
    Write(file, c.in);
    auto updated = UpdateValuesYaml(root_.string(), "values.yaml", "reg.example/ns");
    ASSERT_TRUE(updated) << updated.error().message;
    if (c.out.empty()) {
      // An unchanged file gives a successful but empty result, and its bytes must stay the same.
      EXPECT_FALSE(*updated);
      EXPECT_EQ(Read(file), c.in);
    } else {
      ASSERT_TRUE(*updated);
      EXPECT_EQ(Read(file), c.out);
      // The returned size must be that of the new text, because the tar header is written from it.
      EXPECT_EQ((*updated)->size, c.out.size());
    }
  }
}

// Covers the whole path from a packed chart to its rewritten copy, with the entries stored out of
// name order on purpose.
TEST_F(KXArchiveTest, UpdateChartManifestRewritesAndRepacksInNameOrder) {
  const fs::path unpack = root_ / "unpack";
  fs::create_directories(unpack / "charts");
  // The characters are tar's type flags: '5' is a folder, '0' a regular file and '2' a symbolic
  // link, whose third field is the target.
  ASSERT_TRUE(WriteTestTar((unpack / "charts" / "app-1.0.0.tgz").string(),
                           {{"app/", '5', "", 0755},
                            {"app/values.yaml", '0', "image:\n  repository: \"mycorp/app\"\n"},
                            {"app/Chart.yaml", '0', "name: app\nversion: 1.0.0\n"},
                            {"app/ci/dev-values.yaml", '0', "  repository: mycorp/dev\n"},
                            {"app/link", '2', "Chart.yaml"},
                            {"app/templates/a.yaml", '0', "kind: A\n"}},
                           true));
  auto rewritten = UpdateChartManifest("charts/app-1.0.0.tgz", unpack.string(), "reg.example/ns");
  ASSERT_TRUE(rewritten) << rewritten.error().message;
  // The file name also checks `NewUUID`: the third group starts with the version digit 4 and the
  // fourth with 8, 9, a or b.
  EXPECT_TRUE(std::regex_match(fs::path(*rewritten).filename().string(),
                               std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}\\.tgz")));
  const auto entries = ReadTestTarGz(*rewritten);
  // Six entries went in; the folder and the link are not packed, which leaves four.
  ASSERT_EQ(entries.size(), 4u);
  EXPECT_EQ(entries[0], (std::pair<std::string, std::string>{"app/Chart.yaml", "name: app\nversion: 1.0.0\n"}));
  // "dev-values.yaml" counts as a values file because only the end of the name is compared. Its
  // value had no quotes and gets none.
  EXPECT_EQ(entries[1], (std::pair<std::string, std::string>{"app/ci/dev-values.yaml", "  repository: reg.example/ns/mycorp/dev\n"}));
  EXPECT_EQ(entries[2].first, "app/templates/a.yaml");
  EXPECT_EQ(entries[3], (std::pair<std::string, std::string>{"app/values.yaml", "image:\n  repository: \"reg.example/ns/mycorp/app\"\n"}));
  // Only the rewritten chart and the original stay: the work folder is gone.
  std::set<std::string> left;
  for (const auto& item : fs::directory_iterator(unpack)) left.insert(item.path().filename().string());
  EXPECT_EQ(left, (std::set<std::string>{"charts", fs::path(*rewritten).filename().string()}));
}

// A values file without a repository key unpacks and packs normally, and the call fails only at
// the end.
TEST_F(KXArchiveTest, UpdateChartManifestNeedsARepositoryKey) {
  const fs::path unpack = root_ / "unpack";
  fs::create_directories(unpack);
  ASSERT_TRUE(WriteTestTar((unpack / "plain.tgz").string(), {{"app/values.yaml", '0', "replicas: 1\n"}}, true));
  auto rewritten = UpdateChartManifest("plain.tgz", unpack.string(), "reg.example/ns");
  ASSERT_FALSE(rewritten);
  EXPECT_EQ(rewritten.error().message, "Did not find a values.yaml file containing image.repository attribute");
  // The output was written before the missing key was reported and stays beside the chart, while
  // the work folder is gone.
  EXPECT_EQ(std::distance(fs::directory_iterator(unpack), fs::directory_iterator()), 2);  // chart and output
}

TEST_F(KXArchiveTest, UpdateValuesYamlReadsAChartSizedFileOnly) {
  // Big enough for any chart, small enough that a crafted one cannot take
  // gigabytes of memory.
  const std::string line = "  repository: app\n";
  // The line has 18 bytes and the filler 5242862, which makes exactly the limit of 5242880; the
  // limit itself is still accepted.
  Write(root_ / "values.yaml", line + std::string(kMaxValuesFileSize - line.size(), '#'));
  ASSERT_TRUE(UpdateValuesYaml(root_.string(), "values.yaml", "reg.example/ns"));
  // One byte more must be refused by the read, before any line is looked at.
  Write(root_ / "values.yaml", line + std::string(kMaxValuesFileSize - line.size() + 1, '#'));
  auto refused = UpdateValuesYaml(root_.string(), "values.yaml", "reg.example/ns");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "read " + (root_ / "values.yaml").string() + ": file larger than 5242880 bytes");
}

// The first two cases must fail while unpacking, whichever of the two links comes first in the
// archive; the third gets as far as the missing repository key.
TEST_F(KXArchiveTest, UpdateChartManifestReadsNoFileOutsideTheChart) {
  const fs::path unpack = root_ / "import" / "unpack";
  fs::create_directories(unpack);
  Write(root_ / "import" / "secret.yaml", "  repository: secret/value\n");
  struct Case {
    std::string label;
    std::vector<TestEntry> entries;
    std::string error;
  } cases[] = {
      // Inside the chart by its text: app/d/r is the chart's folder itself,
      // so three ".." from there reach the folder above the unpack folder.
      {"values file through a link to the chart's folder",
       {{"app/d/r", '2', "../.."}, {"app/values.yaml", '2', "d/r/../../../secret.yaml"}},
       "app/values.yaml: link target d/r/../../../secret.yaml leads outside the destination folder"},
      {"values file through a link made later",
       {{"app/values.yaml", '2', "d/r/../../../secret.yaml"}, {"app/d/r", '2', "../.."}},
       "app/values.yaml: link target d/r/../../../secret.yaml leads outside the destination folder"},
      // A link inside the chart is neither read as a values file nor packed.
      {"values file linked inside the chart",
       {{"app/real.yaml", '0', "  repository: mycorp/app\n"}, {"app/values.yaml", '2', "real.yaml"}},
       "Did not find a values.yaml file containing image.repository attribute"},
  };
  // Each case overwrites the same chart file, so the cases do not depend on one another.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ASSERT_TRUE(WriteTestTar((unpack / "chart.tgz").string(), c.entries, true));
    auto rewritten = UpdateChartManifest("chart.tgz", unpack.string(), "reg.example/ns");
    ASSERT_FALSE(rewritten);
    EXPECT_EQ(rewritten.error().message, c.error);
  }
  // The outside file holds an indented repository key, so a rewrite that reached it would have
  // left the prefix in it.
  EXPECT_EQ(Read(root_ / "import" / "secret.yaml"), "  repository: secret/value\n");

  // The chart archive itself must lie in the unpack folder.
  fs::create_symlink("../secret.tgz", unpack / "linked.tgz");
  // The target exists and would make a valid chart, so the refusal can only come from where the
  // link leads.
  ASSERT_TRUE(WriteTestTar((root_ / "import" / "secret.tgz").string(),
                           {{"app/values.yaml", '0', "  repository: secret/value\n"}}, true));
  auto linked = UpdateChartManifest("linked.tgz", unpack.string(), "reg.example/ns");
  ASSERT_FALSE(linked);
  EXPECT_EQ(linked.error().message,
            "open " + (unpack / "linked.tgz").string() + ": path leads outside " + unpack.string());
}

// Mixes letter cases and adds unknown keys, which must be ignored rather than refused.
TEST_F(KXArchiveTest, GetManifestMatchesKeysInAnyCase) {
  Write(root_ / "manifest.json",
        R"({"Manifest-Revision":"2","CHARTS":[{"Archive":"charts/a.tgz","images":["x"]}],)"
        R"("images":[{"Image":"mycorp/app","TAG":"1.0","archive":"images/app.tar","extra":1},null],"other":true})");
  auto manifest = GetManifest(root_.string());
  ASSERT_TRUE(manifest) << manifest.error().message;
  EXPECT_EQ(manifest->manifest_revision, "2");
  ASSERT_EQ(manifest->charts.size(), 1u);
  EXPECT_EQ(manifest->charts[0].archive, "charts/a.tgz");
  // The null element counts as a second, empty image.
  ASSERT_EQ(manifest->images.size(), 2u);
  EXPECT_EQ(manifest->images[0].image, "mycorp/app");
  EXPECT_EQ(manifest->images[0].tag, "1.0");
  EXPECT_EQ(manifest->images[0].archive, "images/app.tar");

  // A number where a list belongs is an error, not an empty list.
  Write(root_ / "bad" / "manifest.json", "{\"images\": 3}");
  EXPECT_FALSE(GetManifest((root_ / "bad").string()));
  // Text that breaks off must come back as an error; the parser is not allowed to throw.
  Write(root_ / "broken" / "manifest.json", "{");
  EXPECT_FALSE(GetManifest((root_ / "broken").string()));
  // A missing manifest is reported with the error of opening it, unlike a null document, which
  // reads as empty.
  fs::create_directories(root_ / "none");
  auto missing = GetManifest((root_ / "none").string());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "open " + (root_ / "none" / "manifest.json").string() + ": no such file or directory");
}

// Checks the two stages apart: `ArchiveFile` resolves links on disk, while `CheckManifestPaths`
// judges the text of the paths.
TEST_F(KXArchiveTest, ManifestPathsNameFilesInTheArchive) {
  const fs::path unpack = root_ / "unpack";
  // This file really exists, so the escaping paths are refused for where they lead and not for a
  // missing target.
  Write(root_ / "outside.tar", "outside");
  Write(unpack / "images" / "app.tar", "image");
  fs::create_directories(unpack / "d1" / "d2");
  // From d1/d2, "../.." is the unpack folder itself. "d1/d2/top/images/app.tar" therefore stays
  // inside, while "d1/d2/top/.." is the folder above, although its text alone reads as d1/d2.
  fs::create_symlink("../..", unpack / "d1" / "d2" / "top");
  fs::create_symlink("images/app.tar", unpack / "latest.tar");
  fs::create_symlink("d1/d2/top/../outside.tar", unpack / "escape.tar");
  struct Case {
    std::string archive;
    std::string want;  // the file's path, or the error
  } cases[] = {
      {"images/app.tar", (unpack / "images" / "app.tar").string()},
      {"latest.tar", (unpack / "images" / "app.tar").string()},
      {"d1/d2/top/images/app.tar", (unpack / "images" / "app.tar").string()},
      {"escape.tar", "manifest.json: archive path escape.tar leads outside the archive"},
      {"d1/d2/top/../outside.tar", "manifest.json: archive path d1/d2/top/../outside.tar leads outside the archive"},
      {"images", "read " + (unpack / "images").string() + ": is a directory"},
      {"missing.tar", "open " + (unpack / "missing.tar").string() + ": no such file or directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.archive);
    auto file = ArchiveFile(unpack.string(), c.archive);
    // On success the path must be that of the real file: "latest.tar" comes back as
    // images/app.tar, not as the link.
    EXPECT_EQ(file ? *file : file.error().message, c.want);
  }

  // The manifests are brace-initialised in member order: revision, charts, images. A chart is its
  // path and its image list; an image is its name, tag and path.
  struct ManifestCase {
    std::string label;
    KXManifest manifest;
    std::string error;  // empty: accepted
  } manifests[] = {
      {"relative paths", {"", {{"charts/a.tgz", {}}}, {{"a", "1", "images/a.tar"}}}, ""},
      {"an image without", {"", {}, {{"a", "1", "a.tar"}, {"b", "1", ""}}}, "manifest.json: image 2 has no archive path"},
      {"a chart without", {"", {{"", {}}}, {}}, "manifest.json: chart 1 has no archive path"},
      {"climbing", {"", {}, {{"a", "1", "x/../../a.tar"}}},
       "manifest.json: archive path x/../../a.tar leads outside the archive"},
      {"absolute", {"", {{"/etc/passwd", {}}}, {}}, "manifest.json: archive path /etc/passwd leads outside the archive"},
      // The chart folder keeps charts by file name; the same path twice is
      // the same chart.
      {"charts anywhere", {"", {{"charts/a.tgz", {}}, {"helm/b.tgz", {}}, {"c.tgz", {}}, {"charts/a.tgz", {}}}, {}},
       ""},
      {"charts named alike", {"", {{"charts/app.tgz", {}}, {"charts/app.tgz", {}}, {"helm/app.tgz", {}}}, {}},
       "manifest.json: charts 1 and 3 are both named app.tgz"},
  };
  // In the last case charts 1 and 2 share one path and are accepted together; chart 3 has the same
  // file name under another folder and clashes with chart 1.
  for (const ManifestCase& c : manifests) {
    SCOPED_TRACE(c.label);
    auto checked = CheckManifestPaths(c.manifest);
    EXPECT_EQ(checked ? "" : checked.error().message, c.error);
  }
}

// The old content is longer than the new, so writing over it without cutting it off would leave a
// visible tail.
TEST_F(KXArchiveTest, CopyFileReplacesWithExecutablePermissions) {
  Write(root_ / "src", "new");
  Write(root_ / "dst", "old content");
  ASSERT_TRUE(CopyFile((root_ / "src").string(), (root_ / "dst").string()));
  EXPECT_EQ(Read(root_ / "dst"), "new");
#ifndef _WIN32  // Windows has no permission bits
  // The destination existed before with other permissions, so this also shows that the mode is set
  // when a file is replaced.
  EXPECT_EQ(fs::status(root_ / "dst").permissions() & fs::perms::all, static_cast<fs::perms>(0755));
#endif
  // Only checks that two calls differ; the form of the id is covered by the chart rewriting test.
  EXPECT_NE(NewUUID(), NewUUID());
}

}  // namespace
}  // namespace stowbay::engine
