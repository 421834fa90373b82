/*
 * Builds the command application by joining two sources: the catalogue supplies names, texts and
 * options, and a table in this file supplies the function that runs each command. For each
 * catalogue entry the name is looked up in the table, and the match is wrapped in an action that
 * adapts the parsed command line to the interface the commands expect. Commands are created per
 * run, not when the application is built. The terminal and plugin context are passed by reference
 * all the way through, so they must outlive the application.
 */
#include "plugin/cli_app.h"

#include <string_view>

#include "commands/archive_import.h"
#include "commands/build.h"
#include "commands/command_line.h"
#include "commands/exemption.h"
#include "commands/helpers.h"
#include "commands/image.h"
#include "commands/image_list.h"
#include "commands/login.h"
#include "commands/namespace.h"
#include "commands/quota_plan.h"
#include "commands/targeting.h"
#include "commands/token.h"
#include "commands/vulnerability_report.h"
#include "kit/plugin/plugin_context.h"
#include "kit/terminal/ui.h"
#include "plugin/catalogue.h"
#include "plugin/version.h"

namespace stowbay::plugin {
namespace {

using kit::plugin::PluginContext;
using kit::terminal::UI;

// The parsed command line as the commands see it.
class ParsedCommandLine : public commands::CommandLine {
 public:
  // Keeps only a reference, so the adapter may be used no longer than the parse result it wraps.
  // The action below creates it as a local for that reason.
  explicit ParsedCommandLine(const cli::Context& context) : context_(context) {}

  const std::vector<std::string>& Args() const override { return context_.Args(); }
  bool Bool(std::string_view name) const override { return context_.Bool(name); }
  std::string String(std::string_view name) const override { return context_.String(name); }
  std::vector<std::string> StringSlice(std::string_view name) const override { return context_.StringSlice(name); }
  bool IsSet(std::string_view name) const override { return context_.IsSet(name); }
  // This is the name from the command's definition, so a command called through an alias still
  // sees its main name.
  std::string CommandName() const override { return context_.command().name; }
  void ShowHelp() const override { context_.ShowHelp(); }

