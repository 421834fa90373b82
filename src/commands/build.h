#pragma once

// The build command: builds an image in the registry service from a local
// build context, showing the build's progress as a local build would.

#include <memory>
#include <string>
#include <string_view>

#include "commands/command_line.h"
#include "commands/service_command.h"

namespace stowbay::commands {

class ImageBuild : public RegistryCommand {
 public:
  using RegistryCommand::RegistryCommand;
  void Run(const CommandLine& command_line);
};

std::unique_ptr<ImageBuild> NewImageBuild(kit::terminal::UI& ui, kit::plugin::PluginContext& context);

// Return `tag` with the registry host of the current region in front, unless
// it is empty or its first "/"-separated component contains a "." (then it
// names a registry host already).
std::string ProcessTag(kit::plugin::PluginContext& context, std::string_view tag);

}  // namespace stowbay::commands
