/*
 * Checks reference parsing, the validity rule and the pattern builders that the parser is composed
 * from. The large table runs each text through NewRepositoryReference and compares the five fields
 * and IsValid. Two smaller tests cover reuse of one object and validity of hand-filled fields,
 * which separates the rule from the parser. The last test pins the exact pattern texts, since the
 * reference pattern depends on where the builders add groups and where they do not.
 */
#include "records/repository_reference.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <re2/re2.h>

#include "records/regextools.h"

namespace stowbay::records {
namespace {

// Stands in for the caller's list; these two names parse as repositories when they are the whole
// path, and other single components as namespaces.
const std::vector<std::string> kPublicRepositories = {"stowbay-base", "stowbay-tools"};

TEST(RepositoryReference, ParsesTheReferenceTable) {
  struct Case {
    std::string text;
    RepositoryReference want;
    bool valid;
  };
  // The two lengths sit on either side of the tag limit: 1 + 127 characters match, one more makes
  // the whole text fail.
  const std::string tag_128(128, 't');
  const std::string tag_129(129, 't');
  // The expected fields are given by position: registry, namespace, repository, tag, digest. The
  // flag after them is the expected IsValid, which can be false although the fields are filled, as
  // for a namespace with a tag.
  const Case cases[] = {
      // A single component is a namespace unless it is a public repository.
      {"ns", {"", "ns", "", "", ""}, true},
      {"stowbay-base", {"", "", "stowbay-base", "", ""}, true},
      {"Stowbay-base", {"", "Stowbay-base", "", "", ""}, true},
      {"ns:1.0", {"", "ns", "", "1.0", ""}, false},
      {"ns@sha256:abcdef01", {"", "ns", "", "", "sha256:abcdef01"}, false},
      {"stowbay-tools:latest", {"", "", "stowbay-tools", "latest", ""}, true},
      {"ns/app", {"", "ns", "app", "", ""}, true},
      // Without a dot the first component is no host.
      {"ns/app/sub", {"", "ns", "app/sub", "", ""}, true},
      {"reg.example.net/ns/app:1.0", {"reg.example.net", "ns", "app", "1.0", ""}, true},
      {"reg.example.net/ns", {"reg.example.net", "ns", "", "", ""}, true},
      {"a.b/c", {"a.b", "c", "", "", ""}, true},
      {"us.reg.example.net:5000/ns/app@sha256:ABCDEF0123",
       {"us.reg.example.net:5000", "ns", "app", "", "sha256:ABCDEF0123"},
       true},
      {"ns/app:v2@sha256:0f", {"", "ns", "app", "v2", "sha256:0f"}, true},
      {"ns/app@sha256+b64.x:0f", {"", "ns", "app", "", "sha256+b64.x:0f"}, true},
      {"ns/app@SHA256:0f", {"", "ns", "app", "", "SHA256:0f"}, true},
      {"Ns/My_App", {"", "Ns", "My_App", "", ""}, true},
      {"ns/a__b.c--d", {"", "ns", "a__b.c--d", "", ""}, true},
      {"ns/app:" + tag_128, {"", "ns", "app", tag_128, ""}, true},
      {"ns/app:_x", {"", "ns", "app", "_x", ""}, true},
      // Texts that are no reference leave every field empty.
      {"", {}, false},
      {"localhost:5000/ns/app", {}, false},
      {"ns/app:a:b", {}, false},
      {"ns/app:-x", {}, false},
      {"ns/app:" + tag_129, {}, false},
      {"ns/app@sha256", {}, false},
      {"ns/app@sha256:xyz", {}, false},
      {"ns/app@SHA-256:0f", {}, false},
      {"ns/app@s:0f", {}, false},
      {"ns/app-", {}, false},
      {"ns/-app", {}, false},
      {"ns//app", {}, false},
      {"ns/", {}, false},
      {"/ns", {}, false},
      {"-reg.example.net/ns/app", {}, false},
      {"reg.example.net:/ns/app", {}, false},
      {"ns/app ", {}, false},
      {"ns/app\n", {}, false},
      {"ns/ap p", {}, false},
  };
  for (const Case& c : cases) {
    // The quotes make a trailing space or an empty text visible in a failure message.
    SCOPED_TRACE("\"" + c.text + "\"");
    RepositoryReference got = NewRepositoryReference(c.text, kPublicRepositories);
    EXPECT_EQ(got.Registry, c.want.Registry);
    EXPECT_EQ(got.Namespace, c.want.Namespace);
    EXPECT_EQ(got.Repository, c.want.Repository);
    EXPECT_EQ(got.Tag, c.want.Tag);
    EXPECT_EQ(got.Digest, c.want.Digest);
    EXPECT_EQ(got.IsValid(), c.valid);
  }
}

// Reuses one object: the first text fills registry, namespace, repository and tag, and the second
// is refused because a tag cannot contain a colon. Old values must not survive the failed parse.
TEST(RepositoryReference, ParseForgetsTheEarlierReference) {
  RepositoryReference reference = NewRepositoryReference("reg.example.net/ns/app:1", kPublicRepositories);
  reference.Parse("ns/app:a:b", kPublicRepositories);
  EXPECT_EQ(reference.Registry, "");
  EXPECT_EQ(reference.Namespace, "");
  EXPECT_EQ(reference.Repository, "");
  EXPECT_EQ(reference.Tag, "");
  EXPECT_FALSE(reference.IsValid());
}

// Fills the fields directly, so combinations that the parser does not produce, such as a registry
// alone, are covered too.
TEST(RepositoryReference, ValidityFollowsTheFilledFields) {
  struct Case {
    RepositoryReference reference;
    bool want;
  };
  // A repository is enough whatever else is set; a namespace counts while tag and digest are both
  // empty; a registry by itself does not count.
  const Case cases[] = {
      {{"", "", "", "", ""}, false},
      {{"", "", "app", "", ""}, true},
      {{"", "", "app", "1", "sha256:0f"}, true},
      {{"", "ns", "", "", ""}, true},
      {{"", "ns", "", "1", ""}, false},
      {{"", "ns", "", "", "sha256:0f"}, false},
      {{"reg.example.net", "", "", "", ""}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reference.Registry + "|" + c.reference.Namespace + "|" + c.reference.Repository + "|" +
                 c.reference.Tag + "|" + c.reference.Digest);
    EXPECT_EQ(c.reference.IsValid(), c.want);
  }
}

TEST(Regextools, BuildsComposablePatternTexts) {
  using namespace regextools;
  // Each of these characters has a meaning in a pattern, so each must come back with a backslash
  // before it.
  EXPECT_EQ(Literal("a.b*c+d?(e)|[f]{g}^$\\"), "a\\.b\\*c\\+d\\?\\(e\\)\\|\\[f\\]\\{g\\}\\^\\$\\\\");
  EXPECT_EQ(Literal("plain-text_1/:"), "plain-text_1/:");
  // Expression joins its parts without a group, so the alternation reaches over the neighbouring
  // "a": the result means "ab" or "c". Group and the builders below it confine it.
  EXPECT_EQ(Expression({"a", "b|c"}), "ab|c");
  EXPECT_EQ(Group({"a", "b|c"}), "(?:ab|c)");
  EXPECT_EQ(Optional({"a", "b"}), "(?:ab)?");
  EXPECT_EQ(Repeated({"a", "b"}), "(?:ab)+");
  EXPECT_EQ(Capture({"a", "b"}), "(ab)");
  EXPECT_EQ(Anchored({"a", "b"}), "^ab$");

  // Runs a composed pattern through RE2 to show that the optional part adds no capture of its own:
  // major and minor are captures one and two.
  RE2 version(Anchored({Capture({"[0-9]+"}), Optional({Literal("."), Capture({"[0-9]+"})})}));
  ASSERT_TRUE(version.ok());
  std::string major;
  std::string minor;
  EXPECT_TRUE(RE2::FullMatch("12.3", version, &major, &minor));
  EXPECT_EQ(major, "12");
  EXPECT_EQ(minor, "3");
  // Fails because the dot is a literal; unescaped, it would have accepted the "x".
  EXPECT_FALSE(RE2::FullMatch("12x3", version, &major, &minor));
}

}  // namespace
}  // namespace stowbay::records