 private:
  const cli::Context& context_;
};

// Builds a command's object and runs it once.
using CommandRunner = void (*)(UI& ui, PluginContext& context, const commands::CommandLine& command_line);

// Bind a command whose object `New(ui, context)` builds: a new object (and a
// new service client) for every run.
template <auto New>
void Run(UI& ui, PluginContext& context, const commands::CommandLine& command_line) {
  // The object returned by New is a temporary that lives until the end of this statement, so it
  // stays alive for the whole run and nothing is kept for the next one.
  New(ui, context)->Run(command_line);
}

// The command name must equal the catalogue name exactly. An entry whose name has no row here gets
// no action at all, which differs from a row with a null runner: that one gets an action that
// reports the command as not available.
struct Binding {
  std::string_view command;
  CommandRunner runner;  // null: the command's implementation is not in this build
};

// Catalogue command -> command object; the comment names the object type.
constexpr Binding kBindings[] = {
    {"info", &Run<commands::NewInfo>},      // Info
    {"namespace-add", &Run<commands::NewNamespaceAdd>},    // NamespaceAdd
    {"namespace-rm", &Run<commands::NewNamespaceRm>},      // NamespaceRm
    {"namespace-list", &Run<commands::NewNamespaceList>},  // NamespaceList
    {"api", &Run<commands::NewAPI>},        // API
    {"image-list", &Run<commands::NewImageList>},          // ImageList
    {"image-rm", &Run<commands::NewImageRemove>},          // ImageRemove
    {"image-inspect", &Run<commands::NewImageInspect>},    // ImageInspect
    {"image-tag", &Run<commands::NewImageTag>},            // ImageTag
    {"login", &Run<commands::NewLogin>},    // Login
    {"token-list", &Run<commands::NewTokens>},     // Tokens
    {"token-rm", &Run<commands::NewTokenRm>},      // TokenRm
    {"token-add", &Run<commands::NewTokenAdd>},    // TokenAdd
    {"token-get", &Run<commands::NewTokenGet>},    // TokenGet
    {"vulnerability-assessment", &Run<commands::NewVulnerabilityReport>},  // VulnerabilityReport
    {"quota", &Run<commands::NewQuota>},           // Quota
    {"quota-set", &Run<commands::NewQuotaSet>},    // QuotaSet
    {"plan", &Run<commands::NewPlan>},             // Plan
    {"plan-upgrade", &Run<commands::NewPlanUpgrade>},  // PlanUpgrade
    {"build", &Run<commands::NewImageBuild>},  // ImageBuild
    {"region", &Run<commands::NewRegion>},  // Region
    {"region-set", &Run<commands::NewRegionSet>},  // RegionSet
    {"exemption-list", &Run<commands::NewExemptionList>},    // ExemptionList
    {"exemption-add", &Run<commands::NewExemptionAdd>},      // ExemptionAdd
    {"exemption-rm", &Run<commands::NewExemptionRemove>},    // ExemptionRemove
    {"exemption-types", &Run<commands::NewExemptionTypes>},  // ExemptionTypes
    {"kx-archive-load", &Run<commands::NewLoadKXArchive>},  // LoadKXArchive
    {"iam-policies-enable", &Run<commands::NewEnableIAM>},  // EnableIAM
};

// Searches in table order, so the first of two rows with the same name would win. The pointer
// refers to the constant table and stays valid; null means there is no row.
const Binding* FindBinding(std::string_view command) {
  for (const Binding& binding : kBindings) {
    if (binding.command == command) return &binding;
  }
  return nullptr;
}

cli::Command ApplicationCommand(const CatalogueEntry& entry, UI& ui, PluginContext& context) {
  // The last member is the action, which stays empty until a binding is found.
  cli::Command command{entry.name, entry.aliases, entry.description, entry.usage, entry.options, {}};
  const Binding* binding = FindBinding(entry.name);
  // The hidden command has no binding: running it does nothing.
  if (!binding) return command;
  // The runner and the name are copied into the action, so it does not depend on the entry or the
  // table row. ui and context are held by reference and must still exist when the command runs.
  command.action = [runner = binding->runner, name = entry.name, &ui, &context](const cli::Context& parsed) {
    ParsedCommandLine command_line(parsed);
    // The next line calls runner without a further check, so this relies on FailNotAvailable not
    // returning.
    if (!runner) commands::FailNotAvailable(name, ui);
    runner(ui, context, command_line);
  };
  return command;
}

}  // namespace

// Collects the names of rows with a null runner. Each row has a runner at present, so the list is
// empty; the views refer to string literals and stay valid.
std::vector<std::string_view> CommandsWithoutImplementation() {
  std::vector<std::string_view> names;
  for (const Binding& binding : kBindings) {
    if (!binding.runner) names.push_back(binding.command);
  }
  return names;
}

std::unique_ptr<cli::App> GetCliApp(PluginContext& context, UI& ui, std::ostream& err) {
  // Help and parser messages share the terminal's writer with the commands' own output, while err
  // is a separate stream.
  auto app = std::make_unique<cli::App>("stowbay", kPluginVersion.String(), ui.Writer(), err);
  const Catalogue& catalogue = GetCatalogue();
  for (const CatalogueEntry& entry : catalogue.visible) app->commands().push_back(ApplicationCommand(entry, ui, context));
  // Decided once, while the application is built. With the switch off, the hidden commands are not
  // registered at all, rather than merely left out of the help.
  if (HiddenCommandsEnabled()) {
    for (const CatalogueEntry& entry : catalogue.hidden) app->commands().push_back(ApplicationCommand(entry, ui, context));
  }
  return app;
}

}  // namespace stowbay::plugin
