#pragma once

#include "kit/i18n/catalogue_set.h"

namespace stowbay::kit::i18n {

// The kit's own catalogues, one per locale, embedded by the build from
// kit/i18n/resources (the source is generated).
const CatalogueSet& KitCatalogues();

}  // namespace stowbay::kit::i18n
