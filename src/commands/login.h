#pragma once

// The login command: signs the local Docker client in to the registry.

#include <memory>
#include <string>

#include "commands/command_line.h"
#include "commands/service_command.h"

namespace stowbay::kit::plugin {
class PluginContext;
}
namespace stowbay::kit::terminal {
class UI;
}

namespace stowbay::commands {

// Runs `docker login` for the registry hosts of the targeted region with the
// user's refresh token as the password.
class Login : public RegistryCommand {
 public:
  using RegistryCommand::RegistryCommand;
  void Run(const CommandLine& command_line);

 private:
  // Print the line that points the Docker client's content trust at the
  // trust server of `registry`.
  void outputDCTExport(const std::string& registry);
};

std::unique_ptr<Login> NewLogin(kit::terminal::UI& ui, kit::plugin::PluginContext& context);

}  // namespace stowbay::commands
