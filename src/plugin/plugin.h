#pragma once

#include <iosfwd>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "plugin/metadata.h"

namespace stowbay::kit::plugin {
class PluginContext;
}

namespace stowbay::plugin {

using kit::plugin::PluginContext;

// What the host protocol asks of a plugin.
class Plugin {
 public:
  virtual ~Plugin() = default;

  // Return the plugin's name, version, namespace and commands.
  virtual PluginMetadata GetMetadata() = 0;

  // Run the command line `args` (command name first) with `context`; return
  // the exit code.
  virtual int Run(PluginContext& context, const std::vector<std::string>& args) = 0;
};

// The single argument with which the host asks for the metadata.
inline constexpr std::string_view kMetadataRequest = "SendMetadata";

// Answer the metadata request (exactly one argument, "SendMetadata") by
// writing the metadata JSON to `out` without a line break; otherwise build the
// context, set the kit's locale to the host's and run `args`. Return the exit
// code. A `commands::CommandAbort` raised on the way passes through.
int StartWithArgs(Plugin& plugin, const std::vector<std::string>& args, std::ostream& out);

// Build the context of plugin `plugin_name` over the host's configuration.
// Load and save errors of the host configuration raise the command abort
// "configuration error: " followed by the error text; a load error of the
// plugin settings raises the command abort with the error text.
std::unique_ptr<PluginContext> InitPluginContext(std::string_view plugin_name);

}  // namespace stowbay::plugin
