#include "platform/locale.h"

#include <algorithm>
#include <cstdlib>
#include <string_view>

namespace stowbay::platform {

std::string UserLocaleName() {
  // The first variable that is set decides, as for setlocale(LC_MESSAGES, ""):
  // LC_ALL overrides the category variable, which overrides LANG.
  std::string_view value;
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* set = std::getenv(name);
    if (set != nullptr && *set != '\0') {
      value = set;
      break;
    }
  }
  // language[_territory][.codeset][@modifier]
  value = value.substr(0, value.find_first_of(".@"));
  if (value.empty() || value == "C" || value == "POSIX") return {};
  std::string tag(value);
  std::replace(tag.begin(), tag.end(), '_', '-');
  return tag;
}

}  // namespace stowbay::platform
