#pragma once

#include <string>

namespace stowbay::platform {

// Return the user's locale as a language tag with "-" between its parts
// ("de-AT", "zh-Hans-CN"), or an empty text when the system names none.
// On POSIX systems this is the first of LC_ALL, LC_MESSAGES and LANG that is
// set, without its codeset and modifier; "C" and "POSIX" name no locale. On
// Windows it is the user's default locale name, else the system's.
std::string UserLocaleName();

}  // namespace stowbay::platform
