#include "i18n/locale_choice.h"

#include <algorithm>

#include "i18n/catalogues.h"
#include "platform/locale.h"

namespace stowbay::i18n {
namespace {

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string ToLower(std::string_view text) {
  std::string lower(text);
  std::transform(lower.begin(), lower.end(), lower.begin(), Lower);
  return lower;
}

bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// ja_JP holds the texts of ja_JA under the name a host may have stored: only
// a host setting of exactly "ja_JP" selects it, the system's locale never
// does.
bool SystemCanSelect(std::string_view locale) { return locale != "ja_JP"; }

// The supported locale that `locale` (a language tag such as "zh-TW") names,
// or an empty text.
std::string MatchLocale(std::string_view locale) {
  std::string normalised(locale);
  size_t dash = normalised.find('-');
  if (dash != std::string::npos) normalised[dash] = '_';
  normalised = ToLower(normalised);
  for (std::string_view supported : PluginCatalogues().locales) {
    if (SystemCanSelect(supported) && ToLower(supported) == normalised) return std::string(supported);
  }
  if (normalised == "zh_cn" || normalised == "zh_sg") return "zh_Hans";
  if (normalised == "zh_hk" || normalised == "zh_tw") return "zh_Hant";
  return {};
}

// The first supported locale of the two-letter `language`, or an empty text.
std::string MatchLanguage(std::string_view language) {
  std::string lower = ToLower(language);
  if (lower.size() != 2 || !IsLetter(lower[0]) || !IsLetter(lower[1])) return {};
  for (std::string_view supported : PluginCatalogues().locales) {
    if (SystemCanSelect(supported) && supported.substr(0, 2) == lower) return std::string(supported);
  }
  return {};
}

}  // namespace

std::string SystemLocaleDetector::DetectLocale() const { return platform::UserLocaleName(); }

std::string SystemLocaleDetector::DetectLanguage() const {
  std::string locale = platform::UserLocaleName();
  return locale.substr(0, locale.find_first_of("-_"));
}

std::string ChooseLocale(std::string_view host_locale, const LocaleDetector& detector) {
  // The host's setting is taken as written. One that names no catalogue (a
  // spelling with "-", a locale without translations) could not be loaded,
  // so the system's locale decides instead.
  const std::span<const std::string_view> locales = PluginCatalogues().locales;
  if (!host_locale.empty() && std::find(locales.begin(), locales.end(), host_locale) != locales.end()) {
    return std::string(host_locale);
  }
  std::string chosen = MatchLocale(detector.DetectLocale());
  if (chosen.empty()) chosen = MatchLanguage(detector.DetectLanguage());
  if (chosen.empty()) chosen = std::string(kit::i18n::kFallbackLocale);
  return chosen;
}

}  // namespace stowbay::i18n
