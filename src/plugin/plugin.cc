/*
 * Answers the host's metadata request or runs a command, and builds the context that the command
 * needs. The metadata answer returns before a context is built, so it never reaches the
 * configuration error callbacks.
 */
#include "plugin/plugin.h"

#include <ostream>

#include "commands/command_abort.h"
#include "kit/authentication/token_refresher.h"
#include "kit/i18n/i18n.h"
#include "kit/plugin/plugin_context.h"

namespace stowbay::plugin {
int StartWithArgs(Plugin& plugin, const std::vector<std::string>& args, std::ostream& out) {
  PluginMetadata metadata = plugin.GetMetadata();
  // The size is tested first because front() must not be called on an empty list.
  if (args.size() == 1 && args.front() == kMetadataRequest) {
    // The protocol version is set here, whatever GetMetadata filled in.
    metadata.SDKVersion = kSDKVersion;
    out << ToJSON(metadata);
    out.flush();
    return 0;
  }
  std::unique_ptr<PluginContext> context = InitPluginContext(metadata.Name);
  kit::i18n::SetLocale(context->Locale());
  return plugin.Run(*context, args);
}

std::unique_ptr<PluginContext> InitPluginContext(std::string_view plugin_name) {
  kit::plugin::PluginContextOptions options;
  options.on_config_error = [](const base::Error& error) {
    throw commands::CommandAbort("configuration error: " + error.message);
  };
  options.on_plugin_config_error = [](const base::Error& error) { throw commands::CommandAbort(error); };
  options.token_refresher = kit::authentication::NewTokenRefresher();
  return kit::plugin::NewPluginContext(plugin_name, std::move(options));
}

}  // namespace stowbay::plugin
