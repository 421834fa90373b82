#pragma once

// The single-image commands: image-inspect, image-rm and image-tag.

#include <memory>

#include "commands/command_line.h"
#include "commands/service_command.h"
#include "service/bouncer_api_client.h"

namespace stowbay::kit::plugin {
class PluginContext;
}
namespace stowbay::kit::terminal {
class UI;
}

namespace stowbay::commands {

// Shows the configuration records of images, as JSON or through a template.
class ImageInspect : public RegistryCommand {
 public:
  using RegistryCommand::RegistryCommand;
  void Run(const CommandLine& command_line);
};

// Deletes images.
class ImageRemove : public RegistryCommand {
 public:
  using RegistryCommand::RegistryCommand;
  void Run(const CommandLine& command_line);
};

// Gives an image in the registry a further name.
class ImageTag : public RegistryCommand {
 public:
  using RegistryCommand::RegistryCommand;
  void Run(const CommandLine& command_line);
};

std::unique_ptr<ImageInspect> NewImageInspect(kit::terminal::UI& ui, kit::plugin::PluginContext& context);
std::unique_ptr<ImageRemove> NewImageRemove(kit::terminal::UI& ui, kit::plugin::PluginContext& context);
std::unique_ptr<ImageTag> NewImageTag(kit::terminal::UI& ui, kit::plugin::PluginContext& context);

}  // namespace stowbay::commands
