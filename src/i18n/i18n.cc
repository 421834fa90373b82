#include "i18n/i18n.h"

#include "i18n/catalogue.h"
#include "i18n/host_locale.h"
#include "i18n/locale_choice.h"

namespace stowbay::i18n {
namespace {

struct Lookup {
  std::string locale;
  Translator translator;
};

// A catalogue that cannot be loaded leaves its lookup empty: the primary one
// then answers from the fallback, and an empty fallback shows the IDs.
Messages LoadOrEmpty(std::string_view locale) {
  auto messages = LoadCatalogue(locale);
  return messages ? std::move(messages).value() : Messages{};
}

Lookup BuildLookup() {
  std::string locale = ChooseLocale(HostLocale(), SystemLocaleDetector());
  Messages primary = locale == kFallbackLocale ? Messages{} : LoadOrEmpty(locale);
  return Lookup{locale, Translator(std::move(primary), LoadOrEmpty(kFallbackLocale))};
}

const Lookup& TheLookup() {
  // Built on first use, so a run that shows no text pays nothing for it.
  static const Lookup lookup = BuildLookup();
  return lookup;
}

}  // namespace

std::string T(std::string_view id, const std::map<std::string, std::string>& params) {
  return TheLookup().translator.Translate(id, params);
}

const std::string& CurrentLocale() { return TheLookup().locale; }

}  // namespace stowbay::i18n
