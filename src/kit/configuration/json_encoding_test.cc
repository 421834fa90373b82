/*
 * Pins the exact text `EncodeJSON` produces: string escapes, layout with and without indentation,
 * and number formatting. The checks compare whole strings, so a change in spacing or notation
 * fails them too.
 */
#include "kit/configuration/json_encoding.h"

#include <gtest/gtest.h>

namespace stowbay::kit::configuration {
namespace {

TEST(EncodeJSON, EscapesLikeTheHostCLI) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"a<b>&c", R"("a\u003cb\u003e\u0026c")"},
      {"quote\" back\\ nl\n cr\r tab\t", R"("quote\" back\\ nl\n cr\r tab\t")"},
      {std::string("nul\0 esc\x1b bs\b", 13), R"("nul\u0000 esc\u001b bs\u0008")"},
      {"\xe2\x80\xa8 \xe2\x80\xa9", R"("\u2028 \u2029")"},
      {"caf\xc3\xa9 \xe4\xb8\xad", "\"caf\xc3\xa9 \xe4\xb8\xad\""},
      {"bad \xff byte \xc3", R"("bad \ufffd byte \ufffd")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(EncodeJSON(nlohmann::json(c.in)), c.want);
  }
}

TEST(EncodeJSON, IndentsAndKeepsKeyOrder) {
  // The keys are deliberately not in alphabetical order, so a sorting container would fail here.
  nlohmann::ordered_json value = {{"z", 1}, {"a", nlohmann::json::array()},
                                  {"m", nlohmann::json::object()}, {"n", nullptr},
                                  {"l", {true, "x"}}};
  EXPECT_EQ(EncodeJSON(value), R"({
  "z": 1,
  "a": [],
  "m": {},
  "n": null,
  "l": [
    true,
    "x"
  ]
})");
  EXPECT_EQ(EncodeJSON(value, {.indent = 0}), R"({"z":1,"a":[],"m":{},"n":null,"l":[true,"x"]})");
}

TEST(EncodeJSON, NumbersAsDoubles) {
  struct Case {
    nlohmann::json in;
    std::string want;
  } cases[] = {
      {3, "3"},          {3.0, "3"},         {2.5, "2.5"},         {-0.0, "-0"},
      {1e21, "1e+21"},   {1e20, "100000000000000000000"},           {1e-7, "1e-7"},
      {0.000001, "0.000001"}, {1.5e-10, "1.5e-10"},
      {uint64_t(18446744073709551615u), "18446744073709552000"},
      {int64_t(9007199254740993), "9007199254740992"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(EncodeJSON(c.in, {.indent = 2, .numbers_as_double = true}), c.want);
  }
  // Record integers keep every digit.
  EXPECT_EQ(EncodeJSON(nlohmann::json(int64_t(9007199254740993))), "9007199254740993");
}

}  // namespace
}  // namespace stowbay::kit::configuration
