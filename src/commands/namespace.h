#pragma once

// The namespace commands: namespace-add, namespace-rm and namespace-list.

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

// Shared shape of the namespace commands: the UI, the context and the
// registry operations of one run.
class NamespaceCommand {
 public:
  NamespaceCommand(kit::terminal::UI& ui, kit::plugin::PluginContext& context,
                   std::unique_ptr<service::RegistryClient> api)
      : ui_(ui), context_(context), API(std::move(api)) {}

 protected:
  kit::terminal::UI& ui_;
  kit::plugin::PluginContext& context_;
  std::unique_ptr<service::RegistryClient> API;
};

// Creates a namespace in the current region's registry.
class NamespaceAdd : public NamespaceCommand {
 public:
  using NamespaceCommand::NamespaceCommand;
  void Run(const CommandLine& command_line);
};

// Deletes one of the account's namespaces, with everything in it.
class NamespaceRm : public NamespaceCommand {
 public:
  using NamespaceCommand::NamespaceCommand;
  void Run(const CommandLine& command_line);
};

// Lists the account's namespaces.
class NamespaceList : public NamespaceCommand {
 public:
  using NamespaceCommand::NamespaceCommand;
  void Run(const CommandLine& command_line);
};

std::unique_ptr<NamespaceAdd> NewNamespaceAdd(kit::terminal::UI& ui, kit::plugin::PluginContext& context);
std::unique_ptr<NamespaceRm> NewNamespaceRm(kit::terminal::UI& ui, kit::plugin::PluginContext& context);
std::unique_ptr<NamespaceList> NewNamespaceList(kit::terminal::UI& ui, kit::plugin::PluginContext& context);

}  // namespace stowbay::commands
