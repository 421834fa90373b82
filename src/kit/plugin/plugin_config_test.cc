/*
 * Runs PluginConfig on a real config.json in a temporary directory and compares the values
 * returned, the errors given to the load handler and the exact text left in the file. Open
 * optionally writes the starting file and then builds the settings object. As loading waits for
 * the first operation, tests that need it done before the disk changes call Exists first.
 */
#include "kit/plugin/plugin_config.h"

#include <algorithm>
#include <filesystem>

#include <gtest/gtest.h>

#include "kit/configuration/test_support.h"

namespace stowbay::kit::plugin {
namespace {

using configuration::testing::Mode;
using configuration::testing::ReadText;
using configuration::testing::TempDir;
using configuration::testing::WriteText;
using nlohmann::json;

class PluginConfigTest : public ::testing::Test {
 protected:
  // Empty `content` writes nothing, which is how a test gets a missing file. The handler captures
  // the fixture, so the settings object must not outlive the test.
  std::shared_ptr<PluginConfig> Open(const std::string& content = "") {
    if (!content.empty()) WriteText(File(), content);
    return NewPluginConfig(dir_.Path("plugins/stowbay"),
                           [this](const base::Error& e) { errors_.push_back(e.message); });
  }
  std::string File() const { return dir_.Path("plugins/stowbay/config.json"); }

  TempDir dir_;
  // Errors pile up across all settings objects opened in one test.
  std::vector<std::string> errors_;
};

TEST_F(PluginConfigTest, MissingFileIsCreatedEmpty) {
  auto config = Open();
  // This lookup is what triggers the load, and with it the creation of the directories and the
  // file checked below.
  EXPECT_FALSE(config->Exists("registry-config-region"));
  EXPECT_EQ(ReadText(File()), "{}");
#ifndef _WIN32  // Windows has no permission bits
  // Both directory levels were created by the load, so both must be open to the owner only.
  EXPECT_EQ(Mode(dir_.Path("plugins/stowbay")), 0700u);
  EXPECT_EQ(Mode(dir_.Path("plugins")), 0700u);
  EXPECT_EQ(Mode(File()), 0600u);
#endif
}

TEST_F(PluginConfigTest, NullIsNoValueAndSetRewritesSorted) {
  auto config = Open(R"({"z": 1, "a": null})");
  EXPECT_EQ(config->Get("a"), std::nullopt);
  EXPECT_FALSE(config->Exists("a"));
  ASSERT_TRUE(config->Set("b", "x<y").has_value());
  EXPECT_EQ(ReadText(File()), R"({
  "a": null,
  "b": "x\u003cy",
  "z": 1
})");
  ASSERT_TRUE(config->Set("n", 3).has_value());
  ASSERT_TRUE(config->Erase("z").has_value());
  ASSERT_TRUE(config->Erase("absent").has_value());
  EXPECT_EQ(ReadText(File()), R"({
  "a": null,
  "b": "x\u003cy",
  "n": 3
})");
  // The file shows 3 without a decimal part, while the value in memory is held as a double.
  EXPECT_EQ(config->Get("n"), std::optional<json>(3.0));
}

TEST_F(PluginConfigTest, StringConversions) {
  auto config = Open(R"({
    "false": false, "three": 3, "half": 2.5, "huge": 1e21, "text": "x",
    "list": [1, "2", true], "obj": {"a": 1, "b": "x"}
  })");
  struct Case {
    const char* key;
    std::optional<std::string> want;  // none: the error below
    std::string error;
  };
  const std::string prefix = "plugin config: invalid type of value for key '";
  // "huge" checks the fixed notation: 1e21 must come out as a 1 and 21 zeros, not with an
  // exponent. "missing" gives "" without an error, unlike the list and the object, which hold a
  // value that cannot convert.
  const Case cases[] = {
      {"text", "x", ""},
      {"missing", "", ""},
      {"false", "false", ""},
      {"three", "3", ""},
      {"half", "2.5", ""},
      {"huge", "1000000000000000000000", ""},
      {"list", std::nullopt, prefix + "list', expected type string, but got []interface {}"},
      {"obj", std::nullopt, prefix + "obj', expected type string, but got map[string]interface {}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    auto got = config->GetString(c.key);
    if (c.want) {
      ASSERT_TRUE(got.has_value()) << got.error().message;
      EXPECT_EQ(*got, *c.want);
    } else {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error().message, c.error);
    }
  }
  EXPECT_EQ(config->GetStringWithDefault("missing", "dflt").value(), "dflt");
}

