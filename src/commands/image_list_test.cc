#include "commands/image_list.h"

#include <gtest/gtest.h>


namespace stowbay::commands {
namespace {

TEST(HumanSize, DecimalUnitsWithTheirRounding) {
  const struct {
    int64_t bytes;
    const char* want;
  } cases[] = {
      {0, "0 B"},          {9, "9 B"},           {10, "10 B"},         {999, "999 B"},
      {1000, "1.0 kB"},    {4321, "4.3 kB"},     {9949, "9.9 kB"},     {9950, "10 kB"},
      {12500, "12 kB"},    {13500, "14 kB"},     {999'999, "1000 kB"}, {4'321'000, "4.3 MB"},
      {48'217'344, "48 MB"}, {302'000'000, "302 MB"}, {int64_t{1} << 62, "4.6 EB"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    EXPECT_EQ(HumanSize(c.bytes), c.want);
  }
}

TEST(ImageList, RawSecurityStatus) {
  const struct {
    const char* verdict;
    int64_t count;
    const char* want;
  } cases[] = {
      {"true", 0, "1 Issue"},           {"true", 1, "1 Issue"},          {"true", 5, "5 Issues"},
      {"false", 3, "No Issues"},        {"Unsupported OS", 2, "2 Issues"}, {"Unsupported OS", 1, "1 Issue"},
      {"Unsupported OS", 0, "No Issues"}, {"Unsupported OS", -1, "No Issues"}, {"", 0, "Scanning..."},
      {"pending", 4, "Scanning..."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.verdict) + " " + std::to_string(c.count));
    EXPECT_EQ(outputRawSecurityStatus(c.verdict, c.count), c.want);
  }
}

TEST(ImageList, TruncatesDigests) {
  EXPECT_EQ(truncid("sha256:0123456789abcdef0123"), "0123456789ab");
  EXPECT_EQ(truncid("0123456789abcdef"), "0123456789ab");
  EXPECT_EQ(truncid("sha256:abc"), "abc");
  EXPECT_EQ(truncid("md5:0123456789abcdef"), "md5:01234567");
}

records::RemoteAPIImage Image(std::map<std::string, std::vector<std::string>> digest_tags, std::string verdict = " true ",
                              int64_t issues = 3) {
  records::RemoteAPIImage image;
  image.DigestTags = std::move(digest_tags);
  image.Created = 1700000000;
  image.Size = 1234;
  image.Vulnerable = std::move(verdict);
  image.IssueCount = issues;
  image.ExemptIssueCount = 1;
  return image;
}

TEST(ImageList, BuildsOneRowPerName) {
  const std::string digest = "sha256:" + std::string(64, 'a');
  std::vector<records::RemoteAPIImage> images = {
      Image({{digest, {" us.reg.example/team/app:1.0 ", "us.reg.example/team/sub/app:latest"}}}),
      Image({{"sha256:bbbbbbbbbbbbbbbb", {"us.reg.example/app:2"}}}, "false", 0),
      Image({}),
  };
  auto rows = buildImageList(images, false);
  ASSERT_TRUE(rows) << rows.error().message;
  ASSERT_EQ(rows->size(), 3u);
  const records::ImageListItem& first = (*rows)[0];
  EXPECT_EQ(first.Repository, "us.reg.example/team/app");
  EXPECT_EQ(first.Tag, "1.0");
  EXPECT_EQ(first.Digest, "aaaaaaaaaaaa");
  EXPECT_EQ(first.Namespace, "team");
  EXPECT_EQ(first.Created, 1700000000);
  EXPECT_EQ(first.Size, 1234);
  EXPECT_EQ(first.SecurityStatus.Status, "3 Issues");
  EXPECT_EQ(first.SecurityStatus.IssueCount, 3);
  EXPECT_EQ(first.SecurityStatus.ExemptionCount, 1);
  EXPECT_EQ((*rows)[1].Namespace, "team");
  EXPECT_EQ((*rows)[1].Tag, "latest");
  // Host and repository only: no namespace.
  EXPECT_EQ((*rows)[2].Namespace, "");
  EXPECT_EQ((*rows)[2].SecurityStatus.Status, "No Issues");

  std::vector<records::RemoteAPIImage> again = {Image({{digest, {"us.reg.example/team/app:1.0"}}})};
  EXPECT_EQ(buildImageList(again, true)->front().Digest, digest);
}

TEST(ImageList, RefusesNamesThatAreNotRepositoryColonTag) {
  for (const char* name : {"us.reg.example:5000/team/app:1.0", "us.reg.example/team/app", ""}) {
    SCOPED_TRACE(name);
    std::vector<records::RemoteAPIImage> images = {Image({{"sha256:1", {"ok.example/a/b:1", name}}})};
    auto rows = buildImageList(images, false);
    ASSERT_FALSE(rows);
    EXPECT_EQ(rows.error().message, "An internal server error occurred.");
  }
}

}  // namespace
}  // namespace stowbay::commands
