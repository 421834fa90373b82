#pragma once

// The single-image commands: image-inspect, image-rm and image-tag.

#include <memory>

#include "commands/command_line.h"
#include "service/bouncer_api_client.h"

namespace stowbay::kit::plugin {
class PluginContext;
}
namespace stowbay::kit::terminal {
class UI;
}

namespace stowbay::commands {

// Shared shape of the image commands: the UI, the context and the registry
// operations of one run.
class ImageCommand {
 public:
  ImageCommand(kit::terminal::UI& ui, kit::plugin::PluginContext& context,
               std::unique_ptr<service::RegistryClient> api)
      : ui_(ui), context_(context), API(std::move(api)) {}

 protected:
  kit::terminal::UI& ui_;
  kit::plugin::PluginContext& context_;
  std::unique_ptr<service::RegistryClient> API;
};

// Shows the configuration records of images, as JSON or through a template.
class ImageInspect : public ImageCommand {
 public:
  using ImageCommand::ImageCommand;
  void Run(const CommandLine& command_line);
};

// Deletes images.
class ImageRemove : public ImageCommand {
 public:
  using ImageCommand::ImageCommand;
  void Run(const CommandLine& command_line);
};

// Gives an image in the registry a further name.
class ImageTag : public ImageCommand {
 public:
  using ImageCommand::ImageCommand;
  void Run(const CommandLine& command_line);
};

std::unique_ptr<ImageInspect> NewImageInspect(kit::terminal::UI& ui, kit::plugin::PluginContext& context);
std::unique_ptr<ImageRemove> NewImageRemove(kit::terminal::UI& ui, kit::plugin::PluginContext& context);
std::unique_ptr<ImageTag> NewImageTag(kit::terminal::UI& ui, kit::plugin::PluginContext& context);

}  // namespace stowbay::commands
