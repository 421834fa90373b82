#include "i18n/host_locale.h"

namespace stowbay::i18n {

std::string HostLocale() { return {}; }

}  // namespace stowbay::i18n
