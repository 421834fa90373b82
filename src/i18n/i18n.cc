#include "i18n/i18n.h"

#include "i18n/catalogues.h"
#include "i18n/host_locale.h"
#include "kit/i18n/locale_choice.h"
#include "kit/i18n/message_catalogue.h"

namespace stowbay::i18n {
namespace {

struct Lookup {
  std::string locale;
  kit::i18n::Translator translator;
};

Lookup BuildLookup() {
  std::string locale = ChooseLocale(HostLocale(), kit::i18n::SystemLocaleDetector());
  kit::i18n::Translator translator = kit::i18n::LoadTranslator(PluginCatalogues(), locale);
  return Lookup{std::move(locale), std::move(translator)};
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
