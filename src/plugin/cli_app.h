#pragma once

#include <iosfwd>
#include <memory>
#include <string_view>
#include <vector>

#include "plugin/cli/app.h"

namespace stowbay::kit::plugin {
class PluginContext;
}
namespace stowbay::kit::terminal {
class UI;
}

namespace stowbay::plugin {

// Return the command application "stowbay" with the plugin's version: the
// visible catalogue commands, then the hidden ones when SB_HIDDEN is not
// empty, each bound to its command object built with `ui` and `context`.
// Help and parser messages go to `ui`'s output, the unknown-command message
// to `err`. The application's commands refer to `context` and `ui`, which
// must outlive it.
std::unique_ptr<cli::App> GetCliApp(kit::plugin::PluginContext& context, kit::terminal::UI& ui, std::ostream& err);

// Return the catalogue commands whose implementation is not in this build,
// in catalogue order.
std::vector<std::string_view> CommandsWithoutImplementation();

}  // namespace stowbay::plugin
