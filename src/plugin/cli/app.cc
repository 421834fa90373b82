/*
 * Parses a command line in two passes and runs the command it names. `App::Run` reads the global
 * switches up to the first other word, finds the command by that word and hands over to
 * `RunCommand`, which parses the command's own options and calls its action. Each pass pairs a
 * `Parser` with a fresh `Context`: the parser fills in the values and remaining words, and the
 * action then reads them. Help texts are put together with tabs and aligned just before they are
 * written.
 */
#include "plugin/cli/app.h"

#include <optional>
#include <ostream>
#include <set>
#include <utility>

#include "base/expected.h"
#include "base/parse_bool.h"
#include "base/strings.h"
#include "plugin/cli/tab_writer.h"

namespace stowbay::plugin::cli {
namespace {

// The switch every command accepts; it is not listed in the command's help.
Flag HelpFlag() { return Flag{"help, h", FlagKind::kSwitch, "show help"}; }

// A lone "-" passes this test as well, so `RunCommand` sorts it out beforehand.
bool StartsWithDash(std::string_view word) { return !word.empty() && word.front() == '-'; }

// Without a line break `find` gives npos and the whole text is returned. This keeps a description
// of several lines to one row of the command table.
std::string FirstLine(std::string_view text) {
  return std::string(text.substr(0, text.find('\n')));
}

}  // namespace

// Parses options into a Context: options stop at the first word that is not
// one, "--" ends them, and a value option takes the next word whatever it is.
class Parser {
 public:
  // All names of a flag map to the same index, so `-f` and `--force` share one value. `emplace`
  // keeps the first entry for a name: a command that declares "host, h" keeps `-h` for itself,
  // because `RunCommand` appends the help switch last.
  Parser(Context& context, std::vector<Flag> flags) : context_(context) {
    context_.flags_ = std::move(flags);
    context_.values_.assign(context_.flags_.size(), {});
    for (std::size_t i = 0; i < context_.flags_.size(); ++i) {
      for (std::string& name : FlagNames(context_.flags_[i])) context_.index_.emplace(std::move(name), i);
    }
  }

