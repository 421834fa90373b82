#pragma once

#include <string>
#include <string_view>

namespace stowbay::i18n {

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

// Return the locale whose catalogue to use: `host_locale` when it names a
// catalogue exactly, else the detector's locale matched against the supported
// list, else its language, else en_US.
std::string ChooseLocale(std::string_view host_locale, const LocaleDetector& detector);

}  // namespace stowbay::i18n
