#pragma once

// The exemption commands: exemption-list, exemption-add, exemption-rm and
// exemption-types. An exemption accepts one security issue for the whole
// account ("*"), a namespace, a repository or one tagged image.

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "commands/command_line.h"
#include "records/scan.h"
#include "commands/service_command.h"
#include "service/bouncer_api_client.h"

namespace stowbay::kit::plugin {
class PluginContext;
}
namespace stowbay::kit::terminal {
class UI;
}

namespace stowbay::commands {

// Shared shape of the exemption commands: the UI, the context and the scan
// service operations of one run.
class ExemptionCommand : public ScanCommand {
 public:
  using ScanCommand::ScanCommand;

 protected:
  // Return the issue types with their texts cleaned for showing, or print
  // the service's errors and abort.
  std::vector<records::TypeInfo> fetchTypes();
};

// Lists the account's exemptions, or those that apply to one scope.
class ExemptionList : public ExemptionCommand {
 public:
  using ExemptionCommand::ExemptionCommand;
  void Run(const CommandLine& command_line);
};

// Creates an exemption.
class ExemptionAdd : public ExemptionCommand {
 public:
  using ExemptionCommand::ExemptionCommand;
  void Run(const CommandLine& command_line);
};

// Deletes an exemption.
class ExemptionRemove : public ExemptionCommand {
 public:
  using ExemptionCommand::ExemptionCommand;
  void Run(const CommandLine& command_line);
};

// Lists the issue types that can be exempted.
class ExemptionTypes : public ExemptionCommand {
 public:
  using ExemptionCommand::ExemptionCommand;
  void Run(const CommandLine& command_line);
};

std::unique_ptr<ExemptionList> NewExemptionList(kit::terminal::UI& ui, kit::plugin::PluginContext& context);
std::unique_ptr<ExemptionAdd> NewExemptionAdd(kit::terminal::UI& ui, kit::plugin::PluginContext& context);
std::unique_ptr<ExemptionRemove> NewExemptionRemove(kit::terminal::UI& ui, kit::plugin::PluginContext& context);
std::unique_ptr<ExemptionTypes> NewExemptionTypes(kit::terminal::UI& ui, kit::plugin::PluginContext& context);

// Return the display name of `issue_type` in `types`; the type itself when
// the list does not hold it.
std::string getIssueTypeDisplayName(const std::vector<records::TypeInfo>& types, const std::string& issue_type);

// Return the scope-type label and the scope text of an exemption: the most
// specific part present decides the label; "*" is the entire registry.
std::pair<std::string, std::string> exemptionScopeLevelResource(std::string_view issue_type,
                                                                std::string_view issue_id,
                                                                std::string_view account_id,
                                                                std::string_view scope_type,
                                                                const std::string& namespace_name,
                                                                const std::string& repository,
                                                                const std::string& tag);

// Return the scope text of an exemption: "*" for the account, else
// namespace/repository (or whichever is present) and ":tag" when there is one.
std::string ScopeText(const std::string& namespace_name, const std::string& repository, const std::string& tag);

}  // namespace stowbay::commands
