/*
 * Defines the plugin's commands in constant tables and derives from them what the rest of the
 * plugin needs. The tables hold message IDs instead of texts; the first call of
 * GetCommandCatalogue translates them into one catalogue that is kept for the life of the process.
 * From that catalogue come the metadata list, the labels of the command help and the runnable
 * application, so a new row reaches all of them. A row also names the function that runs the
 * command, which builds a fresh command object each time.
 */
#include "plugin/command_catalogue.h"

#include <span>
#include <string_view>

#include "commands/archive_import.h"
#include "commands/build.h"
#include "commands/command_line.h"
#include "commands/exemption.h"
#include "commands/image.h"
#include "commands/image_list.h"
#include "commands/image_prune.h"
#include "commands/login.h"
#include "commands/namespace.h"
#include "commands/quota_plan.h"
#include "commands/targeting.h"
#include "commands/token.h"
#include "commands/vulnerability_report.h"
#include "i18n/i18n.h"
#include "kit/terminal/ui.h"
#include "platform/environment.h"
#include "plugin/version.h"

namespace stowbay::plugin {
namespace {

using cli::FlagKind;
using i18n::T;
using kit::plugin::PluginContext;
using kit::terminal::UI;

// Run a command whose object `New(ui, context)` builds: a new object (and a
// new service client) for every run.
template <auto New>
void Run(UI& ui, PluginContext& context, const commands::CommandLine& command_line) {
  // The command object exists only for this statement, so state kept in it cannot leak from one
  // run into the next.
  New(ui, context)->Run(command_line);
}

// The names field holds all spellings in one string, the long one first, as in "force, f". It is
// copied unsplit into the catalogue and the metadata.
struct OptionRow {
  std::string_view names;
  FlagKind kind;
  std::string_view usage_id;
};

// Rows are filled by position, and name, alias and both IDs have the same type, so swapped values
// still compile. The description comes before the usage: "build" has SBC0401I as description and
// SBC0400I as usage.
struct CommandRow {
  std::string_view name;
  std::string_view alias;  // empty: none
  std::string_view description_id;
  std::string_view usage_id;
  // A view of one of the arrays below, which works because they have static storage. An empty span
  // means the command has no options of its own.
  std::span<const OptionRow> options;
  // Null is allowed: the command is then registered without an action.
  CommandRunner run;
};

constexpr FlagKind kSwitch = FlagKind::kSwitch;
constexpr FlagKind kText = FlagKind::kText;
constexpr FlagKind kTextList = FlagKind::kTextList;

constexpr OptionRow kInfoOptions[] = {{"verbose", kSwitch, "SBC0014I"}};
// Shared by namespace-rm and token-rm, so a change here affects both.
constexpr OptionRow kForceOptions[] = {{"force, f", kSwitch, "SBC0225I"}};
constexpr OptionRow kImageListOptions[] = {
    {"format", kText, "SBC0065I"},         {"restrict", kText, "SBC0150I"},
    {"no-trunc", kSwitch, "SBC0066I"},     {"quiet, q", kSwitch, "SBC0067I"},
    {"include-orvane", kSwitch, "SBC0068I"},
};
// Shared by image-inspect, token-list and the hidden command.
constexpr OptionRow kFormatOptions[] = {{"format", kText, "SBC0065I"}};
constexpr OptionRow kTokenAddOptions[] = {
    {"non-expiring", kSwitch, "SBC0206I"},
    {"readwrite", kSwitch, "SBC0207I"},
    {"description", kText, "SBC0208I"},
    {"quiet, q", kSwitch, "SBC0067I"},
};
constexpr OptionRow kQuietOptions[] = {{"quiet, q", kSwitch, "SBC0067I"}};
// The exit-code and wait options are text options, so their values reach the command as strings
// and the parser does not check them as numbers.
constexpr OptionRow kVulnerabilityOptions[] = {
    {"output,o", kText, "SBC0122I"},
    {"vulnerabilities, v", kSwitch, "SBC0124I"},
    {"configuration-issues, c", kSwitch, "SBC0125I"},
    {"extended, e", kSwitch, "SBC0126I"},
    {"exit-code", kText, "SBC0529I"},
    {"wait", kText, "SBC0530I"},
    {"sarif", kText, "SBC0531I"},
};
constexpr OptionRow kQuotaSetOptions[] = {{"storage", kText, "SBC0104I"}, {"traffic", kText, "SBC0105I"}};
// build-arg is the only repeatable option in these tables; its values are read with StringSlice,
// not String. The quiet option has its own message here instead of the one used by the other
// commands.
constexpr OptionRow kBuildOptions[] = {
    {"no-cache", kSwitch, "SBC0404I"}, {"pull", kSwitch, "SBC0405I"},  {"quiet, q", kSwitch, "SBC0403I"},
    {"build-arg", kTextList, "SBC0406I"}, {"file, f", kText, "SBC0407I"}, {"tag, t", kText, "SBC0402I"},
};
constexpr OptionRow kScopeOptions[] = {{"scope", kText, "SBC0277I"}};
constexpr OptionRow kExemptionAddOptions[] = {
    {"scope", kText, "SBC0277I"}, {"issue-type", kText, "SBC0278I"}, {"issue-id", kText, "SBC0279I"}};
// Same names and kinds as for exemption-add, but issue-type and issue-id have other messages, so
// the two commands cannot share one array.
constexpr OptionRow kExemptionRmOptions[] = {
    {"scope", kText, "SBC0277I"}, {"issue-type", kText, "SBC0297I"}, {"issue-id", kText, "SBC0298I"}};
constexpr OptionRow kArchiveLoadOptions[] = {
    {"archive", kText, "SBC0559I"},          {"namespace", kText, "SBC0560I"},
    {"chartmuseum-uri", kText, "SBC0561I"},  {"chartmuseum-user", kText, "SBC0562I"},
    {"chartmuseum-password", kText, "SBC0563I"},
};
// The force option has its own message, which is why kForceOptions is not reused.
constexpr OptionRow kImagePruneOptions[] = {
    {"namespace", kText, "SBC0541I"},
    {"keep", kText, "SBC0542I"},
    {"older-than", kText, "SBC0543I"},
    {"force, f", kSwitch, "SBC0544I"},
};

// The row order is kept in the metadata list and in the order in which commands are registered
// with the application. A row can hold one alias at most, and an empty string stands for none.
constexpr CommandRow kVisibleCommands[] = {
    {"info", "", "SBC0012I", "SBC0012I", kInfoOptions, &Run<commands::NewInfo>},
    {"namespace-add", "", "SBC0001I", "SBC0002I", {}, &Run<commands::NewNamespaceAdd>},
    {"namespace-rm", "", "SBC0024I", "SBC0025I", kForceOptions, &Run<commands::NewNamespaceRm>},
    {"namespace-list", "namespaces", "SBC0020I", "SBC0021I", {}, &Run<commands::NewNamespaceList>},
    {"api", "", "SBC0050I", "SBC0051I", {}, &Run<commands::NewAPI>},
    {"image-list", "images", "SBC0060I", "SBC0061I", kImageListOptions, &Run<commands::NewImageList>},
    {"image-rm", "", "SBC0086I", "SBC0070I", {}, &Run<commands::NewImageRemove>},
    {"image-inspect", "", "SBC0056I", "SBC0057I", kFormatOptions, &Run<commands::NewImageInspect>},
    {"image-tag", "", "SBC0155I", "SBC0156I", {}, &Run<commands::NewImageTag>},
    {"login", "", "SBC0040I", "SBC0041I", {}, &Run<commands::NewLogin>},
    {"token-list", "tokens", "SBC0200I", "SBC0201I", kFormatOptions, &Run<commands::NewTokens>},
    {"token-rm", "", "SBC0202I", "SBC0203I", kForceOptions, &Run<commands::NewTokenRm>},
    {"token-add", "", "SBC0204I", "SBC0205I", kTokenAddOptions, &Run<commands::NewTokenAdd>},
    {"token-get", "", "SBC0220I", "SBC0221I", kQuietOptions, &Run<commands::NewTokenGet>},
    {"vulnerability-assessment", "va", "SBC0120I", "SBC0121I", kVulnerabilityOptions,
     &Run<commands::NewVulnerabilityReport>},
    {"quota", "", "SBC0100I", "SBC0101I", {}, &Run<commands::NewQuota>},
    {"quota-set", "", "SBC0102I", "SBC0103I", kQuotaSetOptions, &Run<commands::NewQuotaSet>},
    {"plan", "", "SBC0106I", "SBC0107I", {}, &Run<commands::NewPlan>},
    {"plan-upgrade", "", "SBC0108I", "SBC0109I", {}, &Run<commands::NewPlanUpgrade>},
    {"build", "", "SBC0401I", "SBC0400I", kBuildOptions, &Run<commands::NewImageBuild>},
    {"region", "", "SBC0502I", "SBC0503I", {}, &Run<commands::NewRegion>},
    {"region-set", "", "SBC0500I", "SBC0501I", {}, &Run<commands::NewRegionSet>},
    {"exemption-list", "exemptions", "SBC0294I", "SBC0295I", kScopeOptions, &Run<commands::NewExemptionList>},
    {"exemption-add", "", "SBC0275I", "SBC0276I", kExemptionAddOptions, &Run<commands::NewExemptionAdd>},
    {"exemption-rm", "", "SBC0282I", "SBC0283I", kExemptionRmOptions, &Run<commands::NewExemptionRemove>},
    {"exemption-types", "", "SBC0284I", "SBC0285I", {}, &Run<commands::NewExemptionTypes>},
    {"kx-archive-load", "", "SBC0550I", "SBC0551I", kArchiveLoadOptions, &Run<commands::NewLoadKXArchive>},
    {"iam-policies-enable", "", "SBC0574I", "SBC0575I", {}, &Run<commands::NewEnableIAM>},
    {"image-prune", "", "SBC0539I", "SBC0540I", kImagePruneOptions, &Run<commands::NewImagePrune>},
};

// The hidden command's texts are no message IDs; `T` hands them back as they
// are. It runs nothing.
constexpr CommandRow kHiddenCommands[] = {
    {"hidden-test", "ht",
     "THIS COMMAND SHOULD ALWAYS BE HIDDEN BEHIND AN ENV VAR. DO NOT DELETE. DO NOT UNHIDE",
     "orvanecloud sb hidden-test [--format FORMAT]", kFormatOptions, nullptr},
};

// SBC0122I is the one message here that is given an argument, the list of formats for the output
// option. The check goes by message ID, so another option using the same ID would get the same
// list.
std::string OptionText(std::string_view id) {
  if (id == "SBC0122I") return T(id, {{"SupportedFormats", "'text', 'json'"}});
  return T(id);
}

std::vector<CommandEntry> Entries(std::span<const CommandRow> rows) {
  std::vector<CommandEntry> entries;
  entries.reserve(rows.size());
  for (const CommandRow& row : rows) {
    CommandEntry entry;
    entry.name = row.name;
    // An empty alias is skipped; otherwise the entry would carry "" as a second name. As a result
    // an entry has either no alias or exactly one, and MetadataCommand relies on this.
    if (!row.alias.empty()) entry.aliases.emplace_back(row.alias);
    // The texts are translated here and stored as results, so a language change after the
    // catalogue is built has no effect on them.
    entry.description = T(row.description_id);
    entry.usage = T(row.usage_id);
    entry.namespace_name = kCommandNamespace;
    for (const OptionRow& option : row.options) {
      entry.options.push_back(cli::Flag{std::string(option.names), option.kind, OptionText(option.usage_id)});
    }
    // The null of the hidden command is carried along and handled in ApplicationCommand.
    entry.run = row.run;
    entries.push_back(std::move(entry));
  }
  return entries;
}

Command MetadataCommand(const CommandEntry& entry, bool visible) {
  Command command;
  command.Namespace = entry.namespace_name;
  command.Name = entry.name;
  // A hidden command's alias is left out: "hidden-test" is listed without "ht", although the
  // application itself still gets the alias.
  if (visible && entry.aliases.size() == 1) command.Alias = entry.aliases.front();
  command.Description = entry.description;
  command.Usage = entry.usage;
  // Creates the list even when there are no options, so such a command has an empty list and not
  // an absent one.
  command.Flags.emplace();
  for (const cli::Flag& option : entry.options) {
    // The third value is true when the option takes a value: "format" gives true, "quiet, q" gives
    // false, and the repeatable build-arg gives true as well.
    command.Flags->push_back(Flag{option.names, option.usage, option.kind != FlagKind::kSwitch, false});
  }
  return command;
}

// The parsed command line as the commands see it.
class ParsedCommandLine : public commands::CommandLine {
 public:
  // Stores a reference without copying, so the wrapped context has to outlive this object.
  explicit ParsedCommandLine(const cli::Context& context) : context_(context) {}

