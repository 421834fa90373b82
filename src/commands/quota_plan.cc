/*
 * Runs the account commands for quotas, pricing plan and IAM authorization on top of the registry
 * client. The Run methods share one order: arguments are checked first, then the login, then the
 * service is called, and its errors go to AbortOnErrors before Ok is printed. Quota amounts are
 * plain megabyte counts: ParseQuota turns typed text into a number, displayMB turns a number into
 * text, and kUnlimitedQuota carries "no limit" in the same integer. KnownPlanName gives plan names
 * one spelling for both showing and changing the plan.
 */
#include "commands/quota_plan.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <map>
#include <vector>

#include "base/ascii.h"
#include "commands/command_abort.h"
#include "commands/helpers.h"
#include "commands/human_units.h"
#include "i18n/i18n.h"
#include "kit/plugin/plugin_context.h"
#include "kit/terminal/color.h"
#include "kit/terminal/format.h"
#include "kit/terminal/ui.h"
#include "kit/trace/printer.h"
#include "records/types.h"
#include "service/installation_settings.h"

namespace stowbay::commands {
namespace {

using base::AsciiLower;
using base::AsciiUpper;
using i18n::T;
using kit::terminal::CommandColor;
using kit::terminal::EntityNameColor;
using kit::terminal::FailureColor;
using kit::terminal::SuccessColor;

// The word that stands for no limit in quota-set values and its texts.
constexpr std::string_view kUnlimitedWord = "Unlimited";

// KnownPlanName returns these spellings as they stand, so an entry here fixes both what is matched
// and what is displayed.
constexpr std::string_view kKnownPlans[] = {"Free", "Standard", "Legacy"};

// Whether a quota-set value is the word that stands for no limit, in any case.
bool IsUnlimitedWord(std::string_view value) { return AsciiUpper(value) == "UNLIMITED"; }

// Return the invocation of the plugin command `command` under the host CLI
// of `context`, in the command colour.
std::string SuggestedCommand(const PluginContext& context, std::string_view command) {
  return CommandColor(context.CLIName() + " sb " + std::string(command));
}

}  // namespace

// The command owns the client created here, but holds the UI and the context by reference, so both
// must outlive it. The other factories work the same way.
std::unique_ptr<Quota> NewQuota(UI& ui, PluginContext& context) {
  return std::make_unique<Quota>(ui, context, service::NewBouncerAPIClient(context));
}

std::unique_ptr<QuotaSet> NewQuotaSet(UI& ui, PluginContext& context) {
  return std::make_unique<QuotaSet>(ui, context, service::NewBouncerAPIClient(context));
}

std::unique_ptr<Plan> NewPlan(UI& ui, PluginContext& context) {
  return std::make_unique<Plan>(ui, context, service::NewBouncerAPIClient(context));
}

std::unique_ptr<PlanUpgrade> NewPlanUpgrade(UI& ui, PluginContext& context) {
  return std::make_unique<PlanUpgrade>(ui, context, service::NewBouncerAPIClient(context));
}

std::unique_ptr<EnableIAM> NewEnableIAM(UI& ui, PluginContext& context) {
  return std::make_unique<EnableIAM>(ui, context, service::NewBouncerAPIClient(context));
}

void Quota::Run(const CommandLine& command_line) {
  if (!command_line.Args().empty()) FailWithUsage(command_line, ui_);
  IsLoggedIn(context_, ui_);
  ui_.Say(T("SBC0119I", {{"AccountName", EntityNameColor(service::GetAccountName(context_))}}));
  ui_.Say("");

  auto quotas = API->GetQuotas(context_);
  AbortOnErrors(ui_, quotas.errors);
  // The limits are optional in the answer and are dereferenced right below, so this branch relies
  // on FailWithError not returning.
  if (!quotas.value.Limit) {
    // Without limits there is nothing to compare the usage with.
    kit::trace::Logger().Println("The quota answer holds no limits.");
    FailWithError(T("SBC0028E"), ui_);
  }
  const records::QuotaResponse limit = *quotas.value.Limit;
  // An answer without usage counts as nothing used, so the table is still printed and neither
  // quota is reported as exceeded.
  const records::QuotaResponse usage = quotas.value.Usage.value_or(records::QuotaResponse{});

  // The unlimited value needs its own text: formatted as an amount, it would read as a number of
  // millions of EB.
  auto limit_text = [](uint64_t value) { return value == kUnlimitedQuota ? T("SBC0118I") : displayMB(value); };
  // Unsigned comparison: an unlimited quota is never exceeded.
  const bool traffic_exceeded = usage.Traffic > limit.Traffic;
  const bool storage_exceeded = usage.Store > limit.Store;
  auto usage_text = [](uint64_t value, bool exceeded) {
    return exceeded ? FailureColor(displayMB(value)) : SuccessColor(displayMB(value));
  };

  auto table = ui_.Table({T("SBC0110I"), T("SBC0111I"), T("SBC0112I")});
  table->Add({T("SBC0114I"), limit_text(limit.Traffic), usage_text(usage.Traffic, traffic_exceeded)});
  table->Add({T("SBC0115I"), limit_text(limit.Store), usage_text(usage.Store, storage_exceeded)});
  table->Print();

  // The advice appears only when usage is strictly above a limit; usage of 512 against a limit of
  // 512 still counts as within it.
  if (traffic_exceeded || storage_exceeded) {
    ui_.Say("");
    const std::map<std::string, std::string> commands = {
        {"PlanCommand", SuggestedCommand(context_, "plan")},
        {"PlanUpgradeCommand", SuggestedCommand(context_, "plan-upgrade")},
        {"QuotaSetCommand", SuggestedCommand(context_, "quota-set")},
    };
    if (traffic_exceeded) ui_.Say(T("SBC0116I", commands));
    if (storage_exceeded) {
      // Separates the two messages when both quotas are exceeded; a storage message alone already
      // has the blank line printed above.
      if (traffic_exceeded) ui_.Say("");
      ui_.Say(T("SBC0117I", commands));
    }
  }
  ui_.Say("");
  ui_.Ok();
}

void QuotaSet::Run(const CommandLine& command_line) {
  if (!command_line.Args().empty()) FailWithUsage(command_line, ui_);
  IsLoggedIn(context_, ui_);
  const std::string storage = command_line.String("storage");
  const std::string traffic = command_line.String("traffic");
  // At least one of the two options is required; an option given as an empty string counts as not
  // given.
  if (storage.empty() && traffic.empty()) FailWithUsage(command_line, ui_);

  // Ties an option's text to the request field it fills. Both members are references, so the
  // strings and `quotas` must outlive the array, and writing `target` changes the request itself.
  struct Part {
    std::string_view name;
    const std::string& value;
    uint64_t& target;
  };
  // A quota that is not given is sent as 0, which leaves it unchanged.
  records::QuotaResponse quotas;
  const Part parts[] = {{"storage", storage, quotas.Store}, {"traffic", traffic, quotas.Traffic}};
  std::string details;
  // Both values are parsed before anything is sent, so a valid storage value followed by an
  // invalid traffic value changes neither quota.
  for (const Part& part : parts) {
    if (part.value.empty()) continue;
    auto parsed = ParseQuota(part.value);
    if (!parsed) {
      kit::trace::Logger().Printf("Error parsing %s quota as uint64: %v", part.name, parsed.error().message);
      FailWithError(T("SBC0131E", {{"Value", FailureColor(part.value)},
                                   {"Quota", EntityNameColor(part.name)},
                                   {"Unlimited", EntityNameColor(kUnlimitedWord)}}),
                    ui_);
    }
    part.target = *parsed;
    // Only the word reads "Unlimited"; a number, the all-ones one too, is
    // shown as typed.
    const std::string shown = IsUnlimitedWord(part.value) ? std::string(kUnlimitedWord) : part.value;
    // Collects the summary in the order of `parts`: storage 500 with traffic UNLIMITED gives
    // "storage: 500 , traffic: Unlimited".
    if (!details.empty()) details += " , ";
    details += kit::terminal::Sprintf("%s: %s", part.name, shown);
  }

  ui_.Say(T("SBC0130I", {{"QuotaDetails", EntityNameColor(details)}}));
  ui_.Say("");
  AbortOnErrors(ui_, API->SetQuotas(context_, quotas));
  ui_.Ok();
}

void Plan::Run(const CommandLine& command_line) {
  if (!command_line.Args().empty()) FailWithUsage(command_line, ui_);
  IsLoggedIn(context_, ui_);
  ui_.Say(T("SBC0132I", {{"AccountName", EntityNameColor(service::GetAccountName(context_))}}));
  ui_.Say("");
  auto plan = API->GetPlan(context_);
  AbortOnErrors(ui_, plan.errors);
  // A name that is not a known plan comes through KnownPlanName exactly as the service sent it, so
  // control characters are replaced before it reaches the terminal.
  const std::string plan_name = kit::terminal::ReplaceControlCharacters(KnownPlanName(plan.value));
  ui_.Say(T("SBC0134I", {{"Plan", EntityNameColor(plan_name)}}));
  ui_.Say("");
  ui_.Ok();
}

void PlanUpgrade::Run(const CommandLine& command_line) {
  const std::vector<std::string>& args = command_line.Args();
  if (args.size() > 1) FailWithUsage(command_line, ui_);
  IsLoggedIn(context_, ui_);

  // Without an argument the upgrade goes to Standard, which then takes the confirmation path below
  // like a typed "standard".
  std::string plan = args.empty() ? std::string("Standard") : args.front();
  const std::string lowered = AsciiLower(plan);
  // Only the plans with published terms ask first; any other name is left
  // to the service to judge.
  if (lowered == "free" || lowered == "standard") {
    // Replaces the typed case with the known spelling, so "FREE" is asked about, announced and
    // sent as "Free". Names that skip this branch are sent as typed.
    plan = KnownPlanName(plan);
    const std::string& terms = service::Installation(context_.PluginDirectory()).pricing_plan_terms_url;
    // Declining returns before SetPlan, so the plan stays as it is and no Ok is printed.
    if (!ConfirmOrAbort(ui_, AfterLineBreak(T("SBC0135I", {{"Plan", EntityNameColor(plan)}, {"DocLink", terms}})))) {
      ui_.Warn("%s", AfterLineBreak(T("SBC0035W")));
      return;
    }
  }

  ui_.Say(T("SBC0133I", {{"Plan", EntityNameColor(plan)}}));
  ui_.Say("");
  AbortOnErrors(ui_, API->SetPlan(context_, plan));
  ui_.Ok();
}

void EnableIAM::Run(const CommandLine& command_line) {
  if (!command_line.Args().empty()) FailWithUsage(command_line, ui_);
  IsLoggedIn(context_, ui_);
  // Starts as no, so the service is reached only after an explicit yes.
  bool confirmed = false;
  auto answered = ui_.Prompt(AfterLineBreak(T("SBC0573W"))).Resolve(&confirmed);
  // An unanswerable question changes nothing, like a no.
  if (!answered) {
    kit::trace::Logger().Println("Error reading the confirmation:", answered.error().message);
    confirmed = false;
  }
  if (!confirmed) {
    ui_.Warn("%s", T("SBC0035W"));
    return;
  }
  AbortOnErrors(ui_, API->EnableIAMAuthz(context_));
  ui_.Ok();
}

// `unit_exponent` names the unit that `count` is already in, as a power of 1024: 1536 with
// exponent 0 is "1.5 kB", with exponent 2 "1.5 GB".
std::string FormatBinarySize(uint64_t count, int unit_exponent) { return FormatUnits(count, 1024, unit_exponent); }

std::string displayMB(uint64_t megabytes) { return FormatBinarySize(megabytes, 2); }

// Both sides are lowered before comparing, so "sTaNdArD" gives "Standard". Blanks are not trimmed:
// "standard " matches nothing and is returned unchanged.
std::string KnownPlanName(std::string_view name) {
  const std::string lowered = AsciiLower(name);
  for (std::string_view known : kKnownPlans) {
    if (AsciiLower(known) == lowered) return std::string(known);
  }
  return std::string(name);
}

// Tries the word first, then accepts nothing but decimal digits that fit in 64 bits. Signs,
// blanks, fractions and unit suffixes are syntax errors.
base::Expected<uint64_t> ParseQuota(std::string_view value) {
  if (IsUnlimitedWord(value)) return kUnlimitedQuota;
  uint64_t number = 0;
  const char* end = value.data() + value.size();
  // The emptiness check matters: from_chars stops at once on empty input, so `ptr` equals `end`
  // there and the function would go on to return 0.
  const bool digits_only =
      !value.empty() && std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; });
  auto [ptr, error] = std::from_chars(value.data(), end, number);
  // Syntax is judged before range. On overflow from_chars still consumes all the digits, so a
  // number that is too long passes this test and gets the range error below, while the same digits
  // followed by a letter are reported as invalid syntax.
  if (!digits_only || ptr != end) {
    return base::MakeError(kit::terminal::Sprintf("strconv.ParseUint: parsing %q: invalid syntax", value));
  }
  if (error == std::errc::result_out_of_range) {
    return base::MakeError(kit::terminal::Sprintf("strconv.ParseUint: parsing %q: value out of range", value));
  }
  return number;
}

}  // namespace stowbay::commands
