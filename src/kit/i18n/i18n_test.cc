/*
 * Tests the kit's message lookup against the catalogues really embedded in the program: which
 * locale a host setting selects, how texts are filled, and whether the translations agree with US
 * English. The selected locale is state shared by the whole process, so tests that call T set it
 * first. The last test reads the files themselves and compares them with what Load returns.
 */
#include "kit/i18n/i18n.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

#include "kit/i18n/catalogues.h"
#include "kit/i18n/message_catalogue.h"

namespace stowbay::kit::i18n {
namespace {

// ChooseLocale only computes a name and leaves the selected locale alone. Longer prefixes are
// tried first: "pt_PT" becomes "pt-pt", which matches nothing, then "pt", which begins "pt-br".
// "zh_HK" is first mapped to "zh-hant", and "nl_NL" matches nothing and falls back.
TEST(KitLocale, ChoiceFromHostLocale) {
  struct Case {
    std::string host, want;
  } cases[] = {
      {"", "en_US"},        {"en_US", "en_US"},      {"en_GB", "en_US"},   {"pt_PT", "pt_BR"},
      {"pt_BR", "pt_BR"},   {"zh_TW", "zh_Hant"},    {"zh_HK", "zh_Hant"}, {"zh_CN", "zh_Hans"},
      {"zh_SG", "zh_Hans"}, {"zh_Hant", "zh_Hant"},  {"zh-hant-tw", "zh_Hant"},
      {"de", "de_DE"},      {"fr_CA", "fr_FR"},      {"ja_JP", "ja_JP"},   {"KO_kr", "ko_KR"},
      {"nl_NL", "en_US"},   {"xx", "en_US"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host);
    EXPECT_EQ(ChooseLocale(c.host), c.want);
  }
}

TEST(KitMessages, FillsPlaceholders) {
  SetLocale("en_US");
  EXPECT_EQ(T("OK"), "OK");
  EXPECT_EQ(T("Please enter a number between 1 to {{.Count}}.", {{"Count", "2"}}),
            "Please enter a number between 1 to 2.");
  // Error is not passed, so its placeholder becomes "<no value>" instead of staying in the text.
  EXPECT_EQ(T("An error occurred when creating log file '{{.Path}}':\n{{.Error}}\n\n", {{"Path", "/x"}}),
            "An error occurred when creating log file '/x':\n<no value>\n\n");
  // An ID outside the catalogue comes out as itself.
  EXPECT_EQ(T("Unknown {{.A}} and {{ .B }} and {{x}}", {{"A", "a"}, {"B", "b"}}), "Unknown a and b and {{x}}");
}

TEST(KitMessages, FollowsTheSelectedLocale) {
  // There is no Austrian catalogue; the prefix "de" selects de_DE.
  SetLocale("de_AT");
  EXPECT_EQ(CurrentLocale(), "de_DE");
  EXPECT_EQ(T("FAILED"), "FEHLGESCHLAGEN");
  EXPECT_EQ(T("Please enter a number between 1 to {{.Count}}.", {{"Count", "3"}}),
            "Geben Sie eine Zahl zwischen 1 und 3 ein.");
  EXPECT_EQ(T("Not in any catalogue"), "Not in any catalogue");
  // A change of locale drops the open catalogue, so the next T must answer from the new one.
  SetLocale("zh_TW");
  EXPECT_EQ(T("FAILED"), "失敗");
  SetLocale("");
  EXPECT_EQ(CurrentLocale(), "en_US");
  EXPECT_EQ(T("FAILED"), "FAILED");
}

// The messages of the kit's catalogue file of `locale`, as embedded.
std::map<std::string, std::string> FileMessages(std::string_view locale) {
  // Goes through Asset and ParseCatalogue rather than Load, so that the result comes from the file
  // and can be held against the table.
  const CatalogueSet& catalogues = KitCatalogues();
  auto json = catalogues.Asset(catalogues.AssetName(locale));
  if (!json) {
    // ASSERT macros need a function returning void, so this records the failure and returns an
    // empty map.
    ADD_FAILURE() << json.error().message;
    return {};
  }
  auto messages = ParseCatalogue(*json);
  if (!messages) {
    ADD_FAILURE() << messages.error().message;
    return {};
  }
  return {messages->begin(), messages->end()};
}

// Every catalogue translates the US English IDs and keeps their placeholders.
TEST(KitMessages, CataloguesMatchUSEnglish) {
  // Collects each "{{...}}" with its braces. A multiset ignores order, which translations may
  // change, but still notices a placeholder used twice in one text and once in the other.
  auto placeholders = [](const std::string& text) {
    std::multiset<std::string> found;
    for (std::size_t open = text.find("{{"); open != std::string::npos; open = text.find("{{", open + 2)) {
      std::size_t close = text.find("}}", open);
      if (close != std::string::npos) found.insert(text.substr(open, close + 2 - open));
    }
    return found;
  };
  const std::map<std::string, std::string> english = FileMessages("en_US");
  // Pins the number of messages; adding or removing one means changing this count.
  ASSERT_EQ(english.size(), 20u);
  // T shows an ID as itself when a locale lacks it, so each ID has to be the English text.
  for (const auto& [id, text] : english) EXPECT_EQ(id, text);

  std::set<std::string> locales;
  for (std::string_view locale : KitCatalogues().locales) {
    SCOPED_TRACE(std::string(locale));
    locales.insert(std::string(locale));
    EXPECT_EQ(KitCatalogues().AssetName(locale), "i18n/resources/" + std::string(locale) + ".all.json");
    const std::map<std::string, std::string> messages = FileMessages(locale);
    // The lookup answers from the table the build made of the file.
    auto loaded = KitCatalogues().Load(locale);
    ASSERT_TRUE(loaded) << loaded.error().message;
    EXPECT_EQ((std::map<std::string, std::string>(loaded->begin(), loaded->end())), messages);
    // Equal sizes, together with finding every English ID below, rule out extra IDs in a
    // translation.
    EXPECT_EQ(messages.size(), english.size());
    for (const auto& [id, text] : english) {
      SCOPED_TRACE(id);
      auto found = messages.find(id);
      ASSERT_NE(found, messages.end());
      EXPECT_EQ(placeholders(found->second), placeholders(text));
      EXPECT_EQ(found->second.starts_with("\n"), id.starts_with("\n"));
    }
  }
  // Compared as sets, so the build's order of locales does not matter, but a new locale must be
  // added here.
  EXPECT_EQ(locales, (std::set<std::string>{"de_DE", "en_US", "es_ES", "fr_FR", "it_IT", "ja_JP", "ko_KR", "pt_BR",
                                            "zh_Hans", "zh_Hant"}));
}

}  // namespace
}  // namespace stowbay::kit::i18n
