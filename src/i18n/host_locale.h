#pragma once

#include <string>

namespace stowbay::i18n {

// Return the locale set in the host's configuration ("de_DE"), or an empty
// text when none is set or the configuration cannot be read.
std::string HostLocale();

}  // namespace stowbay::i18n
