/*
 * Checks `UserLocaleName` on POSIX systems by running it over a table of values for the three
 * environment variables it reads. One `LocaleEnvironment` spans the whole table: it saves the
 * variables first, `Set` then applies each row, and the destructor puts the saved values back.
 */
#include "platform/locale.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#ifndef _WIN32

namespace stowbay::platform {
namespace {

// Sets the three locale variables for one case and restores them afterwards.
class LocaleEnvironment {
 public:
  LocaleEnvironment() {
    for (int i = 0; i < 3; ++i) {
      const char* value = std::getenv(kNames[i]);
      // Copied into a string because a later `setenv` may invalidate the pointer from `getenv`. An
      // unset variable stays `nullopt`, distinct from an empty one.
      if (value != nullptr) saved_[i] = value;
    }
  }
  ~LocaleEnvironment() {
    for (int i = 0; i < 3; ++i) Set(kNames[i], saved_[i]);
  }
  static void Set(const char* name, const std::optional<std::string>& value) {
    if (value) {
      // The 1 makes `setenv` overwrite a value left by the previous row.
      setenv(name, value->c_str(), 1);
    } else {
      unsetenv(name);
    }
  }

  static constexpr const char* kNames[3] = {"LC_ALL", "LC_MESSAGES", "LANG"};

 private:
  std::optional<std::string> saved_[3];
};

TEST(UserLocaleName, ReadsPosixVariablesInPrecedenceOrder) {
  struct Case {
    std::optional<std::string> lc_all, lc_messages, lang;
    std::string want;
  };
  // For example, "de_DE.UTF-8@euro" is cut at the first "." or "@" to "de_DE" and becomes "de-DE";
  // "C.UTF-8" is recognized as "C" only after that cut.
  const Case cases[] = {
      {std::nullopt, std::nullopt, std::nullopt, ""},
      {std::nullopt, std::nullopt, "de_AT.UTF-8", "de-AT"},
      {std::nullopt, "fr_FR.ISO-8859-1", "de_AT.UTF-8", "fr-FR"},
      {"ja_JP.eucJP", "fr_FR", "de_AT", "ja-JP"},
      // An empty variable counts as unset.
      {"", "", "pt_BR.UTF-8", "pt-BR"},
      {"", "ko_KR", "", "ko-KR"},
      // Modifiers and codesets go; a bare language stays.
      {std::nullopt, std::nullopt, "ca_ES@valencia", "ca-ES"},
      {std::nullopt, std::nullopt, "de_DE.UTF-8@euro", "de-DE"},
      {std::nullopt, std::nullopt, "zh", "zh"},
      // The C locale names no language, and it hides the later variables.
      {"C", std::nullopt, "de_DE.UTF-8", ""},
      {std::nullopt, "POSIX", "de_DE.UTF-8", ""},
      {std::nullopt, std::nullopt, "C.UTF-8", ""},
  };
  // Must be constructed before the first `Set`, or it would save a row's values instead of the
  // caller's.
  LocaleEnvironment restore;
  for (const Case& c : cases) {
    SCOPED_TRACE("LC_ALL=" + c.lc_all.value_or("<unset>") +
                 " LC_MESSAGES=" + c.lc_messages.value_or("<unset>") +
                 " LANG=" + c.lang.value_or("<unset>"));
    LocaleEnvironment::Set("LC_ALL", c.lc_all);
    LocaleEnvironment::Set("LC_MESSAGES", c.lc_messages);
    LocaleEnvironment::Set("LANG", c.lang);
    EXPECT_EQ(UserLocaleName(), c.want);
  }
}

}  // namespace
}  // namespace stowbay::platform

#endif
