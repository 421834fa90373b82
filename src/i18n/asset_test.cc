#include <gtest/gtest.h>

#include <string>

#include "i18n/catalogues.h"

namespace stowbay::i18n {
namespace {

TEST(Asset, FindsTheEmbeddedCatalogue) {
  auto bytes = PluginCatalogues().Asset("plugin/i18n/resources/en_US.all.json");
  ASSERT_TRUE(bytes) << bytes.error().message;
  EXPECT_EQ(bytes->substr(0, 1), "[");
  EXPECT_NE(bytes->find("\"SBC0001I\""), std::string::npos);

  // A name joined with backslashes finds the same file.
  auto windows = PluginCatalogues().Asset("plugin\\i18n\\resources\\en_US.all.json");
  ASSERT_TRUE(windows) << windows.error().message;
  EXPECT_EQ(*windows, *bytes);
}

}  // namespace
}  // namespace stowbay::i18n
