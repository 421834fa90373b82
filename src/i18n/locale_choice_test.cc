/*
 * Checks the locale choice from two sides: one table feeds it made-up system answers through a
 * stub detector, the other sets real environment variables and goes through the system detector. A
 * row pairs a host setting and a system state with the locale expected. The results depend on the
 * supported list and its order, because a language match takes the first entry of that language.
 * The second table changes process-wide state, which a guard object puts back.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "i18n/catalogues.h"
#include "kit/i18n/locale_choice.h"
#include "platform/environment.h"

namespace stowbay::i18n {
namespace {

using kit::i18n::LocaleDetector;
using kit::i18n::SystemLocaleDetector;

// The language is given apart from the locale instead of being cut from it, so a row can test the
// two lookups separately, as "pt-PT" with "PT" does for letter case.
class FixedDetector : public LocaleDetector {
 public:
  FixedDetector(std::string locale, std::string language)
      : locale_(std::move(locale)), language_(std::move(language)) {}
  std::string DetectLocale() const override { return locale_; }
  std::string DetectLanguage() const override { return language_; }

 private:
  std::string locale_, language_;
};

TEST(ChooseLocale, FollowsHostThenSystemLocaleThenLanguage) {
  struct Case {
    std::string host, system_locale, system_language, want;
  };
  // Only the first "-" is replaced: "zh-Hant-TW" becomes "zh_hant-tw", which matches nothing, so
  // the language "zh" decides and yields zh_Hans, the first zh entry.
  const Case cases[] = {
      // The host's setting wins when it names a catalogue, exactly as written.
      {"fr_FR", "de-DE", "de", "fr_FR"},
      {"ja_JP", "en-US", "en", "ja_JP"},
      {"ja_JA", "", "", "ja_JA"},
      {"zh_Hant", "de-DE", "de", "zh_Hant"},
      // Spellings that name no catalogue leave the choice to the system.
      {"fr-FR", "de-DE", "de", "de_DE"},
      {"fr_fr", "", "", "en_US"},
      {"en_GB", "ko-KR", "ko", "ko_KR"},
      // System locale: first "-" to "_", case ignored, listed spelling.
      {"", "de-DE", "de", "de_DE"},
      {"", "DE-de", "DE", "de_DE"},
      {"", "pt_BR", "pt", "pt_BR"},
      {"", "zh-hans", "zh", "zh_Hans"},
      {"", "zh-HANT", "zh", "zh_Hant"},
      {"", "zh-CN", "zh", "zh_Hans"},
      {"", "zh-SG", "zh", "zh_Hans"},
      {"", "zh-TW", "zh", "zh_Hant"},
      {"", "zh-HK", "zh", "zh_Hant"},
      // Not in the list: the language picks the first locale of its language.
      {"", "de-AT", "de", "de_DE"},
      {"", "ja-JP", "ja", "ja_JA"},
      {"", "zh-Hans-CN", "zh", "zh_Hans"},
      {"", "zh-Hant-TW", "zh", "zh_Hans"},
      {"", "zh-MO", "zh", "zh_Hans"},
      {"", "pt-PT", "PT", "pt_BR"},
      {"", "es-MX", "es", "es_ES"},
      {"", "en-GB", "en", "en_US"},
      // No language of ours, or nothing detected: US English.
      {"", "nl-NL", "nl", "en_US"},
      {"", "fil-PH", "fil", "en_US"},
      {"", "d1", "d1", "en_US"},
      {"", "", "", "en_US"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("host=" + c.host + " system=" + c.system_locale);
    EXPECT_EQ(ChooseLocale(c.host, FixedDetector(c.system_locale, c.system_language)), c.want);
  }
}

// The system locale comes from these variables on POSIX systems only.
#ifndef _WIN32
// Sets LC_ALL, LC_MESSAGES and LANG for one case and restores them afterwards.
class ScopedLocaleVariables {
 public:
  ScopedLocaleVariables() {
    for (int i = 0; i < 3; ++i) saved_[i] = platform::LookupEnv(kNames[i]);
  }
  ~ScopedLocaleVariables() {
    for (int i = 0; i < 3; ++i) Set(i, saved_[i]);
  }
  // No value removes the variable, while a value, even an empty one, sets it; the destructor
  // relies on this to bring back variables that were unset.
  void Set(int index, const std::optional<std::string>& value) {
    EXPECT_TRUE(value ? platform::SetEnv(kNames[index], *value) : platform::UnsetEnv(kNames[index]));
  }

 private:
  // Set's index counts in this order, and the loop below passes the row's fields to match.
  static constexpr const char* kNames[3] = {"LC_ALL", "LC_MESSAGES", "LANG"};
  std::optional<std::string> saved_[3];
};

TEST(ChooseLocale, ReadsTheSystemLocaleFromTheEnvironment) {
  struct Case {
    std::string host;
    std::optional<std::string> lc_all, lc_messages, lang;
    std::string want;
  };
  // LC_ALL outranks LC_MESSAGES, which outranks LANG. An LC_ALL of "C" therefore hides a German
  // LANG and ends at en_US, not de_DE.
  const Case cases[] = {
      {"", std::nullopt, std::nullopt, std::nullopt, "en_US"},
      {"", std::nullopt, std::nullopt, "de_AT.UTF-8", "de_DE"},
      {"", std::nullopt, "fr_CA.UTF-8", "de_AT.UTF-8", "fr_FR"},
      {"", "zh_TW.UTF-8", "fr_CA.UTF-8", "de_AT.UTF-8", "zh_Hant"},
      {"", std::nullopt, std::nullopt, "zh_CN.GB18030", "zh_Hans"},
      {"", std::nullopt, std::nullopt, "ja_JP.eucJP", "ja_JA"},
      {"", std::nullopt, std::nullopt, "it", "it_IT"},
      {"", "C", std::nullopt, "de_DE.UTF-8", "en_US"},
      {"", std::nullopt, std::nullopt, "C.UTF-8", "en_US"},
      {"", std::nullopt, std::nullopt, "nl_BE@euro", "en_US"},
      {"ko_KR", std::nullopt, std::nullopt, "de_DE.UTF-8", "ko_KR"},
      {"ko-KR", std::nullopt, std::nullopt, "de_DE.UTF-8", "de_DE"},
  };
  // Declared outside the loop so that the variables are saved before the first row and restored
  // after the last. Every row sets all three, so nothing carries over from the row before.
  ScopedLocaleVariables restore;
  for (const Case& c : cases) {
    SCOPED_TRACE("host=" + c.host + " LC_ALL=" + c.lc_all.value_or("<unset>") + " LC_MESSAGES=" +
                 c.lc_messages.value_or("<unset>") + " LANG=" + c.lang.value_or("<unset>"));
    restore.Set(0, c.lc_all);
    restore.Set(1, c.lc_messages);
    restore.Set(2, c.lang);
    EXPECT_EQ(ChooseLocale(c.host, SystemLocaleDetector()), c.want);
  }
}
#endif

}  // namespace
}  // namespace stowbay::i18n
