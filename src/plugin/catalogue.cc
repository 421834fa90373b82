/*
 * Holds the plugin's commands as constant tables of names and message IDs and turns them into text
 * for the host and for the help output. `Entries` resolves the rows through `T`, `GetCatalogue`
 * keeps the result for the life of the process, and the metadata records are built from that copy.
 * The help text takes just its labels from there and the rest from the command it is given. The
 * locale has to be settled before the first `GetCatalogue` call, because the texts are not looked
 * up again.
 */
#include "plugin/catalogue.h"

#include <span>
#include <string_view>

#include "i18n/i18n.h"
#include "platform/environment.h"

namespace stowbay::plugin {
namespace {

using cli::FlagKind;
using i18n::T;

// `names` is one comma-separated string that stays unsplit here; `cli::FlagNames` takes it apart
// when options are parsed or printed. The views point at string literals, so a row owns nothing.
struct OptionRow {
  std::string_view names;
  FlagKind kind;
  std::string_view usage_id;
};

// `options` refers to one of the arrays below without copying it, so such an array needs static
// storage. `{}` gives an empty span, for a command without options of its own.
struct CommandRow {
  std::string_view name;
  std::string_view alias;  // empty: none
  std::string_view description_id;
  std::string_view usage_id;
  std::span<const OptionRow> options;
};

constexpr FlagKind kSwitch = FlagKind::kSwitch;
constexpr FlagKind kText = FlagKind::kText;
constexpr FlagKind kTextList = FlagKind::kTextList;

constexpr OptionRow kInfoOptions[] = {{"verbose", kSwitch, "SBC0014I"}};
constexpr OptionRow kForceOptions[] = {{"force, f", kSwitch, "SBC0225I"}};
constexpr OptionRow kImageListOptions[] = {
    {"format", kText, "SBC0065I"},         {"restrict", kText, "SBC0150I"},
    {"no-trunc", kSwitch, "SBC0066I"},     {"quiet, q", kSwitch, "SBC0067I"},
    {"include-orvane", kSwitch, "SBC0068I"},
};
constexpr OptionRow kFormatOptions[] = {{"format", kText, "SBC0065I"}};
constexpr OptionRow kTokenAddOptions[] = {
    {"non-expiring", kSwitch, "SBC0206I"},
    {"readwrite", kSwitch, "SBC0207I"},
    {"description", kText, "SBC0208I"},
    {"quiet, q", kSwitch, "SBC0067I"},
};
constexpr OptionRow kQuietOptions[] = {{"quiet, q", kSwitch, "SBC0067I"}};
// The missing blank in "output,o" makes no difference to parsing, since `FlagNames` trims the
// names, but the metadata record carries the string exactly as written here.
constexpr OptionRow kVulnerabilityOptions[] = {
    {"output,o", kText, "SBC0122I"},
    {"vulnerabilities, v", kSwitch, "SBC0124I"},
    {"configuration-issues, c", kSwitch, "SBC0125I"},
    {"extended, e", kSwitch, "SBC0126I"},
};
constexpr OptionRow kQuotaSetOptions[] = {{"storage", kText, "SBC0104I"}, {"traffic", kText, "SBC0105I"}};
// `build-arg` is a list, so `--build-arg A=1 --build-arg B=2` keeps both values, while a repeated
// `--tag` keeps the last one.
constexpr OptionRow kBuildOptions[] = {
    {"no-cache", kSwitch, "SBC0404I"}, {"pull", kSwitch, "SBC0405I"},  {"quiet, q", kSwitch, "SBC0403I"},
    {"build-arg", kTextList, "SBC0406I"}, {"file, f", kText, "SBC0407I"}, {"tag, t", kText, "SBC0402I"},
};
constexpr OptionRow kScopeOptions[] = {{"scope", kText, "SBC0277I"}};
constexpr OptionRow kExemptionAddOptions[] = {
    {"scope", kText, "SBC0277I"}, {"issue-type", kText, "SBC0278I"}, {"issue-id", kText, "SBC0279I"}};
// Not interchangeable with the options for adding: the names agree, but the usage texts of
// `issue-type` and `issue-id` have other IDs.
constexpr OptionRow kExemptionRmOptions[] = {
    {"scope", kText, "SBC0277I"}, {"issue-type", kText, "SBC0297I"}, {"issue-id", kText, "SBC0298I"}};
constexpr OptionRow kArchiveLoadOptions[] = {
    {"archive", kText, "SBC0559I"},          {"namespace", kText, "SBC0560I"},
    {"chartmuseum-uri", kText, "SBC0561I"},  {"chartmuseum-user", kText, "SBC0562I"},
    {"chartmuseum-password", kText, "SBC0563I"},
};

// The order of the rows is kept by `Entries` and so becomes the order of the metadata records.
constexpr CommandRow kVisibleCommands[] = {
    {"info", "", "SBC0012I", "SBC0012I", kInfoOptions},
    {"namespace-add", "", "SBC0001I", "SBC0002I", {}},
    {"namespace-rm", "", "SBC0024I", "SBC0025I", kForceOptions},
    {"namespace-list", "namespaces", "SBC0020I", "SBC0021I", {}},
    {"api", "", "SBC0050I", "SBC0051I", {}},
    {"image-list", "images", "SBC0060I", "SBC0061I", kImageListOptions},
    {"image-rm", "", "SBC0086I", "SBC0070I", {}},
    {"image-inspect", "", "SBC0056I", "SBC0057I", kFormatOptions},
    {"image-tag", "", "SBC0155I", "SBC0156I", {}},
    {"login", "", "SBC0040I", "SBC0041I", {}},
    {"token-list", "tokens", "SBC0200I", "SBC0201I", kFormatOptions},
    {"token-rm", "", "SBC0202I", "SBC0203I", kForceOptions},
    {"token-add", "", "SBC0204I", "SBC0205I", kTokenAddOptions},
    {"token-get", "", "SBC0220I", "SBC0221I", kQuietOptions},
    {"vulnerability-assessment", "va", "SBC0120I", "SBC0121I", kVulnerabilityOptions},
    {"quota", "", "SBC0100I", "SBC0101I", {}},
    {"quota-set", "", "SBC0102I", "SBC0103I", kQuotaSetOptions},
    {"plan", "", "SBC0106I", "SBC0107I", {}},
    {"plan-upgrade", "", "SBC0108I", "SBC0109I", {}},
    {"build", "", "SBC0401I", "SBC0400I", kBuildOptions},
    {"region", "", "SBC0502I", "SBC0503I", {}},
    {"region-set", "", "SBC0500I", "SBC0501I", {}},
    {"exemption-list", "exemptions", "SBC0294I", "SBC0295I", kScopeOptions},
    {"exemption-add", "", "SBC0275I", "SBC0276I", kExemptionAddOptions},
    {"exemption-rm", "", "SBC0282I", "SBC0283I", kExemptionRmOptions},
    {"exemption-types", "", "SBC0284I", "SBC0285I", {}},
    {"kx-archive-load", "", "SBC0550I", "SBC0551I", kArchiveLoadOptions},
    {"iam-policies-enable", "", "SBC0574I", "SBC0575I", {}},
};

// The hidden command's texts are no message IDs; `T` hands them back as they are.
constexpr CommandRow kHiddenCommands[] = {
    {"hidden-test", "ht",
     "THIS COMMAND SHOULD ALWAYS BE HIDDEN BEHIND AN ENV VAR. DO NOT DELETE. DO NOT UNHIDE",
     "orvanecloud sb hidden-test [--format FORMAT]", kFormatOptions},
};

// The text for `--output` is looked up with an argument, the list of formats, which is the same in
// every locale. Another option whose message takes arguments needs its own case here.
std::string OptionText(std::string_view id) {
  if (id == "SBC0122I") return T(id, {{"SupportedFormats", "'text', 'json'"}});
  return T(id);
}

// Copies names and looked-up texts into strings, so the entries do not depend on the rows
// afterwards. The `image-list` row, for example, becomes an entry with the alias list {"images"}
// and five options.
std::vector<CatalogueEntry> Entries(std::span<const CommandRow> rows) {
  std::vector<CatalogueEntry> entries;
  entries.reserve(rows.size());
  for (const CommandRow& row : rows) {
    CatalogueEntry entry;
    entry.name = row.name;
    // An empty alias adds nothing, so an entry has either no alias or one, which is what
    // `MetadataCommand` tests for.
    if (!row.alias.empty()) entry.aliases.emplace_back(row.alias);
    entry.description = T(row.description_id);
    entry.usage = T(row.usage_id);
    entry.namespace_name = kCommandNamespace;
    for (const OptionRow& option : row.options) {
      entry.options.push_back(cli::Flag{std::string(option.names), option.kind, OptionText(option.usage_id)});
    }
    entries.push_back(std::move(entry));
  }
  return entries;
}

// Converts one entry to the record type of the host's metadata. `visible` affects the alias and
// nothing else; whether a hidden command is listed at all is decided by the caller.
Command MetadataCommand(const CatalogueEntry& entry, bool visible) {
  Command command;
  command.Namespace = entry.namespace_name;
  command.Name = entry.name;
  // The record has room for a single alias. For a hidden command it is left unset, so "ht" does
  // not show up in the metadata.
  if (visible && entry.aliases.size() == 1) command.Alias = entry.aliases.front();
  command.Description = entry.description;
  command.Usage = entry.usage;
  // Creates the list even when the entry has no options: the record then carries an empty list
  // instead of none, and the loop below has something to append to.
  command.Flags.emplace();
  for (const cli::Flag& option : entry.options) {
    // The third field tells whether the option takes a value: false for `--force`, true for
    // `--format` and for the repeatable `--build-arg`.
    command.Flags->push_back(Flag{option.names, option.usage, option.kind != FlagKind::kSwitch, false});
  }
  return command;
}

}  // namespace

// The function-local static is built once even when threads race to the first call, and the
// returned reference stays valid until the process shuts down.
const Catalogue& GetCatalogue() {
  static const Catalogue catalogue = [] {
    Catalogue c;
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

// Any non-empty value counts, so SB_HIDDEN=0 turns the commands on too. The variable is read on
// each call and not kept with the catalogue.
bool HiddenCommandsEnabled() { return !platform::GetEnv("SB_HIDDEN").empty(); }

// Does not look at SB_HIDDEN itself; the caller passes its decision in. Hidden records are
// appended last, so the visible ones keep their positions either way.
std::vector<Command> GetPluginCommandDefinition(bool include_hidden) {
  const Catalogue& catalogue = GetCatalogue();
  std::vector<Command> commands;
  for (const CatalogueEntry& entry : catalogue.visible) commands.push_back(MetadataCommand(entry, true));
  if (include_hidden) {
    for (const CatalogueEntry& entry : catalogue.hidden) commands.push_back(MetadataCommand(entry, false));
  }
  return commands;
}

// Has the signature of `cli::CommandHelpTemplate`, so it can be given to
// `App::set_command_help_template`. The tabs that `FlagHelpLine` leaves in the text are then
// aligned by `App::ShowCommandHelp`.
std::string CommandHelpTemplate(const cli::Command& command) {
  const Catalogue& catalogue = GetCatalogue();
  // No catalogue command has a short name, so the ALIAS block never shows.
  std::string text = catalogue.name_label + "\n" + command.name + " - " + command.description + "\n\n" +
                     catalogue.usage_label + "\n   " + command.usage + "\n";
  // `App` adds `--help` to its own copy of the flags, so a command without options gets no OPTIONS
  // block although it accepts `--help`.
  if (!command.flags.empty()) {
    text += "\n" + catalogue.options_label + "\n";
    for (const cli::Flag& flag : command.flags) text += "   " + cli::FlagHelpLine(flag) + "\n";
  }
  text += "\n";
  return text;
}

}  // namespace stowbay::plugin
