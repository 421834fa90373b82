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
  std::shared_ptr<PluginConfig> Open(const std::string& content = "") {
    if (!content.empty()) WriteText(File(), content);
    return NewPluginConfig(dir_.Path("plugins/stowbay"),
                           [this](const base::Error& e) { errors_.push_back(e.message); });
  }
  std::string File() const { return dir_.Path("plugins/stowbay/config.json"); }

  TempDir dir_;
  std::vector<std::string> errors_;
};

TEST_F(PluginConfigTest, MissingFileIsCreatedEmpty) {
  auto config = Open();
  EXPECT_FALSE(config->Exists("registry-config-region"));
  EXPECT_EQ(ReadText(File()), "{}");
#ifndef _WIN32  // Windows has no permission bits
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
  EXPECT_EQ(config->Get("n"), std::optional<json>(3.0));
  EXPECT_EQ(config->GetWithDefault("missing", "d"), json("d"));
}

TEST_F(PluginConfigTest, Conversions) {
  auto config = Open(R"({
    "yes": "yes", "T": "T", "false": false, "int": 2.9, "neg": -2.9, "hex": "0x10",
    "oct": "010", "bad-oct": "08", "big": "9223372036854775808", "min": "-9223372036854775808",
    "sci": "1e3", "num-str": "2.5", "inf": "inf", "three": 3, "half": 2.5, "huge": 1e21,
    "list": [1, "2", true], "ints": [1, "0x2", 3.7], "obj": {"a": 1, "b": "x"},
    "nested": {"a": [1]}
  })");
  struct Case {
    const char* name;
    std::function<base::Expected<json>()> get;
    std::optional<json> want;  // none: the error below
    std::string error;
  };
  auto str = [&](const char* key) {
    return [&, key]() -> base::Expected<json> { return json(SB_TRY(config->GetString(key))); };
  };
  auto boolean = [&](const char* key) {
    return [&, key]() -> base::Expected<json> { return json(SB_TRY(config->GetBool(key))); };
  };
  auto integer = [&](const char* key) {
    return [&, key]() -> base::Expected<json> { return json(SB_TRY(config->GetInt(key))); };
  };
  auto floating = [&](const char* key) {
    return [&, key]() -> base::Expected<json> { return json(SB_TRY(config->GetFloat(key))); };
  };
  const std::string prefix = "plugin config: invalid type of value for key '";
  Case cases[] = {
      {"bool from yes", boolean("yes"), std::nullopt,
       prefix + "yes', expected type bool, but got string"},
      {"bool from T", boolean("T"), json(true), ""},
      {"bool not from number", boolean("three"), std::nullopt,
       prefix + "three', expected type bool, but got float64"},
      {"bool missing", boolean("missing"), json(false), ""},
      {"int truncates", integer("int"), json(2), ""},
      {"int truncates toward zero", integer("neg"), json(-2), ""},
      {"int hex", integer("hex"), json(16), ""},
      {"int octal", integer("oct"), json(8), ""},
      {"int bad octal", integer("bad-oct"), std::nullopt,
       prefix + "bad-oct', expected type int, but got string"},
      {"int overflow", integer("big"), std::nullopt,
       prefix + "big', expected type int, but got string"},
      {"int minimum", integer("min"), json(INT64_MIN), ""},
      {"int from bool", integer("false"), std::nullopt,
       prefix + "false', expected type int, but got bool"},
      {"string from false", str("false"), json("false"), ""},
      {"string from 3", str("three"), json("3"), ""},
      {"string from 2.5", str("half"), json("2.5"), ""},
      {"string from 1e21", str("huge"), json("1000000000000000000000"), ""},
      {"string from list", str("list"), std::nullopt,
       prefix + "list', expected type string, but got []interface {}"},
      {"float from string", floating("num-str"), json(2.5), ""},
      {"float from exponent", floating("sci"), json(1000.0), ""},
      {"float not from inf", floating("inf"), std::nullopt,
       prefix + "inf', expected type float, but got string"},
      {"float from map", floating("obj"), std::nullopt,
       prefix + "obj', expected type float, but got map[string]interface {}"},
      {"float from number", floating("half"), json(2.5), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = c.get();
    if (c.want) {
      ASSERT_TRUE(got.has_value()) << got.error().message;
      EXPECT_EQ(*got, *c.want);
    } else {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error().message, c.error);
    }
  }

  EXPECT_EQ(config->GetStringSlice("list").value(), (std::vector<std::string>{"1", "2", "true"}));
  EXPECT_EQ(config->GetIntSlice("ints").value(), (std::vector<int64_t>{1, 2, 3}));
  EXPECT_EQ(config->GetIntSlice("list").error().message,
            prefix + "list', expected type []int, but got []interface {}");
  EXPECT_EQ(config->GetFloatSlice("missing").value(), std::vector<double>());
  EXPECT_EQ(config->GetStringMapString("obj").value(),
            (std::map<std::string, std::string>{{"a", "1"}, {"b", "x"}}));
  EXPECT_EQ(config->GetStringMapString("nested").error().message,
            prefix + "nested', expected type map[string]string, but got map[string]interface {}");
  EXPECT_EQ(config->GetStringMap("nested").value().at("a"), json::array({1.0}));
  EXPECT_EQ(config->GetStringMap("hex").error().message,
            prefix + "hex', expected type map[string]interface{}, but got string");
  EXPECT_EQ(config->GetStringWithDefault("missing", "dflt").value(), "dflt");
  EXPECT_EQ(config->GetIntWithDefault("yes", 7).value_or(7), 7);
}

TEST_F(PluginConfigTest, LoadErrorGoesToHandler) {
  auto config = Open("[1, 2]");
  EXPECT_FALSE(config->Exists("a"));
  ASSERT_EQ(errors_.size(), 1u);
  EXPECT_EQ(errors_[0],
            File() + ": json: cannot unmarshal array into Go value of type map[string]interface {}");
  EXPECT_EQ(ReadText(File()), "[1, 2]");
}

TEST_F(PluginConfigTest, NestingIsLimitedAndTheLimitIsSafeToRewrite) {
  auto nested = [](size_t depth) {
    return "{\"a\": 1, \"deep\": " + std::string(depth, '[') + std::string(depth, ']') + "}";
  };
  {
    SCOPED_TRACE("too deep");
    auto config = Open(nested(70000));
    EXPECT_FALSE(config->Exists("a"));
    ASSERT_EQ(errors_.size(), 1u);
    EXPECT_EQ(errors_[0], File() + ": parse error at line 1, column 10017: exceeded max depth of 10000");
  }
  errors_.clear();
  {
    // The deepest accepted file is read and converted whole.
    SCOPED_TRACE("at the limit");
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
    EXPECT_EQ(std::count(file.begin(), file.end(), '['), 3000);
  }
}

TEST_F(PluginConfigTest, SaveErrorKeepsChangeAndExplains) {
  auto config = Open();
  EXPECT_FALSE(config->Exists("a"));
  std::filesystem::remove_all(dir_.Path("plugins/stowbay"));
  WriteText(dir_.Path("plugins/stowbay"), "");
  auto saved = config->Set("a", true);
  ASSERT_FALSE(saved.has_value());
#ifdef _WIN32  // the reason is the system's text
  EXPECT_EQ(saved.error().message.rfind("Unable to save plugin config: open " + File() + ": ", 0), 0u);
#else
  EXPECT_EQ(saved.error().message,
            "Unable to save plugin config: open " + File() + ": not a directory");
#endif
  EXPECT_EQ(config->GetBool("a").value(), true);
}

}  // namespace
}  // namespace stowbay::kit::plugin
