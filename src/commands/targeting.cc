/*
 * Shows and changes the endpoint and region settings that the plugin context holds. Each Run
 * checks its arguments first, and the two region commands then require a login before they read
 * region data. The api command can store an endpoint in the plugin config and region-set stores a
 * region override. The code relies on FailWithUsage and FailWithError not returning, since the
 * lines after them use the values just checked. APIEndpointFor and makeRegionOption are free
 * functions, so they can be called without a command object.
 */
#include "commands/targeting.h"

#include <algorithm>

#include "base/ascii.h"
#include "commands/helpers.h"
#include "i18n/i18n.h"
#include "kit/plugin/plugin_context.h"
#include "kit/terminal/color.h"
#include "kit/terminal/format.h"
#include "kit/terminal/ui.h"
#include "kit/trace/printer.h"
#include "kit/trace/sanitize.h"
#include "service/installation_settings.h"
#include "service/regions.h"

namespace stowbay::commands {

using i18n::T;
using kit::terminal::EntityNameColor;
using kit::trace::MaskUserInformation;

// The four factories differ only in the command type; each passes on a client from
// NewBouncerAPIClient, which the commands reach through the inherited API member.
std::unique_ptr<Info> NewInfo(UI& ui, PluginContext& context) {
  return std::make_unique<Info>(ui, context, service::NewBouncerAPIClient(context));
}

std::unique_ptr<API> NewAPI(UI& ui, PluginContext& context) {
  return std::make_unique<API>(ui, context, service::NewBouncerAPIClient(context));
}

std::unique_ptr<Region> NewRegion(UI& ui, PluginContext& context) {
  return std::make_unique<Region>(ui, context, service::NewBouncerAPIClient(context));
}

std::unique_ptr<RegionSet> NewRegionSet(UI& ui, PluginContext& context) {
  return std::make_unique<RegionSet>(ui, context, service::NewBouncerAPIClient(context));
}

void Info::Run(const CommandLine& command_line) {
  if (!command_line.Args().empty()) FailWithUsage(command_line, ui_);
  const bool verbose = GetBool("verbose", command_line);

  auto table = ui_.Table({"", ""});
  table->Add({T("SBC0033I"), service::GetRegistryDNS(context_)});
  table->Add({T("SBC0031I"), MaskUserInformation(service::GetBouncerEndpoint(context_))});
  table->Add({T("SBC0032I"), MaskUserInformation(context_.APIEndpoint())});
  table->Add({T("SBC0037I"), kit::terminal::Sprintf("%v (%v)", service::GetAccountName(context_),
                                                     service::GetAccountID(context_))});
  table->Add({T("SBC0030I"),
              kit::terminal::Sprintf("%v (%v)", service::GetOrgName(context_), service::GetOrgID(context_))});
  // The tokens are fetched only on request, and their rows must join the table before Print.
  if (verbose) {
    table->Add({T("SBC0029I"), service::GetUAAToken(context_)});
    table->Add({T("SBC0038I"), service::GetIAMToken(context_)});
  }
  table->Print();
  // Here API is the inherited client member: lookup inside Info finds it before the namespace's
  // class of the same name.
  WriteBouncerMessage(context_, ui_, *API);
  ui_.Say("");
  ui_.Ok();
}

void API::Run(const CommandLine& command_line) {
  const std::vector<std::string>& args = command_line.Args();
  if (args.size() > 1) FailWithUsage(command_line, ui_);
  if (args.empty()) {
    auto table = ui_.Table({"", ""});
    table->Add({T("SBC0052I"), MaskUserInformation(service::GetBouncerEndpoint(context_))});
    table->Print();
    WriteBouncerMessage(context_, ui_, *RegistryCommand::API);
    ui_.Say("");
    ui_.Ok();
    return;
  }
  // Showing the endpoint works on any installation, but storing one needs staging; the check comes
  // before SetConfig, so a refused call leaves the config as it was.
  if (!service::IsStage(context_)) FailWithError(T("SBC0054E"), ui_);
  const std::string endpoint = APIEndpointFor(args.front(), context_.PluginDirectory());
  ui_.Say(T("SBC0053I", {{"Endpoint", EntityNameColor(MaskUserInformation(endpoint))}}));
  // Stores the endpoint as resolved; the masking above applies to the message alone.
  service::SetConfig(service::kRegistryEndpointKey, endpoint, context_.PluginConfig());
  ui_.Say("");
  ui_.Ok();
}

void Region::Run(const CommandLine& command_line) {
  if (!command_line.Args().empty()) FailWithUsage(command_line, ui_);
  IsLoggedIn(context_, ui_);
  const std::string registry = service::GetRegistryDNS(context_);
  // On staging the default region name is shown and the current region is not looked up.
  const std::string region = service::IsStage(context_)
                                 ? std::string(service::kDefaultRegion)
                                 : service::DisplayRegionName(service::GetCurrentRegion(context_));
  ui_.Say(T("SBC0504I", {{"Region", EntityNameColor(region)}, {"Registry", EntityNameColor(registry)}}));
  ui_.Say("");
  ui_.Ok();
}

void RegionSet::Run(const CommandLine& command_line) {
  const std::vector<std::string>& args = command_line.Args();
  if (args.size() > 1) FailWithUsage(command_line, ui_);
  IsLoggedIn(context_, ui_);
  // Staging ends here with a message and OK, even when a region was given: no refresh, no lookup
  // and no override.
  if (service::IsStage(context_)) {
    ui_.Say(T("SBC0505I"));
    ui_.Say("");
    ui_.Ok();
    return;
  }
  // Must precede the list and lookup calls below, for a typed name as well as for the prompt.
  service::RefreshRegions(context_);

  std::string wanted;
  if (!args.empty()) {
    // Lets "UK-South" match "uk-south"; a name taken from the prompt is not lowered.
    wanted = base::AsciiLower(args.front());
  } else {
    auto list = service::GetRegionList(context_);
    if (!list) FailWithError(T("SBC0508E"), ui_);
    // The current and the international region are added on their own, each unless hidden, and the
    // loop below skips both, so neither is offered twice.
    const records::RegistryVEXRegionDesc current = service::GetCurrentRegionObject(context_).region;
    std::vector<std::string> options;
    if (!current.Hidden) options.push_back(makeRegionOption(current));
    if (current.Name != service::kInternational) {
      // A failed lookup only leaves this option out; the prompt still appears with the others.
      service::RegionLookup international = service::LookupRegion(context_, service::kInternational);
      if (!international.error && !international.region.Hidden) {
        options.push_back(makeRegionOption(international.region));
      }
    }
    for (const records::RegistryVEXRegionDesc& region : *list) {
      if (region.Name == current.Name || region.Name == service::kInternational || region.Hidden) continue;
      options.push_back(makeRegionOption(region));
    }
    // Sorts by the finished text, which starts with the display name, so the international region
    // is placed under "global".
    std::sort(options.begin(), options.end());
    std::string chosen;
    auto resolved = ui_.ChoicesPrompt(T("SBC0507I"), options).Resolve(&chosen);
    if (!resolved) {
      kit::trace::Logger().Println("Error getting choice for region:", resolved.error().message);
      FailWithError(T("SBC0028E"), ui_);
    }
    // Recovers the display name from the option text: "uk-south ('registry.example')" is cut at
    // the first space to "uk-south". Display names must therefore hold no space, and LookupRegion
    // must accept them, "global" included.
    wanted = chosen.substr(0, chosen.find(' '));
  }

  // Typed and chosen names both pass this check before the override is written, so an unknown name
  // leaves the earlier setting in place.
  service::RegionLookup found = service::LookupRegion(context_, wanted);
  if (found.error) FailWithError(T("SBC0506E", {{"Region", EntityNameColor(wanted)}}), ui_);
  ui_.Say(T("SBC0509I", {{"Region", EntityNameColor(service::DisplayRegionName(found.region.Name))},
                         {"Registry", EntityNameColor(service::GetRightURLFromRegion(found.region))}}));
  // Keeps the name of the record found, not the typed or displayed text.
  service::SetRegionOverride(context_, found.region.Name);
  ui_.Say("");
  ui_.Ok();
}

// The display name must come first and be followed by a space, because RegionSet::Run cuts the
// chosen text there.
std::string makeRegionOption(const records::RegistryVEXRegionDesc& region) {
  return kit::terminal::Sprintf("%s ('%s')", service::DisplayRegionName(region.Name),
                                EntityNameColor(service::GetRightURLFromRegion(region)));
}

// Takes the first target, in list order, that has the argument as a whole name or whose
// distinctive part occurs in it. A full URL that matches is rebuilt from the target's host, so a
// trailing slash after "/api" is dropped. An argument without a match is returned unchanged.
std::string APIEndpointFor(std::string_view argument, const std::string& plugin_directory) {
  for (const service::APITarget& target : service::Installation(plugin_directory).api_targets) {
    const bool named = std::find(target.names.begin(), target.names.end(), argument) != target.names.end();
    // The empty check is needed because find returns 0 for an empty string, which would make such
    // a target match every argument.
    const bool contains =
        !target.distinctive_part.empty() && argument.find(target.distinctive_part) != std::string_view::npos;
    if (named || contains) return "https://" + target.host + "/api";
  }
  return std::string(argument);
}

}  // namespace stowbay::commands
