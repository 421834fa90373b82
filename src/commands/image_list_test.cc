/*
 * Checks the display helpers of the image list and its row store, `ImageRows`. The helper tests
 * run tables of inputs against exact texts. The row tests describe a listed image as an `Element`,
 * whose `AddTo` builds the record that `ImageRows::Add` takes, and mostly read the result back
 * through `Items` as full records. The limit tests add rows until `Add` refuses one, and the last
 * test compares `ImageRows::Sort` with `records::SortImages` on the same rows.
 */
#include "commands/image_list.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>


namespace stowbay::commands {
namespace {

// From kB upwards a value below 10 shows one decimal and a larger one none: 9949 gives 9.9 kB,
// while 9950 already rounds to 10 kB. Halves go to the even neighbour, so 12500 gives 12 and 13500
// gives 14. The unit is fixed before rounding, which is why 999,999 reads 1000 kB and not 1.0 MB.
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

// The verdict decides first and the count second. "true" reports at least one issue even with a
// count of 0, and "false" reports none even with a count of 3. "Unsupported OS" follows the count,
// with negative counts read as none, and other verdicts mean that the scan is still running.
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

// Only a leading "sha256:" is dropped before the cut to 12 characters. The "md5:" prefix stays and
// uses up four of the 12, and a text shorter than that comes back whole.
TEST(ImageList, TruncatesDigests) {
  EXPECT_EQ(truncid("sha256:0123456789abcdef0123"), "0123456789ab");
  EXPECT_EQ(truncid("0123456789abcdef"), "0123456789ab");
  EXPECT_EQ(truncid("sha256:abc"), "abc");
  EXPECT_EQ(truncid("md5:0123456789abcdef"), "md5:01234567");
}

// An element of the answer as the decoder hands it on, with the storage its
// views point into.
struct Element {
  // A map, so the digests reach the rows in ascending order whatever order a test writes them in.
  // An element without digests adds no row. The blanks around the default verdict check that it is
  // trimmed before it is compared.
  std::map<std::string, std::vector<std::string>> digest_tags;
  std::string vulnerable = " true ";
  int64_t issues = 3;
  int64_t created = 1700000000;
  int64_t size = 1234;

