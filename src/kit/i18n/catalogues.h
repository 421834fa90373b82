#pragma once

#include <span>
#include <string_view>

namespace stowbay::kit::i18n {

// One kit catalogue as embedded at build time: a JSON array of objects with
// the keys "id" and "translation".
struct EmbeddedCatalogue {
  std::string_view locale;  // e.g. "zh_Hant"
  std::string_view name;    // resource name, "i18n/resources/<locale>.all.json"
  std::string_view json;
};

// Return the embedded catalogues in locale order (de_DE first).
std::span<const EmbeddedCatalogue> EmbeddedCatalogues();

}  // namespace stowbay::kit::i18n
