#pragma once

// The choice of a catalogue locale, by the two rules in use: the plugin's
// (the host's setting when it names a catalogue exactly, else the system's
// locale) and the kit's (the closest catalogue to the host's setting).

#include <span>
#include <string>
#include <string_view>

namespace stowbay::kit::i18n {

// The operating system's locale, as far as the locale choice needs it.
class LocaleDetector {
 public:
  virtual ~LocaleDetector() = default;
  // Return the user's locale as a language tag with a region ("en-US"), or
  // an empty text when it cannot be found.
  virtual std::string DetectLocale() const = 0;
  // Return the language part of that locale ("en"), or an empty text.
  virtual std::string DetectLanguage() const = 0;
};

// The detector over the platform's locale facility.
class SystemLocaleDetector : public LocaleDetector {
 public:
  std::string DetectLocale() const override;
  std::string DetectLanguage() const override;
};

// Return the locale whose catalogue to use: `host_locale` when it is one of
// `locales` exactly; else the detector's locale matched against `locales`
// but `host_only` (case ignored, "-" taken for "_", zh_CN and zh_SG as
// zh_Hans, zh_HK and zh_TW as zh_Hant); else the first of those whose
// language is the detector's language; else en_US.
std::string ChooseLocale(std::string_view host_locale, const LocaleDetector& detector,
                         std::span<const std::string_view> locales, std::span<const std::string_view> host_only);

// Return the one of `locales` closest to `locale`: en_US for an empty
// `locale`; else, trying the language tag of `locale` ("pt-pt") and then its
// shorter prefixes ("pt"), the first of `locales` whose tag begins with it;
// else en_US.
std::string ClosestLocale(std::string_view locale, std::span<const std::string_view> locales);

}  // namespace stowbay::kit::i18n