  const std::vector<std::string>& Args() const override { return context_.Args(); }
  bool Bool(std::string_view name) const override { return context_.Bool(name); }
  std::string String(std::string_view name) const override { return context_.String(name); }
  std::vector<std::string> StringSlice(std::string_view name) const override { return context_.StringSlice(name); }
  bool IsSet(std::string_view name) const override { return context_.IsSet(name); }
  // Gives the main name even when the user typed an alias: "images" is reported as "image-list".
  std::string CommandName() const override { return context_.command().name; }
  void ShowHelp() const override { context_.ShowHelp(); }

 private:
  const cli::Context& context_;
};

// Turns a catalogue entry into a command of the application. Names, texts and options are copied
// from the entry; only ui and context remain references, and both must be alive whenever the
// action is called.
cli::Command ApplicationCommand(const CommandEntry& entry, UI& ui, PluginContext& context) {
  cli::Command command{entry.name, entry.aliases, entry.description, entry.usage, entry.options, {}};
  // Returning early leaves the action empty. Without this check the action would call a null
  // function pointer.
  if (!entry.run) return command;
  command.action = [run = entry.run, &ui, &context](const cli::Context& parsed) {
    // The adapter is a temporary that lives until run returns, so a command must not keep a
    // reference to it.
    run(ui, context, ParsedCommandLine(parsed));
  };
  return command;
}

}  // namespace

const CommandCatalogue& GetCommandCatalogue() {
  // A local static is initialised once, on the first call, even when several threads arrive
  // together. The language must therefore be set before anything asks for the catalogue, since
  // later calls return the texts as first translated.
  static const CommandCatalogue catalogue = [] {
    CommandCatalogue c;
    c.visible = Entries(kVisibleCommands);
    c.hidden = Entries(kHiddenCommands);
    c.namespace_description = T("SBC0004I");
    c.name_label = T("SBC0007I");
    c.alias_label = T("SBC0006I");
    c.usage_label = T("SBC0005I");
    c.options_label = T("SBC0008I");
    return c;
  }();
  return catalogue;
}

// The content does not matter as long as there is some: SB_HIDDEN=0 enables the hidden commands
// just as SB_HIDDEN=1 does.
bool HiddenCommandsEnabled() { return !platform::GetEnv("SB_HIDDEN").empty(); }

// Here the caller decides about the hidden commands through the parameter; the environment
// variable is not consulted.
std::vector<Command> GetPluginCommandDefinition(bool include_hidden) {
  const CommandCatalogue& catalogue = GetCommandCatalogue();
  std::vector<Command> commands;
  for (const CommandEntry& entry : catalogue.visible) commands.push_back(MetadataCommand(entry, true));
  if (include_hidden) {
    // Passing false keeps the alias out of the metadata; the rest of the entry is converted as for
    // a visible command.
    for (const CommandEntry& entry : catalogue.hidden) commands.push_back(MetadataCommand(entry, false));
  }
  return commands;
}

// Builds the help as plain text from translated labels. For image-list the first block is the name
// label, then "image-list - " and the description on the next line.
std::string CommandHelpTemplate(const cli::Command& command) {
  const CommandCatalogue& catalogue = GetCommandCatalogue();
  // No catalogue command has a short name, so the ALIAS block never shows.
  std::string text = catalogue.name_label + "\n" + command.name + " - " + command.description + "\n\n" +
                     catalogue.usage_label + "\n   " + command.usage + "\n";
  // Without options the heading is dropped too, so no empty block appears.
  if (!command.flags.empty()) {
    text += "\n" + catalogue.options_label + "\n";
    // Each line still contains the tab that FlagHelpLine puts between names and text; columns line
    // up only after the result has been through the aligner.
    for (const cli::Flag& flag : command.flags) text += "   " + cli::FlagHelpLine(flag) + "\n";
  }
  // The closing blank line is added with or without an options block.
  text += "\n";
  return text;
}

std::unique_ptr<cli::App> GetCliApp(PluginContext& context, UI& ui, std::ostream& err) {
  // The fixed name and the plugin's version go into the application; ui's writer takes its regular
  // output and err the separate stream.
  auto app = std::make_unique<cli::App>("stowbay", kPluginVersion.String(), ui.Writer(), err);
  const CommandCatalogue& catalogue = GetCommandCatalogue();
  for (const CommandEntry& entry : catalogue.visible) app->commands().push_back(ApplicationCommand(entry, ui, context));
  // The environment is read while the application is being built, so changing the variable later
  // does not add or remove commands. Hidden commands come after the visible ones.
  if (HiddenCommandsEnabled()) {
    for (const CommandEntry& entry : catalogue.hidden) app->commands().push_back(ApplicationCommand(entry, ui, context));
  }
  return app;
}

}  // namespace stowbay::plugin
