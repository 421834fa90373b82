#pragma once

#include <functional>
#include <iosfwd>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace stowbay::plugin::cli {

// How an option takes values.
enum class FlagKind {
  kSwitch,    // no value; present means true, "=true"/"=false" allowed
  kText,      // one value, the last one given wins; default empty
  kTextList,  // every occurrence adds one value; default empty list
};

// One option of a command.
struct Flag {
  std::string names;  // comma-separated names, blanks around them ignored: "force, f"
  FlagKind kind = FlagKind::kSwitch;
  std::string usage;
};

class Context;

// One command of the application.
struct Command {
  std::string name;
  std::vector<std::string> aliases;
  std::string description;
  std::string usage;
  std::vector<Flag> flags;
  // Run when the parser selects the command; may be empty (nothing happens).
  std::function<void(const Context&)> action;

  // Return true when `word` is the name or one of the aliases.
  bool HasName(std::string_view word) const;
};

// Return the names of `flag` in their written order, without blanks.
std::vector<std::string> FlagNames(const Flag& flag);

// Return the help line of `flag`: each name with "-" (one letter) or "--"
// (longer) in front, " value" after each name of a value option, joined by
// ", ", then a tab and the usage text.
std::string FlagHelpLine(const Flag& flag);

// Builds the text of one command's help; tabs in it are aligned afterwards.
using CommandHelpTemplate = std::function<std::string(const Command&)>;

// Return the built-in command help: name and description, usage and options.
std::string DefaultCommandHelp(const Command& command);

// A command-line application: application switches (--help/-h,
// --version/-v), a "help" command and the commands given.
class App {
 public:
  // Write ordinary output to `out` and the unknown-command message to `err`.
  App(std::string name, std::string version, std::ostream& out, std::ostream& err);

  std::vector<Command>& commands() { return commands_; }
  const std::vector<Command>& commands() const { return commands_; }

  // Use `help_template` for the help of one command.
  void set_command_help_template(CommandHelpTemplate help_template) {
    help_template_ = std::move(help_template);
  }

  // Parse `args` (the first element stands for the program name, the second
  // selects the command) and run the selected command's action. Return the
  // exit code: 0 on success and for help, 1 for an option error, 3 for an
  // unknown command name. Exceptions thrown by an action pass through.
  int Run(const std::vector<std::string>& args);

  // Print the help of `command` on the output stream.
  void ShowCommandHelp(const Command& command) const;

  // Print the application overview on the output stream.
  void ShowAppHelp() const;

 private:
  int RunCommand(const Command& command, const std::vector<std::string>& args);
  int RunHelpCommand(const std::vector<std::string>& words);
  const Command* FindCommand(std::string_view word) const;

  std::string name_;
  std::string version_;
  std::ostream& out_;
  std::ostream& err_;
  std::vector<Command> commands_;
  Command help_command_;
  CommandHelpTemplate help_template_;
};

// The parsed command line of one command run.
class Context {
 public:
  Context(const App& app, const Command& command) : app_(&app), command_(&command) {}

  // The positional arguments left after option parsing.
  const std::vector<std::string>& Args() const { return args_; }

  // The option readers below take any name of an option the command
  // declares; reading an undeclared name is a programming error and ends the
  // process through the assertion handler.

  // Return the value of the switch named `name`; false when absent or not a
  // switch.
  bool Bool(std::string_view name) const;

  // Return the value of the text option named `name`; empty when absent.
  std::string String(std::string_view name) const;

  // Return the values of the repeatable option named `name`.
  std::vector<std::string> StringSlice(std::string_view name) const;

  // Return true when the option named `name` was given on the command line.
  bool IsSet(std::string_view name) const;

  const Command& command() const { return *command_; }

  // Print the help of the current command.
  void ShowHelp() const { app_->ShowCommandHelp(*command_); }

 private:
  friend class Parser;

  struct Value {
    bool set = false;
    bool on = false;
    std::vector<std::string> texts;
  };
  const Value& Find(std::string_view name) const;

  const App* app_;
  const Command* command_;
  std::vector<std::string> args_;
  std::vector<Flag> flags_;            // the command's options plus --help
  std::vector<Value> values_;          // one per entry of flags_
  std::map<std::string, std::size_t, std::less<>> index_;  // name -> flags_ index
};

}  // namespace stowbay::plugin::cli
