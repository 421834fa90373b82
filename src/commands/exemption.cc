/*
 * Lists, adds and removes exemptions from security issues, and lists the issue types they can
 * name. Each command checks the login, reads its options, calls the service through API and prints
 * a message or a table, ending early through AbortOnErrors when the service reports errors. A
 * scope is either "*" for the whole account, which add and remove send through separate account
 * calls, or a reference that ParseScope must accept first. Service records pass through the
 * Printable helpers before they are shown.
 */
#include "commands/exemption.h"

#include <map>

#include "commands/command_abort.h"
#include "commands/helpers.h"
#include "i18n/i18n.h"
#include "kit/plugin/plugin_context.h"
#include "kit/terminal/color.h"
#include "kit/terminal/ui.h"
#include "records/repository_reference.h"
#include "service/installation_settings.h"

namespace stowbay::commands {
namespace {

using i18n::T;
using kit::terminal::EntityNameColor;

// The scope that stands for the whole account.
constexpr std::string_view kAccountScope = "*";

// Return `scope` as a reference, or fail with the scope message when it is
// no namespace, repository or tagged image.
records::RepositoryReference ParseScope(const std::string& scope, const PluginContext& context, UI& ui) {
  // The installation's public repositories setting takes part in the parsing, so whether a scope
  // is accepted can depend on the installation.
  records::RepositoryReference reference = records::NewRepositoryReference(
      scope, service::Installation(context.PluginDirectory()).public_repositories);
  if (!reference.IsValid()) FailWithError(T("SBC0288E"), ui);
  return reference;
}

// The scope-type label of a reference: its most specific part.
std::string ScopeLevelLabel(const records::RepositoryReference& reference) {
  // Tested from the narrowest part outwards, because a tagged image also has a repository. The
  // last return takes a namespace for granted, which holds only for a reference that ParseScope
  // has accepted.
  if (!reference.Tag.empty()) return T("SBC0292I");
  if (!reference.Repository.empty()) return T("SBC0291I");
  return T("SBC0290I");
}

std::string JoinPath(const std::string& namespace_name, const std::string& repository) {
  // An empty part brings no slash with it: "ns" and "" give "ns", and two empty parts give an
  // empty text.
  if (namespace_name.empty()) return repository;
  if (repository.empty()) return namespace_name;
  return namespace_name + "/" + repository;
}

std::unique_ptr<kit::terminal::Table> ExemptionTable(UI& ui) {
  // Rows have to be added in this column order: issue ID, issue type, scope type, scope.
  return ui.Table({T("SBC0272I"), T("SBC0273I"), T("SBC0286I"), T("SBC0287I")});
}

}  // namespace

std::unique_ptr<ExemptionList> NewExemptionList(UI& ui, PluginContext& context) {
  return std::make_unique<ExemptionList>(ui, context, service::NewVAAPIClient(context));
}

std::unique_ptr<ExemptionAdd> NewExemptionAdd(UI& ui, PluginContext& context) {
  return std::make_unique<ExemptionAdd>(ui, context, service::NewVAAPIClient(context));
}

std::unique_ptr<ExemptionRemove> NewExemptionRemove(UI& ui, PluginContext& context) {
  return std::make_unique<ExemptionRemove>(ui, context, service::NewVAAPIClient(context));
}

std::unique_ptr<ExemptionTypes> NewExemptionTypes(UI& ui, PluginContext& context) {
  return std::make_unique<ExemptionTypes>(ui, context, service::NewVAAPIClient(context));
}

std::vector<records::TypeInfo> ExemptionCommand::fetchTypes() {
  service::Answer<std::vector<records::TypeInfo>> types = API->GetExemptionTypes(context_);
  AbortOnErrors(ui_, types.errors);
  // Identifiers here and the issue types of exemptions both go through the Printable helpers, so
  // getIssueTypeDisplayName compares texts treated alike.
  return PrintableRecords(std::move(types.value));
}

void ExemptionList::Run(const CommandLine& command_line) {
  IsLoggedIn(context_, ui_);
  const std::string scope = command_line.String("scope");
  const std::vector<records::TypeInfo> types = fetchTypes();
  ui_.Say("%s\n", T("SBC0280I"));

  if (scope.empty()) {
    service::Answer<std::vector<records::Exemption>> exemptions = API->GetExemptionList(context_);
    AbortOnErrors(ui_, exemptions.errors);
    if (exemptions.value.empty()) {
      ui_.Say("%s\n", T("SBC0299I"));
    } else {
      auto table = ExemptionTable(ui_);
      for (const records::Exemption& service_exemption : exemptions.value) {
        const records::Exemption e = PrintableRecord(service_exemption);
        // This list mixes all scope levels, so the label is worked out for each record from its
        // own scope fields.
        auto [label, scope_text] = exemptionScopeLevelResource(e.IssueType, e.IssueID, e.AccountID, e.Scope.ScopeType,
                                                               e.Scope.Namespace, e.Scope.Repository, e.Scope.Tag);
        table->Add({e.IssueID, getIssueTypeDisplayName(types, e.IssueType), label, scope_text});
      }
      table->Print();
      ui_.Say("");
    }
    ui_.Ok();
    return;
  }

  // "*" is no reference, so it is refused here like any other bad scope.
  const records::RepositoryReference reference = ParseScope(scope, context_, ui_);
  // Gets the exemptions set at exactly one level; the empty text asks for the account level.
  auto fetch = [this](const std::string& level_scope) {
    service::Answer<std::vector<records::Exemption>> listed = API->GetExemptionListWithScope(context_, level_scope);
    AbortOnErrors(ui_, listed.errors);
    return PrintableRecords(std::move(listed.value));
  };
  const std::string repository_scope = JoinPath(reference.Namespace, reference.Repository);
  std::vector<records::Exemption> image_list, repository_list, namespace_list;
  // An image is also covered by exemptions set further out, so each level present is asked for
  // separately. For namespace "ns", repository "app" and tag "v1" the calls use "ns/app:v1",
  // "ns/app", "ns" and "". For a scope of just "ns" only the last two are made.
  if (!reference.Tag.empty()) image_list = fetch(repository_scope + ":" + reference.Tag);
  if (!reference.Repository.empty()) repository_list = fetch(repository_scope);
  if (!reference.Namespace.empty()) namespace_list = fetch(reference.Namespace);
  const std::vector<records::Exemption> account_list = fetch("");

  if (account_list.empty() && namespace_list.empty() && repository_list.empty() && image_list.empty()) {
    ui_.Say("%v\n", T("SBC0301I", {{"Scope", EntityNameColor(scope)}}));
    ui_.Ok();
    return;
  }
  auto table = ExemptionTable(ui_);
  // The label comes from the list a record was fetched in, not from its fields. Account rows pass
  // an empty scope text, which is shown as "*".
  auto add = [&](const records::Exemption& e, const std::string& label, const std::string& scope_text) {
    table->Add({e.IssueID, getIssueTypeDisplayName(types, e.IssueType), label,
                scope_text.empty() ? std::string(kAccountScope) : scope_text});
  };
  // Rows run from the widest level to the narrowest, the reverse of the order they were fetched
  // in.
  for (const records::Exemption& e : account_list) add(e, T("SBC0289I"), "");
  for (const records::Exemption& e : namespace_list) add(e, T("SBC0290I"), e.Scope.Namespace);
  for (const records::Exemption& e : repository_list) {
    add(e, T("SBC0291I"), JoinPath(e.Scope.Namespace, e.Scope.Repository));
  }
  for (const records::Exemption& e : image_list) {
    add(e, T("SBC0292I"), ScopeText(e.Scope.Namespace, e.Scope.Repository, e.Scope.Tag));
  }
  table->Print();
  ui_.Say("");
  ui_.Ok();
}

void ExemptionAdd::Run(const CommandLine& command_line) {
  IsLoggedIn(context_, ui_);
  const std::string scope = command_line.String("scope");
  const std::string issue_type = command_line.String("issue-type");
  const std::string issue_id = command_line.String("issue-id");
  if (scope.empty() || issue_type.empty() || issue_id.empty()) FailWithUsage(command_line, ui_);

  const bool account = scope == kAccountScope;
  // "*" must skip ParseScope, which would refuse it. For other scopes this call both validates and
  // picks the label, so a bad scope fails before the service is asked to store anything.
  const std::string label = account ? T("SBC0289I") : ScopeLevelLabel(ParseScope(scope, context_, ui_));
  const std::map<std::string, std::string> params = {{"IssueID", EntityNameColor(issue_id)},
                                                     {"Scope", EntityNameColor(scope)}};
  ui_.Say("%v\n", T("SBC0268I", params));
  // Fetched before anything is created: a service that cannot name its
  // types is not asked to store an exemption.
  const std::vector<records::TypeInfo> types = fetchTypes();
  // The service gets the scope as the user typed it; the parsed reference served only for the
  // check and the label.
  service::Answer<records::Exemption> added = account ? API->AddAccountExemption(context_, issue_type, issue_id)
                                                      : API->AddExemption(context_, scope, issue_type, issue_id);
  AbortOnErrors(ui_, added.errors);
  ui_.Say("%v\n", T("SBC0269I", params));

  const records::Exemption e = PrintableRecord(added.value);
  auto table = ExemptionTable(ui_);
  // The row shows the record the service answered with, while the label still comes from the scope
  // given on the command line.
  table->Add({e.IssueID, getIssueTypeDisplayName(types, e.IssueType), label,
              ScopeText(e.Scope.Namespace, e.Scope.Repository, e.Scope.Tag)});
  table->Print();
  ui_.Say("");
  ui_.Ok();
}

void ExemptionRemove::Run(const CommandLine& command_line) {
  IsLoggedIn(context_, ui_);
  const std::string scope = command_line.String("scope");
  const std::string issue_type = command_line.String("issue-type");
  const std::string issue_id = command_line.String("issue-id");
  if (scope.empty() || issue_type.empty() || issue_id.empty()) FailWithUsage(command_line, ui_);

  const std::map<std::string, std::string> params = {{"IssueID", EntityNameColor(issue_id)},
                                                     {"Scope", EntityNameColor(scope)}};
  ui_.Say("%v\n", T("SBC0270I", params));
  if (scope == kAccountScope) {
    AbortOnErrors(ui_, API->RemoveAccountExemption(context_, issue_type, issue_id));
  } else {
    // Called only for its check, so the result is dropped. It has to come before the removal, so
    // that a malformed scope ends the command without a request to remove anything.
    ParseScope(scope, context_, ui_);
    AbortOnErrors(ui_, API->RemoveExemption(context_, scope, issue_type, issue_id));
  }
  ui_.Say("%v\n", T("SBC0271I", params));
  ui_.Ok();
}

void ExemptionTypes::Run(const CommandLine& command_line) {
  if (!command_line.Args().empty()) FailWithUsage(command_line, ui_);
  IsLoggedIn(context_, ui_);
  ui_.Say("%s\n", T("SBC0281I"));
  const std::vector<records::TypeInfo> types = fetchTypes();
  auto table = ui_.Table({T("SBC0273I"), T("SBC0213I")});
  // The identifier comes first, as it is what getIssueTypeDisplayName looks up in the other
  // commands.
  for (const records::TypeInfo& type : types) table->Add({type.Identifier, type.DisplayName});
  table->Print();
  ui_.Say("");
  ui_.Ok();
}

std::string getIssueTypeDisplayName(const std::vector<records::TypeInfo>& types, const std::string& issue_type) {
  for (const records::TypeInfo& type : types) {
    if (type.Identifier == issue_type) return type.DisplayName;
  }
  // A type the service did not list is shown by its raw identifier, so the row still appears; an
  // empty type list works the same way.
  return issue_type;
}

std::pair<std::string, std::string> exemptionScopeLevelResource(std::string_view, std::string_view, std::string_view,
                                                                std::string_view, const std::string& namespace_name,
                                                                const std::string& repository,
                                                                const std::string& tag) {
  // Starts from the account label and keeps it when all three parts are empty. Otherwise the
  // narrowest part decides: "ns" and "app" without a tag give the repository label and "ns/app".
  // The four unnamed parameters have no effect on the result.
  std::string label = T("SBC0289I");
  if (!tag.empty()) {
    label = T("SBC0292I");
  } else if (!repository.empty()) {
    label = T("SBC0291I");
  } else if (!namespace_name.empty()) {
    label = T("SBC0290I");
  }
  return {label, ScopeText(namespace_name, repository, tag)};
}

std::string ScopeText(const std::string& namespace_name, const std::string& repository, const std::string& tag) {
  // Without this case an account-wide exemption would show an empty scope. With parts present,
  // "ns", "app" and "v1" give "ns/app:v1", and "ns" alone stays "ns".
  if (namespace_name.empty() && repository.empty() && tag.empty()) return std::string(kAccountScope);
  std::string text = JoinPath(namespace_name, repository);
  if (!tag.empty()) text += ":" + tag;
  return text;
}

}  // namespace stowbay::commands
