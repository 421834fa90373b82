#include "kit/i18n/locale_choice.h"

#include <algorithm>
#include <vector>

#include "base/ascii.h"
#include "kit/i18n/catalogue_set.h"
#include "platform/locale.h"

namespace stowbay::kit::i18n {
namespace {

bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool Contains(std::span<const std::string_view> list, std::string_view item) {
  return std::find(list.begin(), list.end(), item) != list.end();
}

// The one of `locales` but `host_only` that `locale` (a language tag such as
// "zh-TW") names, or an empty text.
std::string MatchLocale(std::string_view locale, std::span<const std::string_view> locales,
                        std::span<const std::string_view> host_only) {
  std::string normalised(locale);
  size_t dash = normalised.find('-');
  if (dash != std::string::npos) normalised[dash] = '_';
  normalised = base::AsciiLower(normalised);
  for (std::string_view candidate : locales) {
    if (!Contains(host_only, candidate) && base::AsciiLower(candidate) == normalised) return std::string(candidate);
  }
  if (normalised == "zh_cn" || normalised == "zh_sg") return "zh_Hans";
  if (normalised == "zh_hk" || normalised == "zh_tw") return "zh_Hant";
  return {};
}

// The first of `locales` but `host_only` of the two-letter `language`, or an
// empty text.
std::string MatchLanguage(std::string_view language, std::span<const std::string_view> locales,
                          std::span<const std::string_view> host_only) {
  std::string lower = base::AsciiLower(language);
  if (lower.size() != 2 || !IsLetter(lower[0]) || !IsLetter(lower[1])) return {};
  for (std::string_view candidate : locales) {
    if (!Contains(host_only, candidate) && candidate.substr(0, 2) == lower) return std::string(candidate);
  }
  return {};
}

// `locale` as a lower-case language tag: "zh_Hant" -> "zh-hant".
std::string LanguageTag(std::string_view locale) {
  std::string tag = base::AsciiLower(locale);
  std::replace(tag.begin(), tag.end(), '_', '-');
  return tag;
}

}  // namespace

std::string SystemLocaleDetector::DetectLocale() const { return platform::UserLocaleName(); }

std::string SystemLocaleDetector::DetectLanguage() const {
  std::string locale = platform::UserLocaleName();
  return locale.substr(0, locale.find_first_of("-_"));
}

std::string ChooseLocale(std::string_view host_locale, const LocaleDetector& detector,
                         std::span<const std::string_view> locales, std::span<const std::string_view> host_only) {
  // The host's setting is taken as written. One that names no catalogue (a
  // spelling with "-", a locale without translations) could not be loaded,
  // so the system's locale decides instead.
  if (!host_locale.empty() && Contains(locales, host_locale)) return std::string(host_locale);
  std::string chosen = MatchLocale(detector.DetectLocale(), locales, host_only);
  if (chosen.empty()) chosen = MatchLanguage(detector.DetectLanguage(), locales, host_only);
  if (chosen.empty()) chosen = std::string(kFallbackLocale);
  return chosen;
}

std::string ClosestLocale(std::string_view locale, std::span<const std::string_view> locales) {
  if (locale.empty() || locale == kFallbackLocale) return std::string(kFallbackLocale);
  std::string tag = LanguageTag(locale);
  if (tag == "zh-cn" || tag == "zh-sg") tag = "zh-hans";
  if (tag == "zh-hk" || tag == "zh-tw") tag = "zh-hant";

  std::vector<std::string> candidates;
  for (std::size_t dash = tag.find('-'); dash != std::string::npos; dash = tag.find('-', dash + 1)) {
    candidates.push_back(tag.substr(0, dash));
  }
  candidates.push_back(tag);
  std::sort(candidates.begin(), candidates.end());

  for (auto candidate = candidates.rbegin(); candidate != candidates.rend(); ++candidate) {
    if (candidate->empty()) continue;
    for (std::string_view catalogue_locale : locales) {
      if (LanguageTag(catalogue_locale).starts_with(*candidate)) return std::string(catalogue_locale);
    }
  }
  return std::string(kFallbackLocale);
}

}  // namespace stowbay::kit::i18n
