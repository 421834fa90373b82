#pragma once

#include <string>
#include <string_view>

#include "kit/i18n/catalogue_set.h"

namespace stowbay::kit::i18n {
class LocaleDetector;
}

namespace stowbay::i18n {

// The plugin's message catalogues, one per locale, embedded by the build from
// i18n/resources (the source is generated).
const kit::i18n::CatalogueSet& PluginCatalogues();

// Return the locale of the plugin's texts: `host_locale` when a catalogue
// has exactly that name, else the one the detector's locale or language
// selects (ja_JP never: only the host's setting selects it), else en_US.
std::string ChooseLocale(std::string_view host_locale, const kit::i18n::LocaleDetector& detector);

}  // namespace stowbay::i18n
