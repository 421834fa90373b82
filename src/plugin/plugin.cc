#include "plugin/plugin.h"

#include <ostream>

#include "commands/command_abort.h"
#include "kit/authentication/refresh.h"
#include "kit/i18n/i18n.h"
#include "kit/plugin/plugin_context.h"

namespace stowbay::plugin {
namespace {

// Renews tokens through the kit's IAM and UAA token clients.
class TokenClients : public kit::plugin::TokenRefresher {
 public:
  base::Expected<std::string> RefreshIAMToken(kit::configuration::ReadWriter& config) override {
    return kit::authentication::RefreshIAMToken(config);
  }
  base::Expected<std::string> RefreshUAAToken(kit::configuration::ReadWriter& config) override {
    return kit::authentication::RefreshUAAToken(config);
  }
};

}  // namespace

int Start(Plugin& plugin, int argc, char** argv, std::ostream& out) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  return StartWithArgs(plugin, args, out);
}

int StartWithArgs(Plugin& plugin, const std::vector<std::string>& args, std::ostream& out) {
  PluginMetadata metadata = plugin.GetMetadata();
  if (args.size() == 1 && args.front() == kMetadataRequest) {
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
  options.token_refresher = std::make_shared<TokenClients>();
  return kit::plugin::NewPluginContext(plugin_name, std::move(options));
}

}  // namespace stowbay::plugin
