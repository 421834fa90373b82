#pragma once

#include <memory>
#include <string>
#include <vector>

#include "plugin/plugin.h"

namespace stowbay::kit::terminal {
class UI;
}

namespace stowbay::plugin {

// The registry plugin: its metadata and its command run.
class RegPlugin : public Plugin {
 public:
  RegPlugin();
  ~RegPlugin() override;

  PluginMetadata GetMetadata() override;

  // Install the trace logger from the context's trace setting, create the
  // terminal UI unless `ui` is preset, reconcile the region settings and run
  // the command application with "sb" followed by `args`. Return 0, or the
  // application's exit code (1 for an option error, 3 for an unknown
  // command).
  int Run(PluginContext& context, const std::vector<std::string>& args) override;

  // The terminal UI; created by `Run` when unset.
  std::unique_ptr<kit::terminal::UI> ui;
};

}  // namespace stowbay::plugin
