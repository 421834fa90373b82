#pragma once

// The registry token commands: token-list, token-add, token-get and token-rm.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/expected.h"
#include "commands/command_line.h"
#include "records/token.h"
#include "commands/service_command.h"
#include "service/bouncer_api_client.h"

namespace stowbay::kit::plugin {
class PluginContext;
}
namespace stowbay::kit::terminal {
class UI;
}

namespace stowbay::commands {

// Lists the account's registry tokens as a table or through a --format
// template.
class Tokens : public RegistryCommand {
 public:
  using RegistryCommand::RegistryCommand;
  void Run(const CommandLine& command_line);

  // Write each of `tokens` through the template `format`, one line each; fail
  // the run on a parse or execution error.
  void writeFormattedOutput(const std::vector<records::TokenDoc>& tokens, const std::string& format);
};

// Creates a registry token and shows it with its identifier.
class TokenAdd : public RegistryCommand {
 public:
  using RegistryCommand::RegistryCommand;
  void Run(const CommandLine& command_line);
};

// Shows the full text of one registry token.
class TokenGet : public RegistryCommand {
 public:
  using RegistryCommand::RegistryCommand;
  void Run(const CommandLine& command_line);
};

// Revokes registry tokens after a confirmation.
class TokenRm : public RegistryCommand {
 public:
  using RegistryCommand::RegistryCommand;
  void Run(const CommandLine& command_line);
};

std::unique_ptr<Tokens> NewTokens(kit::terminal::UI& ui, kit::plugin::PluginContext& context);
std::unique_ptr<TokenAdd> NewTokenAdd(kit::terminal::UI& ui, kit::plugin::PluginContext& context);
std::unique_ptr<TokenGet> NewTokenGet(kit::terminal::UI& ui, kit::plugin::PluginContext& context);
std::unique_ptr<TokenRm> NewTokenRm(kit::terminal::UI& ui, kit::plugin::PluginContext& context);

// The longest token description accepted, in bytes.
inline constexpr size_t kMaxTokenDescriptionBytes = 200;

// Return the token identifier (the "jti" claim, empty when absent) of the
// JSON Web Token `token`. The signature is not checked.
base::Expected<std::string> deriveTokID(std::string_view token);

// Return the EXPIRY column text of a token expiring at the Unix time `expiry`
// (0 or less: none) as seen at `now`.
std::string expiryText(int64_t expiry, std::chrono::system_clock::time_point now);

}  // namespace stowbay::commands
