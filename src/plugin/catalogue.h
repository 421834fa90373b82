#pragma once

#include <string>
#include <vector>

#include "plugin/cli/app.h"
#include "plugin/metadata.h"

namespace stowbay::plugin {

// The command namespace under which the host offers the commands.
inline constexpr const char* kCommandNamespace = "sb";

// One catalogue command with its texts in the user's locale.
struct CatalogueEntry {
  std::string name;
  std::vector<std::string> aliases;
  std::string description;
  std::string usage;
  std::string namespace_name;
  std::vector<cli::Flag> options;
};

// The command catalogue: every text looked up once through `T`.
struct Catalogue {
  std::vector<CatalogueEntry> visible;
  std::vector<CatalogueEntry> hidden;
  std::string namespace_description;
  // Labels of the command help.
  std::string name_label;
  std::string alias_label;
  std::string usage_label;
  std::string options_label;
};

// Return the catalogue, looking its texts up on the first call.
const Catalogue& GetCatalogue();

// Return true when the hidden commands are offered (SB_HIDDEN is not empty).
bool HiddenCommandsEnabled();

// Return the metadata records of the visible commands, followed by those of
// the hidden ones when `include_hidden` is true.
std::vector<Command> GetPluginCommandDefinition(bool include_hidden);

// Return the help text of `command` before column alignment: NAME, USAGE and
// (when it has options) OPTIONS blocks with the labels of the user's locale.
std::string CommandHelpTemplate(const cli::Command& command);

}  // namespace stowbay::plugin
