#include "i18n/host_locale.h"

#include "kit/configuration/core_config.h"

namespace stowbay::i18n {

std::string HostLocale() {
  // A configuration that cannot be read leaves the choice to the system's
  // locale, so its errors are dropped here.
  auto config = kit::configuration::NewCoreConfig([](const base::Error&) {});
  return config->Locale();
}

}  // namespace stowbay::i18n