TEST_F(PluginConfigTest, LoadErrorGoesToHandler) {
  // Valid JSON of the wrong shape, so the error comes from Unmarshal and not from the parser.
  auto config = Open("[1, 2]");
  EXPECT_FALSE(config->Exists("a"));
  // Asserted so that the next check does not index an empty vector.
  ASSERT_EQ(errors_.size(), 1u);
  EXPECT_EQ(errors_[0],
            File() + ": json: cannot unmarshal array into Go value of type map[string]interface {}");
  // A file that failed to load must be left as it was, not replaced by defaults.
  EXPECT_EQ(ReadText(File()), "[1, 2]");
}

TEST_F(PluginConfigTest, NestingIsLimitedAndTheLimitIsSafeToRewrite) {
  // The outer object takes one level itself, so `depth` brackets make depth + 1 levels in all.
  auto nested = [](size_t depth) {
    return "{\"a\": 1, \"deep\": " + std::string(depth, '[') + std::string(depth, ']') + "}";
  };
  {
    SCOPED_TRACE("too deep");
    auto config = Open(nested(70000));
    EXPECT_FALSE(config->Exists("a"));
    ASSERT_EQ(errors_.size(), 1u);
    // The text before the first bracket is 17 characters long. With the object as level 1, the
    // 10000th bracket opens level 10001, the first over the limit, and it stands at column 17 +
    // 10000 = 10017.
    EXPECT_EQ(errors_[0], File() + ": parse error at line 1, column 10017: exceeded max depth of 10000");
  }
  // The next block expects no errors, so the one above has to be cleared.
  errors_.clear();
  {
    // The deepest accepted file is read and converted whole.
    SCOPED_TRACE("at the limit");
    // 9999 arrays and the object make exactly 10000 levels.
    auto config = Open(nested(9999));
    EXPECT_TRUE(config->Exists("a"));
    EXPECT_TRUE(errors_.empty()) << errors_[0];
  }
  {
    // Written back indented, a deep value grows with the square of its
    // depth; a few thousand levels show the rewrite walks it safely.
    SCOPED_TRACE("rewritten");
    auto config = Open(nested(3000));
    ASSERT_TRUE(config->Set("b", "x"));
    EXPECT_TRUE(errors_.empty()) << errors_[0];
    const std::string file = ReadText(File());
    // No key or string here contains a bracket, so the count shows that every level was written
    // back.
    EXPECT_EQ(std::count(file.begin(), file.end(), '['), 3000);
  }
}

TEST_F(PluginConfigTest, SaveErrorKeepsChangeAndExplains) {
  auto config = Open();
  // Loads while the directory is still intact, so that the failure below comes from the save.
  EXPECT_FALSE(config->Exists("a"));
  std::filesystem::remove_all(dir_.Path("plugins/stowbay"));
  // A plain file now stands where the directory was, so nothing can be opened beneath that path.
  WriteText(dir_.Path("plugins/stowbay"), "");
  auto saved = config->Set("a", true);
  ASSERT_FALSE(saved.has_value());
#ifdef _WIN32  // the reason is the system's text
  // Searching backwards from position 0 can match only at the start, which makes this a prefix
  // test.
  EXPECT_EQ(saved.error().message.rfind("Unable to save plugin config: open " + File() + ": ", 0), 0u);
#else
  EXPECT_EQ(saved.error().message,
            "Unable to save plugin config: open " + File() + ": not a directory");
#endif
  EXPECT_EQ(config->Get("a"), std::optional<json>(true));
}

TEST_F(PluginConfigTest, SetAndEraseKeepWhatAnotherWriterSavedSinceTheLoad) {
  auto config = Open(R"({"mine": 1, "gone": 2})");
  ASSERT_TRUE(config->Exists("mine"));
  // Stands for another program saving after our load; Set has to keep "theirs", which was not in
  // the data first read.
  WriteText(File(), R"({"mine": 1, "gone": 2, "theirs": "kept"})");
  ASSERT_TRUE(config->Set("mine", 3));
  WriteText(File(), R"({"mine": 3, "gone": 2, "theirs": "kept", "later": true})");
  ASSERT_TRUE(config->Erase("gone"));
  // "later" comes from the second outside write and "gone" was erased, so Erase also worked on the
  // file's current content.
  EXPECT_EQ(ReadText(File()), R"({
  "later": true,
  "mine": 3,
  "theirs": "kept"
})");
  EXPECT_EQ(config->Get("theirs"), std::optional<json>("kept"));
}

}  // namespace
}  // namespace stowbay::kit::plugin
