#pragma once

// The command catalogue: the one table of the plugin's commands, with their
// texts, their options and the command object each one runs. The metadata
// for the host, the command help and the command application are all built
// from it.

#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

#include "plugin/cli/app.h"
#include "plugin/metadata.h"

namespace stowbay::commands {
class CommandLine;
}
namespace stowbay::kit::plugin {
class PluginContext;
}
namespace stowbay::kit::terminal {
class UI;
}

namespace stowbay::plugin {

// The command namespace under which the host offers the commands.
inline constexpr const char* kCommandNamespace = "sb";

// Builds a command's object with `ui` and `context` and runs it once with
// `command_line`.
using CommandRunner = void (*)(kit::terminal::UI& ui, kit::plugin::PluginContext& context,
                               const commands::CommandLine& command_line);

// One catalogue command with its texts in the user's locale.
struct CommandEntry {
  std::string name;
  std::vector<std::string> aliases;
  std::string description;
  std::string usage;
  std::string namespace_name;
  std::vector<cli::Flag> options;
  // Null for the hidden command, which runs nothing.
  CommandRunner run = nullptr;
};

// The command catalogue: every text looked up once through `T`.
struct CommandCatalogue {
  std::vector<CommandEntry> visible;
  std::vector<CommandEntry> hidden;
  std::string namespace_description;
  // Labels of the command help.
  std::string name_label;
  std::string alias_label;
  std::string usage_label;
  std::string options_label;
};

// Return the catalogue, looking its texts up on the first call.
const CommandCatalogue& GetCommandCatalogue();

// Return true when the hidden commands are offered (SB_HIDDEN is not empty).
bool HiddenCommandsEnabled();

// Return the metadata records of the visible commands, followed by those of
// the hidden ones when `include_hidden` is true.
std::vector<Command> GetPluginCommandDefinition(bool include_hidden);

// Return the help text of `command` before column alignment: NAME, USAGE and
// (when it has options) OPTIONS blocks with the labels of the user's locale.
std::string CommandHelpTemplate(const cli::Command& command);

// Return the command application "stowbay" with the plugin's version: the
// visible catalogue commands, then the hidden ones when SB_HIDDEN is not
// empty, each running its command object built with `ui` and `context`.
// Help and parser messages go to `ui`'s output, the unknown-command message
// to `err`. The application's commands refer to `context` and `ui`, which
// must outlive it.
std::unique_ptr<cli::App> GetCliApp(kit::plugin::PluginContext& context, kit::terminal::UI& ui, std::ostream& err);

}  // namespace stowbay::plugin