  // Hand the element to `rows`.
  base::Expected<void> AddTo(ImageRows& rows) const {
    // Every name list is built before the first entry refers to one, so `names` no longer grows by
    // then. Both loops walk the same map, so `i` pairs each digest with its own list.
    std::vector<std::vector<std::string_view>> names;
    std::vector<records::ListedImage::DigestNames> entries;
    for (const auto& [digest, list] : digest_tags) names.emplace_back(list.begin(), list.end());
    size_t i = 0;
    for (const auto& [digest, list] : digest_tags) entries.push_back({digest, names[i++]});
    records::ListedImage image;
    image.DigestTags = entries;
    image.Created = created;
    image.Size = size;
    image.Vulnerable = vulnerable;
    image.IssueCount = issues;
    image.ExemptIssueCount = 1;
    // The entries and name lists end with this call, and the tests often use a temporary Element,
    // so `rows` must have its own copy of the texts when Add returns.
    return rows.Add(image);
  }
};

std::vector<records::ImageListItem> Items(const ImageRows& rows) {
  std::vector<records::ImageListItem> items(rows.size());
  for (size_t i = 0; i < rows.size(); ++i) rows.Get(i, items[i]);
  return items;
}

TEST(ImageRows, OneRowPerName) {
  const std::string digest = "sha256:" + std::string(64, 'a');
  ImageRows rows(false);
  ASSERT_TRUE((Element{{{digest, {" us.reg.example/team/app:1.0 ", "us.reg.example/team/sub/app:latest"}}}}.AddTo(rows)));
  ASSERT_TRUE((Element{{{"sha256:bbbbbbbbbbbbbbbb", {"us.reg.example/app:2"}}}, "false", 0}.AddTo(rows)));
  // An element without digests succeeds and adds nothing: the total stays at two rows from the
  // first element and one from the second.
  ASSERT_TRUE((Element{}.AddTo(rows)));
  ASSERT_FALSE(rows.malformed());
  const std::vector<records::ImageListItem> items = Items(rows);
  ASSERT_EQ(items.size(), 3u);
  const records::ImageListItem& first = items[0];
  EXPECT_EQ(first.Repository, "us.reg.example/team/app");
  EXPECT_EQ(first.Tag, "1.0");
  EXPECT_EQ(first.Digest, "aaaaaaaaaaaa");
  EXPECT_EQ(first.Namespace, "team");
  EXPECT_EQ(first.Created, 1700000000);
  EXPECT_EQ(first.Size, 1234);
  EXPECT_EQ(first.SecurityStatus.Status, "3 Issues");
  EXPECT_EQ(first.SecurityStatus.IssueCount, 3);
  EXPECT_EQ(first.SecurityStatus.ExemptionCount, 1);
  EXPECT_EQ(items[1].Namespace, "team");
  EXPECT_EQ(items[1].Tag, "latest");
  EXPECT_EQ(rows.Repository(1), "us.reg.example/team/sub/app");
  EXPECT_EQ(rows.Tag(1), "latest");
  // Host and repository only: no namespace.
  EXPECT_EQ(items[2].Namespace, "");
  EXPECT_EQ(items[2].SecurityStatus.Status, "No Issues");

  // With true the digest is kept whole, prefix included: 7 + 64 = 71 characters instead of 12.
  ImageRows untruncated(true);
  ASSERT_TRUE((Element{{{digest, {"us.reg.example/team/app:1.0"}}}}.AddTo(untruncated)));
  EXPECT_EQ(Items(untruncated).front().Digest, digest);
}

// A port brings a second colon, the next name has no colon, and the last is empty. Add still
// succeeds for them: the fault shows only in malformed(), so a caller has to ask for it. The good
// name listed ahead of the bad one keeps its row, hence a size of 1.
TEST(ImageRows, NamesThatAreNotRepositoryColonTagMakeTheListMalformed) {
  for (const char* name : {"us.reg.example:5000/team/app:1.0", "us.reg.example/team/app", ""}) {
    SCOPED_TRACE(name);
    ImageRows rows(false);
    ASSERT_TRUE((Element{{{"sha256:1", {"ok.example/a/b:1", name}}}}.AddTo(rows)));
    EXPECT_TRUE(rows.malformed());
    // Nothing more is added once a name was malformed.
    ASSERT_TRUE((Element{{{"sha256:2", {"ok.example/a/c:1"}}}}.AddTo(rows)));
    EXPECT_EQ(rows.size(), 1u);
  }
}

TEST(ImageRows, RefusesRowsBeyondTheLimit) {
  ImageRows rows(false, 3);
  ASSERT_TRUE((Element{{{"sha256:1", {"h/n/a:1", "h/n/a:2"}}}}.AddTo(rows)));
  // This third row fills the limit exactly and is still taken; the fourth is the first one
  // refused.
  ASSERT_TRUE((Element{{{"sha256:2", {"h/n/a:3"}}}}.AddTo(rows)));
  auto refused = Element{{{"sha256:3", {"h/n/a:4"}}}}.AddTo(rows);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message,
            "The image list that the registry service sent has more than 3 rows, the most that this command "
            "lists.\nList fewer images with the --restrict option, and try again.");
  EXPECT_EQ(rows.size(), 3u);
}

// The memory the rows take is counted as they are kept: the blocks their
// texts go in, and what each repository and image adds.
TEST(ImageRows, RefusesRowsBeyondTheirMemory) {
  const std::string want =
      "The rows of the image list that the registry service sent take more than 150000 bytes of memory, the most "
      "that this command keeps.\nList fewer images with the --restrict option, and try again.";
  // Tags of 40 kB: the first block of 64 KiB holds one, the second another,
  // a third block would pass the limit.
  ImageRows big(false, kImageListMaxRows, 150'000);
  // Two blocks of 65,536 bytes make 131,072, within the 150,000; a third would make 196,608. Two
  // tags cannot share a block, as together they need 80,000 bytes.
  for (char tag : {'a', 'b'}) {
    ASSERT_TRUE((Element{{{"sha256:1", {"h/n/r:" + std::string(40'000, tag)}}}}.AddTo(big)));
  }
  auto refused = Element{{{"sha256:2", {"h/n/r:" + std::string(40'000, 'c')}}}}.AddTo(big);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message, want);
  // A refusal leaves the rows taken before it in place and readable.
  EXPECT_EQ(big.size(), 2u);
  EXPECT_EQ(big.Tag(1), std::string(40'000, 'b'));

  // Short rows until the limit: rows of many repositories take more than
  // rows of one.
  auto rows_until_refused = [&want](bool distinct) {
    ImageRows rows(false, kImageListMaxRows, 150'000);
    // Only a refusal ends the loop. Comparing the message makes sure that it was the memory limit
    // and not the row limit. The digests differ in both runs, so the repository is what sets the
    // runs apart.
    for (int i = 0;; ++i) {
      const std::string repository = distinct ? "reg.example/team/app-" + std::to_string(i) : "reg.example/team/app";
      auto added = Element{{{"sha256:" + std::to_string(i), {repository + ":1"}}}}.AddTo(rows);
      if (!added) {
        EXPECT_EQ(added.error().message, want);
        return rows.size();
      }
    }
  };
  const size_t one_repository = rows_until_refused(false);
  const size_t many_repositories = rows_until_refused(true);
  EXPECT_GT(one_repository, 500u);
  EXPECT_GT(many_repositories, 100u);
  EXPECT_LT(many_repositories, one_repository / 2);
}

// The shared texts and the ranked sort give the rows, ties included, exactly
// as full records sorted by `records::SortImages`.
TEST(ImageRows, SortAsTheRecordsSort) {
  std::vector<Element> elements;
  // Tags that share their first 8 bytes, are shorter than 8 bytes, hold a NUL
  // or bytes above 0x7F; the same name under several digests.
  elements.push_back(
      Element{{{"sha256:aa", {"h/n/b:12345678b", "h/n/b:12345678a", "h/n/b:1234567", "h/n/a:", "h/n/a:z"}},
               {"sha256:bb", {"h/n/b:12345678a", std::string("h/n/a:x\0y", 9), "h/n/a:x", "h/n/a:\xC3\xA9"}}}});
  // Enough rows, with many equal pairs, for the sort to partition.
  uint64_t seed = 7;
  // A generator with a fixed seed gives the same rows on every run. The product wraps around in
  // unsigned arithmetic, and the shift drops the low 33 bits, which repeat soonest in this kind of
  // generator.
  auto next = [&seed] {
    seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
    return seed >> 33;
  };
  // Names are drawn from 3 * 5 * 40 = 600, so 3000 elements repeat them about five times each and
  // ties are plentiful. Each seventh element lists its name under a second digest too.
  for (int i = 0; i < 3000; ++i) {
    Element element;
    element.vulnerable = next() % 2 ? "true" : "pending";
    element.issues = static_cast<int64_t>(next() % 4);
    element.created = static_cast<int64_t>(next() % 1000);
    const std::string name = "reg.example/ns" + std::to_string(next() % 3) + "/repo" + std::to_string(next() % 5) +
                             ":" + std::to_string(next() % 40);
    element.digest_tags["sha256:" + std::to_string(i)] = {name};
    if (i % 7 == 0) element.digest_tags["sha256:x" + std::to_string(i)] = {name, "reg.example/r:1"};
    elements.push_back(element);
  }
  ImageRows rows(false);
  records::ImagesSlice records;
  for (const Element& element : elements) {
    ASSERT_TRUE(element.AddTo(rows));
    // The rows as full records, in the order they were made.
    ImageRows one(false);
    ASSERT_TRUE(element.AddTo(one));
    for (const records::ImageListItem& item : Items(one)) records.push_back(item);
  }
  records::SortImages(records);
  rows.Sort();
  const std::vector<records::ImageListItem> sorted = Items(rows);
  // Stops the test on a difference in length, because the loop below indexes both lists with one
  // counter.
  ASSERT_EQ(sorted.size(), records.size());
  // Digest, time and status are part of the text so that two rows with the same name in swapped
  // order show up as a difference.
  auto text = [](const records::ImageListItem& item) {
    return item.Repository + "|" + item.Tag + "|" + item.Digest + "|" + std::to_string(item.Created) + "|" +
           item.SecurityStatus.Status;
  };
  for (size_t i = 0; i < sorted.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(text(sorted[i]), text(records[i]));
  }
}

}  // namespace
}  // namespace stowbay::commands
