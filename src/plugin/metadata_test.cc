/*
 * Pins the exact text of the metadata JSON and the order in which names and aliases are returned.
 * The JSON tests build records in memory and compare the output of ToJSON as text, not as parsed
 * values, so field order, spacing and the choice between null and an empty list all count.
 */
#include "plugin/metadata.h"

#include <gtest/gtest.h>

namespace stowbay::plugin {
namespace {

TEST(MetadataJSON, WritesFieldsInOrderWithNullAndEmptyLists) {
  PluginMetadata metadata;
  metadata.Name = "stowbay";
  metadata.Version = {0, 1, 368};
  metadata.MinCliVersion = {0, 4, 2};
  metadata.Namespaces = std::vector<Namespace>{{"", "sb", std::nullopt, "Commands."}};
  // The flag list is present but empty and must come out as [], while the absent alias lists come
  // out as null.
  Command api{"sb", "api", "", std::nullopt, "Show.", "sb api", std::vector<Flag>{}, false};
  Command list{"sb", "image-list", "images", std::nullopt, "List.", "sb image-list", 
               std::vector<Flag>{{"quiet, q", "Quiet.", false, false}, {"format", "Fmt.", true, false}}, false};
  metadata.Commands = std::vector<Command>{api, list};
  metadata.SDKVersion = kSDKVersion;
  EXPECT_EQ(ToJSON(metadata),
            R"({"Name":"stowbay","Aliases":null,"Version":{"Major":0,"Minor":1,"Build":368},)"
            R"("MinCliVersion":{"Major":0,"Minor":4,"Build":2},)"
            R"("Namespaces":[{"ParentName":"","Name":"sb","Aliases":null,"Description":"Commands."}],)"
            R"("Commands":[{"Namespace":"sb","Name":"api","Alias":"","Aliases":null,"Description":"Show.",)"
            R"("Usage":"sb api","Flags":[],"Hidden":false},)"
            R"({"Namespace":"sb","Name":"image-list","Alias":"images","Aliases":null,"Description":"List.",)"
            R"("Usage":"sb image-list","Flags":[{"Name":"quiet, q","Description":"Quiet.","HasValue":false,"Hidden":false},)"
            R"({"Name":"format","Description":"Fmt.","HasValue":true,"Hidden":false}],"Hidden":false}],)"
            R"("SDKVersion":{"Major":0,"Minor":2,"Build":1}})");
}

// Only the start of the output is compared, because Name is the first field and the rest holds
// defaults.
TEST(MetadataJSON, EscapesStrings) {
  struct Case {
    std::string text;
    std::string want;
  };
  // The third case passes the length 9 because its text holds a zero byte: three letters, the
  // zero, four letters and the bell. In the sixth, 0xff and the 0xc3 without a continuation byte
  // each become one U+FFFD, and the bracket after them survives.
  const Case cases[] = {
      {"<REPOSITORY>:<TAG> & more", R"("\u003cREPOSITORY\u003e:\u003cTAG\u003e \u0026 more")"},
      {"line\nnext\ttab\r\"q\" back\\", R"("line\nnext\ttab\r\"q\" back\\")"},
      {std::string("nul\0bell\x07", 9), R"("nul\u0000bell\u0007")"},
      {"caf\xc3\xa9 \xe4\xb8\xad", "\"caf\xc3\xa9 \xe4\xb8\xad\""},
      {"sep\xe2\x80\xa8par\xe2\x80\xa9", R"("sep\u2028par\u2029")"},
      {"bad\xff\xc3(", R"("bad\ufffd\ufffd(")"},
      {"'single' {{.Name}}", R"("'single' {{.Name}}")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    PluginMetadata metadata;
    metadata.Name = c.text;
    std::string json = ToJSON(metadata);
    std::string prefix = "{\"Name\":";
    ASSERT_EQ(json.rfind(prefix, 0), 0u);
    EXPECT_EQ(json.substr(prefix.size(), c.want.size()), c.want);
    // The comma shows that the string ended there and did not merely begin as wanted.
    EXPECT_EQ(json.substr(prefix.size() + c.want.size(), 1), ",");
  }
}

TEST(Metadata, NameAndAliases) {
  Command with_alias{"sb", "va", "vulnerability", std::nullopt, "", "", std::nullopt, false};
  EXPECT_EQ(with_alias.NameAndAliases(), (std::vector<std::string>{"va", "vulnerability"}));
  // Alias is still set, yet it drops out once Aliases has elements.
  with_alias.Aliases = std::vector<std::string>{"a", "b"};
  EXPECT_EQ(with_alias.NameAndAliases(), (std::vector<std::string>{"va", "a", "b"}));
  Command plain{"sb", "api", "", std::nullopt, "", "", std::nullopt, false};
  EXPECT_EQ(plain.NameAndAliases(), (std::vector<std::string>{"api"}));
  EXPECT_EQ(VersionType({0, 1, 368}).String(), "0.1.368");
}

}  // namespace
}  // namespace stowbay::plugin
