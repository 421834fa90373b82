#include "i18n/catalogues.h"

#include "kit/i18n/locale_choice.h"

namespace stowbay::i18n {
namespace {

// ja_JP holds the texts of ja_JA under the name a host may have stored: only
// a host setting of exactly "ja_JP" selects it, the system's locale never
// does.
constexpr std::string_view kHostOnlyLocales[] = {"ja_JP"};

}  // namespace

std::string ChooseLocale(std::string_view host_locale, const kit::i18n::LocaleDetector& detector) {
  return kit::i18n::ChooseLocale(host_locale, detector, PluginCatalogues().locales, kHostOnlyLocales);
}

}  // namespace stowbay::i18n