  // Parse `args`; return the explanation of the first option error.
  std::optional<std::string> Parse(const std::vector<std::string>& args) {
    std::size_t i = 0;
    while (i < args.size()) {
      const std::string& word = args[i];
      // An empty word, a lone "-" and a word without a dash are positional and end the options.
      if (word.size() < 2 || word[0] != '-') break;
      std::size_t dashes = 1;
      if (word[1] == '-') {
        dashes = 2;
        if (word.size() == 2) {
          // Steps over "--", so it does not end up among the positional arguments.
          ++i;
          break;
        }
      }
      std::string name = word.substr(dashes);
      // Rejects forms such as "---x" and "--=x". The number of dashes is not looked at further:
      // "-quiet" and "--q" both work, and "-qf" is one option named "qf", not two switches.
      if (name.empty() || name[0] == '-' || name[0] == '=') return "bad flag syntax: " + word;
      ++i;
      std::optional<std::string> value;
      // Splits at the first "=", so "--build-arg=A=1" gives the name "build-arg" and the value
      // "A=1". "--tag=" gives an empty value, which still counts as a value.
      if (std::size_t equals = name.find('=', 1); equals != std::string::npos) {
        value = name.substr(equals + 1);
        name.resize(equals);
      }
      auto found = context_.index_.find(name);
      if (found == context_.index_.end()) return "flag provided but not defined: -" + name;
      const Flag& flag = context_.flags_[found->second];
      Context::Value& slot = context_.values_[found->second];
      // A switch takes a value only through "=". In "--quiet false" the word "false" is positional
      // and ends the options.
      if (flag.kind == FlagKind::kSwitch) {
        if (value) {
          std::optional<bool> on = base::ParseBool(*value);
          if (!on) return "invalid boolean value " + base::Quote(*value) + " for -" + name + ": parse error";
          slot.on = *on;
        } else {
          slot.on = true;
        }
      } else {
        // `i` already points past the option, so this takes the following word and steps over it.
        // With no word left, the option lacks its argument.
        if (!value && i < args.size()) value = args[i++];
        if (!value) return "flag needs an argument: -" + name;
        // A text option drops its earlier value, so `texts` holds at most one; a list keeps
        // growing.
        if (flag.kind == FlagKind::kText) slot.texts.clear();
        slot.texts.push_back(std::move(*value));
      }
      // Kept apart from `on`: after "--quiet=false" `IsSet` is true and `Bool` is false.
      slot.set = true;
      // Records the spelling that was used, which the shared slot cannot tell and
      // `CheckSingleForm` needs.
      given_.insert(name);
    }
    context_.args_.assign(args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
    return std::nullopt;
  }

  // Return the error for an option given under two of its names.
  std::optional<std::string> CheckSingleForm() const {
    // Repeating one name is fine, mixing names is not: "-f -f" passes, while "-f --force" on
    // "force, f" reports "f force". The names come out in declared order, not in the order typed.
    for (const Flag& flag : context_.flags_) {
      std::vector<std::string> names = FlagNames(flag);
      if (names.size() < 2) continue;
      const std::string* first = nullptr;
      for (const std::string& name : names) {
        if (!given_.count(name)) continue;
        if (first) return "Cannot use two forms of the same flag: " + name + " " + *first;
        first = &name;
      }
    }
    return std::nullopt;
  }

 private:
  // Filled in place, so the context has to outlive the parser.
  Context& context_;
  std::set<std::string> given_;
};

bool Command::HasName(std::string_view word) const {
  if (word == name) return true;
  for (const std::string& alias : aliases) {
    if (word == alias) return true;
  }
  return false;
}

// "force, f" is cut at the comma into "force" and " f", and the blank is trimmed. The result has
// at least one element, since an empty string yields one empty name.
std::vector<std::string> FlagNames(const Flag& flag) {
  std::vector<std::string> names;
  std::string_view rest = flag.names;
  while (true) {
    std::size_t comma = rest.find(',');
    names.emplace_back(base::Trim(rest.substr(0, comma), " "));
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  return names;
}

// For the text option "file, f" the part before the tab is "--file value, -f value".
std::string FlagHelpLine(const Flag& flag) {
  std::string line;
  std::vector<std::string> names = FlagNames(flag);
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) line += ", ";
    line += names[i].size() == 1 ? "-" : "--";
    line += names[i];
    if (flag.kind != FlagKind::kSwitch) line += " value";
  }
  line += '\t';
  line += flag.usage;
  return line;
}

std::string DefaultCommandHelp(const Command& command) {
  std::string text = "NAME:\n   " + command.name + " - " + command.description + "\n\nUSAGE:\n   " +
                     command.usage + "\n";
  if (!command.flags.empty()) {
    text += "\nOPTIONS:\n";
    for (const Flag& flag : command.flags) text += "   " + FlagHelpLine(flag) + "\n";
  }
  return text;
}

// The help command is kept out of `commands_`, so code that fills or replaces `commands()` cannot
// remove it. It has no action; `RunCommand` recognises it by its address.
App::App(std::string name, std::string version, std::ostream& out, std::ostream& err)
    : name_(std::move(name)), version_(std::move(version)), out_(out), err_(err) {
  help_command_.name = "help";
  help_command_.aliases = {"h"};
  help_command_.description = "Shows a list of commands or help for one command";
  help_command_.usage = "help [command]";
}

// Searches the given commands first, so one named "help" or "h" takes the place of the built-in.
// The pointer leads into `commands_`, so that vector must not change while a command runs.
const Command* App::FindCommand(std::string_view word) const {
  for (const Command& command : commands_) {
    if (command.HasName(word)) return &command;
  }
  if (help_command_.HasName(word)) return &help_command_;
  return nullptr;
}

int App::Run(const std::vector<std::string>& args) {
  std::vector<std::string> rest;
  // The check is needed because `begin() + 1` is not valid on an empty vector. Without arguments
  // the application help is shown.
  if (!args.empty()) rest.assign(args.begin() + 1, args.end());

  // The global switches are wrapped in a command so that `Parser` and `Context` serve both passes.
  // `global` keeps a pointer to it, so it has to live as long.
  const Command application{name_, {}, "", "", {HelpFlag(), Flag{"version, v", FlagKind::kSwitch, "print the version"}}, {}};
  Context global(*this, application);
  Parser parser(global, application.flags);
  if (std::optional<std::string> error = parser.Parse(rest)) {
    out_ << "Incorrect Usage. " << *error << "\n\n";
    ShowAppHelp();
    return 1;
  }
  if (std::optional<std::string> error = parser.CheckSingleForm()) {
    out_ << *error << "\n";
    ShowAppHelp();
    return 1;
  }
  // Tested before the version, so help wins when both are given.
  if (global.Bool("help")) {
    ShowAppHelp();
    return 0;
  }
  if (global.Bool("version")) {
    out_ << name_ << " version " << version_ << "\n";
    return 0;
  }

  // The first word is the command name. Options after it are still unparsed, because the global
  // pass stopped there.
  const std::vector<std::string>& words = global.Args();
  if (words.empty()) {
    ShowAppHelp();
    return 0;
  }
  const Command* command = FindCommand(words.front());
  if (!command) {
    err_ << "No help topic for '" << words.front() << "'\n";
    return 3;
  }
  return RunCommand(*command, words);
}

int App::RunCommand(const Command& command, const std::vector<std::string>& words) {
  // Options may stand after positional arguments: the words from the first
  // option up to "--" are parsed first and the words before it follow them.
  std::ptrdiff_t first_option = -1;
  std::ptrdiff_t terminator = -1;
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (words[i] == "--") {
      terminator = static_cast<std::ptrdiff_t>(i);
      break;
    }
    // A lone "-" is an ordinary argument and must not mark the start of the options.
    if (words[i] == "-") continue;
    if (StartsWithDash(words[i]) && first_option == -1) first_option = static_cast<std::ptrdiff_t>(i);
  }
  std::vector<std::string> ordered;
  if (first_option > -1) {
    auto begin = words.begin();
    // The scan stops at "--", so a terminator that was found lies after the first option; the
    // comparison fails only when there is none. For "build . --tag x" the result is "--tag x .",
    // which leaves "." as the argument. Words from "--" on stay last, so dashed ones there are not
    // moved forward.
    auto end = terminator > first_option ? begin + terminator : words.end();
    ordered.insert(ordered.end(), begin + first_option, end);
    ordered.insert(ordered.end(), begin + 1, begin + first_option);
    ordered.insert(ordered.end(), end, words.end());
  } else {
    // Also reached when "--" comes before any option: "-- -y" is passed on as it is, and `Parse`
    // leaves "-y" as an argument.
    ordered.assign(words.begin() + 1, words.end());
  }

