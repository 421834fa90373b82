#pragma once

// What every command that talks to a service holds for its one run.

#include <memory>
#include <utility>

#include "service/bouncer_api_client.h"

namespace stowbay::kit::plugin {
class PluginContext;
}
namespace stowbay::kit::terminal {
class UI;
}

namespace stowbay::commands {

// The UI, the plugin context and the service operations of one command run;
// `Client` is the interface of the service, so tests can replace it whole.
template <typename Client>
class ServiceCommand {
 public:
  ServiceCommand(kit::terminal::UI& ui, kit::plugin::PluginContext& context, std::unique_ptr<Client> api)
      : ui_(ui), context_(context), API(std::move(api)) {}

 protected:
  kit::terminal::UI& ui_;
  kit::plugin::PluginContext& context_;
  std::unique_ptr<Client> API;
};

// A command of the registry service.
using RegistryCommand = ServiceCommand<service::RegistryClient>;
// A command of the scan service.
using ScanCommand = ServiceCommand<service::VAClient>;

}  // namespace stowbay::commands
