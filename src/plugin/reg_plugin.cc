/*
 * Describes the plugin to the host and runs one command line for it. GetMetadata fills its answer
 * without a PluginContext, while Run takes the trace setting, the region settings and the
 * application from one. The steps of Run build on each other: the logger is installed first, the
 * UI must exist before the application is built from it, and the regions are reconciled before the
 * command runs.
 */
#include "plugin/reg_plugin.h"

#include "kit/plugin/plugin_context.h"
#include "kit/terminal/color.h"
#include "kit/terminal/ui.h"
#include "kit/trace/printer.h"
#include "platform/environment.h"
#include "plugin/command_catalogue.h"
#include "plugin/region_check.h"
#include "plugin/version.h"

namespace stowbay::plugin {

RegPlugin::RegPlugin() = default;
RegPlugin::~RegPlugin() = default;

PluginMetadata RegPlugin::GetMetadata() {
  PluginMetadata metadata;
  metadata.Name = "stowbay";
  metadata.Version = kPluginVersion;
  metadata.MinCliVersion = kMinCliVersion;
  metadata.Namespaces = std::vector<Namespace>{
      Namespace{"", kCommandNamespace, std::nullopt, GetCommandCatalogue().namespace_description}};
  metadata.Commands = GetPluginCommandDefinition(HiddenCommandsEnabled());
  return metadata;
}

int RegPlugin::Run(PluginContext& context, const std::vector<std::string>& args) {
  kit::trace::SetLogger(kit::trace::NewLogger(context.Trace()));
  // A preset UI is kept, and the colour setup is then skipped along with the default UI.
  if (!ui) {
    kit::terminal::InitColorSupport();
    ui = kit::terminal::NewStdUI();
  }

  ContextRegionSettings region_settings(context);
  CheckInitialized(region_settings);

  std::unique_ptr<cli::App> app = GetCliApp(context, *ui, kit::terminal::ColorableStderr());
  app->set_command_help_template(CommandHelpTemplate);
  std::vector<std::string> words{"sb"};
  words.insert(words.end(), args.begin(), args.end());
  int code = app->Run(words);
  if (code != 0) return code;
  // A file logger is closed on a normal return; its close error changes nothing.
  (void)kit::trace::CloseLogger();
  return 0;
}

}  // namespace stowbay::plugin
