#include "i18n/locale_choice.h"

#include <algorithm>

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

// The supported locale that `locale` (a language tag such as "zh-TW") names,
// or an empty text.
std::string MatchLocale(std::string_view locale) {
  std::string normalised(locale);
  size_t dash = normalised.find('-');
  if (dash != std::string::npos) normalised[dash] = '_';
  normalised = ToLower(normalised);
  for (std::string_view supported : kSupportedLocales) {
    if (ToLower(supported) == normalised) return std::string(supported);
  }
  if (normalised == "zh_cn" || normalised == "zh_sg") return "zh_Hans";
  if (normalised == "zh_hk" || normalised == "zh_tw") return "zh_Hant";
  return {};
}

// The first supported locale of the two-letter `language`, or an empty text.
std::string MatchLanguage(std::string_view language) {
  std::string lower = ToLower(language);
  if (lower.size() != 2 || !IsLetter(lower[0]) || !IsLetter(lower[1])) return {};
  for (std::string_view supported : kSupportedLocales) {
    if (supported.substr(0, 2) == lower) return std::string(supported);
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
  if (!host_locale.empty() &&
      std::find(kCatalogueLocales.begin(), kCatalogueLocales.end(), host_locale) != kCatalogueLocales.end()) {
    return std::string(host_locale);
  }
  std::string chosen = MatchLocale(detector.DetectLocale());
  if (chosen.empty()) chosen = MatchLanguage(detector.DetectLanguage());
  if (chosen.empty()) chosen = std::string(kFallbackLocale);
  return chosen;
}

}  // namespace stowbay::i18n
