#pragma once

// The targeting commands: info, api, region and region-set.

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

// Shows the registry host, the endpoints and the account and organization
// of the current login.
class Info : public RegistryCommand {
 public:
  using RegistryCommand::RegistryCommand;
  void Run(const CommandLine& command_line);
};

// Shows the registry API endpoint; on staging installations it also sets it.
// The class name hides the inherited `API` member: name it
// `RegistryCommand::API` inside.
class API : public RegistryCommand {
 public:
  using RegistryCommand::RegistryCommand;
  void Run(const CommandLine& command_line);
};

// Shows the targeted region and its registry.
class Region : public RegistryCommand {
 public:
  using RegistryCommand::RegistryCommand;
  void Run(const CommandLine& command_line);
};

// Sets the region override, from an argument or by an interactive choice.
class RegionSet : public RegistryCommand {
 public:
  using RegistryCommand::RegistryCommand;
  void Run(const CommandLine& command_line);
};

std::unique_ptr<Info> NewInfo(kit::terminal::UI& ui, kit::plugin::PluginContext& context);
std::unique_ptr<API> NewAPI(kit::terminal::UI& ui, kit::plugin::PluginContext& context);
std::unique_ptr<Region> NewRegion(kit::terminal::UI& ui, kit::plugin::PluginContext& context);
std::unique_ptr<RegionSet> NewRegionSet(kit::terminal::UI& ui, kit::plugin::PluginContext& context);

// Return the choice text of `region`: its display name and, in single
// quotes and parentheses, its registry host in the entity-name colour.
std::string makeRegionOption(const records::RegistryVEXRegionDesc& region);

// Return the registry API endpoint the `api` command stores for `argument`.
std::string APIEndpointFor(std::string_view argument, const std::string& plugin_directory);

}  // namespace stowbay::commands
