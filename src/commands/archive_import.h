#pragma once

// The kx-archive-load command: imports the images and Helm charts of a
// product archive into a registry namespace.

#include <memory>
#include <string>
#include <vector>

#include "base/expected.h"
#include "commands/command_line.h"
#include "commands/service_command.h"
#include "kit/rest/http.h"

namespace stowbay::kit::plugin {
class PluginContext;
}
namespace stowbay::kit::terminal {
class UI;
}

namespace stowbay::commands {

// Unpacks a product archive, loads, re-tags and pushes its images with the
// Docker program, rewrites its charts for the namespace and stores them in
// "kx-import/charts", uploading them to ChartMuseum when asked.
class LoadKXArchive : public RegistryCommand {
 public:
  LoadKXArchive(kit::terminal::UI& ui, kit::plugin::PluginContext& context,
                std::unique_ptr<service::RegistryClient> api, kit::rest::HTTPClient chartmuseum);
  void Run(const CommandLine& command_line);

 private:
  // Whether ChartMuseum at `uri` answers its health check with 200.
  bool checkChartMuseum(const std::string& uri);
  // Post the chart file `chart` to ChartMuseum at `uri`; 201 is success.
  base::Expected<void> uploadChart(const std::string& uri, const std::string& user, const std::string& password,
                                   const std::string& chart);
  // Whether the account owns `namespace_name`; aborts on service errors.
  bool testNamespaceOwnership(const std::string& namespace_name);
  // Run `program` with `args`, showing its output lines as they arrive.
  base::Expected<void> doExec(const std::string& program, const std::vector<std::string>& args);

  kit::rest::HTTPClient chartmuseum_;
};

std::unique_ptr<LoadKXArchive> NewLoadKXArchive(kit::terminal::UI& ui, kit::plugin::PluginContext& context);

}  // namespace stowbay::commands