  // A copy, so the help switch does not get into `command.flags` and from there into the printed
  // options.
  std::vector<Flag> flags = command.flags;
  flags.push_back(HelpFlag());
  Context context(*this, command);
  Parser parser(context, std::move(flags));
  if (std::optional<std::string> error = parser.Parse(ordered)) {
    out_ << "Incorrect Usage: " << *error << "\n\n";
    ShowCommandHelp(command);
    return 1;
  }
  if (std::optional<std::string> error = parser.CheckSingleForm()) {
    out_ << *error << "\n\n";
    ShowCommandHelp(command);
    return 1;
  }
  if (context.Bool("help")) {
    ShowCommandHelp(command);
    return 0;
  }
  // Compares addresses, not names, so a given command called "help" runs its own action. `command`
  // therefore has to stay a reference to the member.
  if (&command == &help_command_) return RunHelpCommand(context.Args());
  // Calling an empty `std::function` would throw. An action has no return value, so it can signal
  // failure only by an exception; otherwise the exit code is 0.
  if (command.action) command.action(context);
  return 0;
}

// Unlike in `RunCommand`, `words` does not include the command name. Only the first word is used,
// and "help help" works because `FindCommand` knows the built-in too.
int App::RunHelpCommand(const std::vector<std::string>& words) {
  if (words.empty()) {
    ShowAppHelp();
    return 0;
  }
  const Command* command = FindCommand(words.front());
  if (!command) {
    err_ << "No help topic for '" << words.front() << "'\n";
    return 3;
  }
  ShowCommandHelp(*command);
  return 0;
}

// The template returns plain text with tabs; alignment happens here, for the built-in layout as
// well as for a custom one.
void App::ShowCommandHelp(const Command& command) const {
  std::string text = help_template_ ? help_template_(command) : DefaultCommandHelp(command);
  out_ << AlignColumns(text);
  out_.flush();
}

void App::ShowAppHelp() const {
  std::string text = "NAME:\n   " + name_ + "\n\nUSAGE:\n   " + name_ +
                     " [global options] command [command options] [arguments...]\n\nVERSION:\n   " +
                     version_ + "\n\nCOMMANDS:\n";
  auto add = [&text](const Command& command) {
    text += "     ";
    text += command.name;
    for (const std::string& alias : command.aliases) {
      text += ", ";
      text += alias;
    }
    text += '\t';
    text += FirstLine(command.description);
    text += '\n';
  };
  for (const Command& command : commands_) add(command);
  add(help_command_);
  // Written out by hand, so a global switch added in `Run` needs a line here too.
  text += "\nGLOBAL OPTIONS:\n   --help, -h\tshow help\n   --version, -v\tprint the version\n";
  out_ << AlignColumns(text);
  out_.flush();
}

// Any of an option's names leads to the same value. The last line uses `found` without another
// check and so relies on `AssertionFailed` not returning.
const Context::Value& Context::Find(std::string_view name) const {
  auto found = index_.find(name);
  // A name the command does not declare is a misspelling in the caller: it
  // would read as an option never given.
  if (found == index_.end()) {
    const std::string condition = "the command declares the option \"" + std::string(name) + "\"";
    base::AssertionFailed(__FILE__, __LINE__, condition.c_str());
  }
  return values_[found->second];
}

bool Context::Bool(std::string_view name) const { return Find(name).on; }

// On a repeatable option this gives the last value. An empty result may also stem from "--tag=";
// `IsSet` tells the two apart.
std::string Context::String(std::string_view name) const {
  const Value& value = Find(name);
  return value.texts.empty() ? std::string() : value.texts.back();
}

std::vector<std::string> Context::StringSlice(std::string_view name) const { return Find(name).texts; }

bool Context::IsSet(std::string_view name) const { return Find(name).set; }

}  // namespace stowbay::plugin::cli
