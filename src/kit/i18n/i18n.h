#pragma once

#include <map>
#include <string>
#include <string_view>

namespace stowbay::kit::i18n {

// Return the kit's message `id` (its US English text) in the selected locale,
// with every `{{.Name}}` filled from `params` ("<no value>" when missing). An
// ID the locale lacks comes out as the ID itself.
std::string T(std::string_view id, const std::map<std::string, std::string>& params = {});

// Select the kit catalogue for the host locale `locale` (e.g. "de_DE",
// "zh_TW"); empty or unknown selects en_US. The process starts with en_US.
void SetLocale(std::string_view locale);

// Return the catalogue locale that `locale` selects (e.g. "pt_PT" -> "pt_BR").
std::string ChooseLocale(std::string_view locale);

// Return the selected catalogue locale.
std::string CurrentLocale();

}  // namespace stowbay::kit::i18n
