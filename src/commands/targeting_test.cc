/*
 * Checks how the targeting commands turn an argument into an endpoint and a region into a choice
 * text, calling the free functions directly without a UI or plugin context.
 */
#include "commands/targeting.h"

#include <gtest/gtest.h>

#include "kit/terminal/color.h"

namespace stowbay::commands {
namespace {

// Names must match whole: "prestage" contains "stage" yet gets its own host. The full URL case
// matches by its distinctive part and loses its trailing slash.
TEST(APIEndpointFor, FirstMatchingRegistryWins) {
  struct Case {
    std::string argument;
    std::string want;
  };
  const Case cases[] = {
      {"dev", "https://registry.dev.test.orvane.example/api"},
      {"vexdev", "https://dev.stowbay.test.orvane.example/api"},
      {"devvex", "https://dev.stowbay.test.orvane.example/api"},
      {"prestage", "https://registry.prestage.test.orvane.example/api"},
      {"prevex", "https://prestage.stowbay.test.orvane.example/api"},
      {"stage", "https://registry.stage.test.orvane.example/api"},
      {"vexstg", "https://stage.stowbay.test.orvane.example/api"},
      {"https://stage.stowbay.test.orvane.example/api/", "https://stage.stowbay.test.orvane.example/api"},
      // A name is matched whole: "Dev" and "develop" are taken as given.
      {"Dev", "Dev"},
      {"develop", "develop"},
      {"https://registry.example/api", "https://registry.example/api"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.argument);
    EXPECT_EQ(APIEndpointFor(c.argument, ""), c.want);
  }
}

TEST(MakeRegionOption, ShowsInternationalAsGlobal) {
  // Without this, colour sequences around the host could break the exact comparisons below.
  kit::terminal::SetColorSupport(false);
  records::RegistryVEXRegionDesc region;
  region.Name = "international";
  region.URLS = std::vector<std::string>{"registry.example", "global.example"};
  region.Domain = "global.example";
  EXPECT_EQ(makeRegionOption(region), "global ('global.example')");
  region.Name = "uk-south";
  // With Domain empty the host comes from the first entry of URLS; above, Domain was preferred
  // over it.
  region.Domain = "";
  EXPECT_EQ(makeRegionOption(region), "uk-south ('registry.example')");
}

}  // namespace
}  // namespace stowbay::commands
