#pragma once

// The namespace commands: namespace-add, namespace-rm and namespace-list.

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

// Creates a namespace in the current region's registry.
class NamespaceAdd : public RegistryCommand {
 public:
  using RegistryCommand::RegistryCommand;
  void Run(const CommandLine& command_line);
};

// Deletes one of the account's namespaces, with everything in it.
class NamespaceRm : public RegistryCommand {
 public:
  using RegistryCommand::RegistryCommand;
  void Run(const CommandLine& command_line);
};

// Lists the account's namespaces.
class NamespaceList : public RegistryCommand {
 public:
  using RegistryCommand::RegistryCommand;
  void Run(const CommandLine& command_line);
};

std::unique_ptr<NamespaceAdd> NewNamespaceAdd(kit::terminal::UI& ui, kit::plugin::PluginContext& context);
std::unique_ptr<NamespaceRm> NewNamespaceRm(kit::terminal::UI& ui, kit::plugin::PluginContext& context);
std::unique_ptr<NamespaceList> NewNamespaceList(kit::terminal::UI& ui, kit::plugin::PluginContext& context);

}  // namespace stowbay::commands
