#pragma once

#include <map>
#include <string>
#include <string_view>

namespace stowbay::i18n {

// Return the text of message `id` in the user's locale (US English when that
// locale's catalogue lacks it), with each `{{.Name}}` replaced by `params` at
// Name and "<no value>" for a name `params` lacks. A text that is no known
// message ID comes back unchanged. The first call chooses the locale and loads
// the catalogues; later calls only look up.
std::string T(std::string_view id, const std::map<std::string, std::string>& params = {});

// Return the locale whose catalogue `T` answers from (for example "de_DE").
const std::string& CurrentLocale();

}  // namespace stowbay::i18n
