#pragma once

// The account settings commands: quota, quota-set, plan, plan-upgrade and
// iam-policies-enable.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/expected.h"
#include "commands/command_line.h"
#include "commands/service_command.h"
#include "service/bouncer_api_client.h"

namespace stowbay::kit::plugin {
class PluginContext;
}
namespace stowbay::kit::terminal {
class UI;
}

namespace stowbay::commands {

// Shows the storage and pull-traffic quotas with the usage of the account.
class Quota : public RegistryCommand {
 public:
  using RegistryCommand::RegistryCommand;
  void Run(const CommandLine& command_line);
};

// Changes the storage and/or pull-traffic quota.
class QuotaSet : public RegistryCommand {
 public:
  using RegistryCommand::RegistryCommand;
  void Run(const CommandLine& command_line);
};

// Shows the account's pricing plan.
class Plan : public RegistryCommand {
 public:
  using RegistryCommand::RegistryCommand;
  void Run(const CommandLine& command_line);
};

// Changes the pricing plan, after a confirmation for the known plans.
class PlanUpgrade : public RegistryCommand {
 public:
  using RegistryCommand::RegistryCommand;
  void Run(const CommandLine& command_line);
};

// Switches the account to IAM authorization policies, after a confirmation.
class EnableIAM : public RegistryCommand {
 public:
  using RegistryCommand::RegistryCommand;
  void Run(const CommandLine& command_line);
};

std::unique_ptr<Quota> NewQuota(kit::terminal::UI& ui, kit::plugin::PluginContext& context);
std::unique_ptr<QuotaSet> NewQuotaSet(kit::terminal::UI& ui, kit::plugin::PluginContext& context);
std::unique_ptr<Plan> NewPlan(kit::terminal::UI& ui, kit::plugin::PluginContext& context);
std::unique_ptr<PlanUpgrade> NewPlanUpgrade(kit::terminal::UI& ui, kit::plugin::PluginContext& context);
std::unique_ptr<EnableIAM> NewEnableIAM(kit::terminal::UI& ui, kit::plugin::PluginContext& context);

// The quota value that means no limit.
inline constexpr uint64_t kUnlimitedQuota = UINT64_MAX;

// Return `count` units of 1024 to the `unit_exponent` bytes (0: bytes, 2:
// megabytes) with binary prefixes: "5 B", "1.5 kB", "512 MB", "5.0 GB".
std::string FormatBinarySize(uint64_t count, int unit_exponent);

// Return the quota amount `megabytes` for display ("0 B", "512 MB", "5.0 GB").
std::string displayMB(uint64_t megabytes);

// Return the known spelling of the plan `name` ("Free", "Standard",
// "Legacy") when it is one of them without regard to case, else `name`.
std::string KnownPlanName(std::string_view name);

// Read a quota value as typed: the word unlimited in any case, or an
// unsigned decimal 64-bit number. The error is the number parser's.
base::Expected<uint64_t> ParseQuota(std::string_view value);

}  // namespace stowbay::commands
