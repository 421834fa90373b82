/*
 * Adds, removes and lists the account's namespaces. Each command checks its arguments and the
 * login first, then calls the service through `API` and hands the errors to AbortOnErrors before
 * it uses the answer. Removal takes two more steps before its request: the name must be in the
 * account's list, and the user must confirm unless --force is given.
 */
#include "commands/namespace.h"

#include <algorithm>

#include "commands/command_abort.h"
#include "commands/helpers.h"
#include "i18n/i18n.h"
#include "kit/plugin/plugin_context.h"
#include "kit/terminal/color.h"
#include "kit/terminal/ui.h"
#include "kit/trace/printer.h"
#include "service/regions.h"

namespace stowbay::commands {

using i18n::T;
using kit::terminal::EntityNameColor;

std::unique_ptr<NamespaceAdd> NewNamespaceAdd(UI& ui, PluginContext& context) {
  return std::make_unique<NamespaceAdd>(ui, context, service::NewBouncerAPIClient(context));
}

std::unique_ptr<NamespaceRm> NewNamespaceRm(UI& ui, PluginContext& context) {
  return std::make_unique<NamespaceRm>(ui, context, service::NewBouncerAPIClient(context));
}

std::unique_ptr<NamespaceList> NewNamespaceList(UI& ui, PluginContext& context) {
  return std::make_unique<NamespaceList>(ui, context, service::NewBouncerAPIClient(context));
}

void NamespaceAdd::Run(const CommandLine& command_line) {
  const std::vector<std::string>& args = command_line.Args();
  // Must end the command on a wrong count, because front() on an empty list is undefined.
  if (args.size() != 1) FailWithUsage(command_line, ui_);
  IsLoggedIn(context_, ui_);
  const std::string& name = args.front();
  // The name is checked locally, so a malformed one is never sent.
  if (!service::IsValidNamespaceName(name)) FailWithError(T("SBN0007E"), ui_);

  ui_.Say(T("SBC0009I", {{"Namespace", EntityNameColor(name)}}) + "\n");
  service::Answer<service::NamespaceAdded> added = API->AddNamespace(context_, name);
  AbortOnErrors(ui_, added.errors);
  // A namespace that was not newly created is no failure: the user gets a warning, and the command
  // still ends with OK.
  if (added.value.created) {
    ui_.Say(T("SBC0010I", {{"Namespace", EntityNameColor(added.value.name)}}) + "\n");
  } else {
    ui_.Warn("%s", T("SBC0036W"));
    ui_.Say("");
  }
  ui_.Ok();
}

void NamespaceRm::Run(const CommandLine& command_line) {
  const std::vector<std::string>& args = command_line.Args();
  if (args.size() != 1) FailWithUsage(command_line, ui_);
  IsLoggedIn(context_, ui_);
  const std::string& name = args.front();
  if (!service::IsValidNamespaceName(name)) FailWithError(T("SBN0007E"), ui_);

  // Needed only for the message about a namespace that is not in the list.
  const std::string registry = service::GetRegistryDNS(context_);
  service::Answer<std::vector<std::string>> owned = API->ListNamespaces(context_);
  AbortOnErrors(ui_, owned.errors);
  // Checked ahead of the prompt, so nobody is asked to confirm the removal of a namespace that the
  // account does not list.
  if (std::find(owned.value.begin(), owned.value.end(), name) == owned.value.end()) {
    FailWithError(T("SBC0153E", {{"Namespace", EntityNameColor(name)}, {"Registry", EntityNameColor(registry)}}),
                  ui_);
  }

  // The flag skips the question only; the checks above have already run.
  if (GetBool("force", command_line)) {
    kit::trace::Logger().Println("Force flag sepcified, bypassing confirmation prompt.");
  } else if (!ConfirmOrAbort(ui_, AfterLineBreak(T("SBC0034I", {{"Namespace", name}})))) {
    // A refusal ends the command without a request and without the closing OK.
    ui_.Warn("%s", T("SBC0035W"));
    return;
  }

  ui_.Say(T("SBC0026I", {{"Namespace", EntityNameColor(name)}}) + "\n");
  service::ErrorList errors = API->RemoveNamespace(context_, name);
  // The message of success below is reached only if the service reported no errors.
  AbortOnErrors(ui_, errors);
  ui_.Say(T("SBC0027I", {{"Namespace", EntityNameColor(name)}}) + "\n");
  ui_.Ok();
}

void NamespaceList::Run(const CommandLine& command_line) {
  if (!command_line.Args().empty()) FailWithUsage(command_line, ui_);
  IsLoggedIn(context_, ui_);

  ui_.Say(T("SBC0003I") + "\n");
  service::Answer<std::vector<std::string>> namespaces = API->ListNamespaces(context_);
  AbortOnErrors(ui_, namespaces.errors);
  // An account without namespaces gets a message instead of a table with nothing but its heading,
  // and the command still ends with OK.
  if (namespaces.value.empty()) {
    ui_.Say(T("SBC0022W"));
  } else {
    auto table = ui_.Table({T("SBC0011I")});
    for (const std::string& name : namespaces.value) table->Add({name});
    table->Print();
  }
  ui_.Say("");
  ui_.Ok();
}

}  // namespace stowbay::commands
