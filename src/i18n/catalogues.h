#pragma once

#include "kit/i18n/catalogue_set.h"

namespace stowbay::i18n {

// The plugin's message catalogues, one per locale, embedded by the build from
// i18n/resources (the source is generated).
const kit::i18n::CatalogueSet& PluginCatalogues();

}  // namespace stowbay::i18n
