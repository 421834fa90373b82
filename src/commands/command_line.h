#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace stowbay::commands {

// The parsed command line a command's `Run` receives. Options are looked up
// by any of their names.
class CommandLine {
 public:
  virtual ~CommandLine() = default;

  // The positional arguments left after option parsing.
  virtual const std::vector<std::string>& Args() const = 0;
  // The value of switch `name`; false when absent.
  virtual bool Bool(std::string_view name) const = 0;
  // The value of text option `name`; empty when absent.
  virtual std::string String(std::string_view name) const = 0;
  // The values of repeatable option `name`, in command-line order.
  virtual std::vector<std::string> StringSlice(std::string_view name) const = 0;
  // Whether option `name` was given.
  virtual bool IsSet(std::string_view name) const = 0;
  // The name of the command being run.
  virtual std::string CommandName() const = 0;
  // Print the help of the command being run on standard output.
  virtual void ShowHelp() const = 0;
};

}  // namespace stowbay::commands
