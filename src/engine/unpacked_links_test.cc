#include "engine/unpacked_links.h"

#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace stowbay::engine {
namespace {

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

TEST(UnpackedLinks, JudgesALinkByWhereItReallyLeads) {
  using Links = std::vector<std::pair<std::string, std::string>>;
  struct Case {
    std::string label;
    Links before;  // recorded first, in order
    std::string name, target;
    LinkJudgement want;
    std::string resolved;
  } cases[] = {
      {"sibling", {}, "a", "b", LinkJudgement::kInside, "b"},
      {"the folder itself", {}, "d/l", "..", LinkJudgement::kInside, ""},
      {"one level too far", {}, "d/l", "../..", LinkJudgement::kOutside, ""},
      {"out and back in", {}, "d/l", "../../root/x", LinkJudgement::kOutside, ""},
      {"absolute", {}, "l", "/etc/hostname", LinkJudgement::kOutside, ""},
      {"empty", {}, "l", "", LinkJudgement::kOutside, ""},
      {"through a link to a folder", {{"b", "d"}}, "a", "b/c", LinkJudgement::kInside, "d/c"},
      {"a link's target read from its own folder", {{"d/e/up", "../.."}}, "x", "d/e/up/f", LinkJudgement::kInside,
       "f"},
      // Twelve levels up from d12 is the folder itself; twelve ".." more by
      // the text of the second link climb out of it.
      {"chained to the root and beyond",
       {{Folders(12) + "/r", Repeat("..", 12)}},
       "x",
       Folders(12) + "/r/" + Repeat("..", 12) + "/etc/hostname",
       LinkJudgement::kOutside, ""},
      {"chained to an absolute link", {{"b", "/etc"}}, "a", "b/passwd", LinkJudgement::kOutside, ""},
      {"a loop", {{"a", "b"}, {"b", "a"}}, "c", "a", LinkJudgement::kTooDeep, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    UnpackedLinks links;
    for (const auto& [name, target] : c.before) links.Add(name, target);
    std::string resolved = "unset";
    EXPECT_EQ(links.Judge(c.name, c.target, &resolved), c.want);
    if (c.want == LinkJudgement::kInside) {
      EXPECT_EQ(resolved, c.resolved);
    }
  }

  // A chain of forty links is followed; one more is too many.
  UnpackedLinks chain;
  for (int i = 1; i <= 41; ++i) chain.Add("l" + std::to_string(i), "l" + std::to_string(i + 1));
  UnpackedLinks forty = chain;
  forty.Remove("l41");
  std::string resolved;
  EXPECT_EQ(forty.Judge("l0", "l1", &resolved), LinkJudgement::kInside);
  EXPECT_EQ(resolved, "l41");
  EXPECT_EQ(chain.Judge("l0", "l1"), LinkJudgement::kTooDeep);
}

TEST(UnpackedLinks, ALaterLinkCanMakeAnEarlierOneLeadOut) {
  UnpackedLinks links;
  // By itself "d/r/../../etc" is "etc" below the folder...
  links.Add("x", "d/r/../../etc");
  links.Add("d/y", "../d");
  EXPECT_EQ(links.FirstLeadingAstray(), (std::pair<std::string, LinkJudgement>{"", LinkJudgement::kInside}));
  // ...until d/r turns out to be the folder itself.
  links.Add("d/r", "..");
  EXPECT_EQ(links.FirstLeadingAstray(), (std::pair<std::string, LinkJudgement>{"x", LinkJudgement::kOutside}));
  EXPECT_EQ(links.Target("x"), "d/r/../../etc");
  // Replaced by a file, the link no longer counts.
  EXPECT_TRUE(links.Remove("d/r"));
  EXPECT_FALSE(links.Remove("d/r"));
  EXPECT_EQ(links.FirstLeadingAstray().first, "");
}

}  // namespace
}  // namespace stowbay::engine
