#include "plugin/plugin_main.h"

#include <cstdio>

namespace stowbay::plugin {

int Main(int, char**) {
  std::fputs("stowbay: the plugin entry is not built yet\n", stderr);
  return 1;
}

}  // namespace stowbay::plugin
