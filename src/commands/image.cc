/*
 * Runs three commands on single images: showing their configuration, deleting them and giving one
 * a further name. Each checks its argument count and the login before it calls the registry
 * client, and relies on the failure helpers not to return. Inspecting and removing take their
 * images one by one: a refused or failed image is reported and counted, the next ones are still
 * tried, and the abort comes after the loop. Tagging stops at the first error.
 */
#include "commands/image.h"

#include <re2/re2.h>

#include "commands/command_abort.h"
#include "commands/helpers.h"
#include "gotemplate/template.h"
#include "i18n/i18n.h"
#include "kit/plugin/plugin_context.h"
#include "kit/terminal/color.h"
#include "kit/terminal/ui.h"
#include "records/json.h"
#include "records/template_values.h"

namespace stowbay::commands {
namespace {

using i18n::T;
using kit::terminal::EntityNameColor;
using kit::terminal::FailureColor;

// Check a tagging source or target: a valid reference that has a tag (a
// registry port's ":" counts, as long as the name does not end with it).
void validateImageNameForTagging(const std::string& name, UI& ui) {
  if (!ValidateImageName(name)) {
    WriteBouncerErrors(ui, {T("SBC0158E", {{"ImageName", EntityNameColor(name)}})});
    throw CommandAbort();
  }
  // The last character is left out of the search, so "app:" counts as untagged while "app:1"
  // passes.
  if (std::string_view(name).substr(0, name.size() - 1).find(':') == std::string_view::npos) {
    WriteBouncerErrors(ui, {T("SBC0159E", {{"ImageName", EntityNameColor(name)}})});
    throw CommandAbort();
  }
}

}  // namespace

std::unique_ptr<ImageInspect> NewImageInspect(UI& ui, PluginContext& context) {
  return std::make_unique<ImageInspect>(ui, context, service::NewBouncerAPIClient(context));
}

std::unique_ptr<ImageRemove> NewImageRemove(UI& ui, PluginContext& context) {
  return std::make_unique<ImageRemove>(ui, context, service::NewBouncerAPIClient(context));
}

std::unique_ptr<ImageTag> NewImageTag(UI& ui, PluginContext& context) {
  return std::make_unique<ImageTag>(ui, context, service::NewBouncerAPIClient(context));
}

void ImageInspect::Run(const CommandLine& command_line) {
  const std::vector<std::string>& args = command_line.Args();
  if (args.empty()) FailWithUsage(command_line, ui_);
  IsLoggedIn(context_, ui_);
  const std::string format = FormatTemplate(command_line.String("format"));

  int failures = 0;
  // A copy, because a default tag may be appended: "team/app" is announced and requested as
  // "team/app:latest".
  for (std::string image : args) {
    if (auto valid = ValidateImageName(image); !valid) {
      WriteBouncerErrors(ui_, {valid.error().message});
      ++failures;
      continue;
    }
    if (image.find(':') == std::string::npos) image += ":latest";
    // With a template, neither this line nor the closing OK is written, which leaves the
    // template's text as the output.
    if (format.empty()) ui_.Say(T("SBC0058I", {{"Image", EntityNameColor(image)}}) + "\n");

    service::Answer<records::ImageInspection> inspected = API->InspectImage(context_, image);
    if (!inspected.ok()) {
      WriteBouncerErrors(ui_, inspected.errors);
      ++failures;
      continue;
    }
    if (!format.empty()) {
      // A template that does not parse would fail for the other images too, so it ends the command
      // here instead of being counted as one failure.
      auto parsed = gotemplate::Template::Parse("ImageInspectTemplate", format);
      if (!parsed) {
        FailWithError(
            T("SBC0082E", {{"FormatStr", EntityNameColor(format)}, {"Error", FailureColor(parsed.error().message)}}),
            ui_);
      }
      std::string text;
      if (auto executed = parsed->Execute(records::ToTemplateValue(inspected.value), text); !executed) {
        FailWithError(
            T("SBC0083E", {{"FormatStr", EntityNameColor(format)}, {"Error", FailureColor(executed.error().message)}}),
            ui_);
      }
      ui_.SayData(text);
    } else {
      ui_.SayData(records::MarshalIndent(inspected.value, "", "\t"));
    }
  }
  // Thrown after the loop, so what was shown for the good images stays and only the closing OK is
  // missing.
  if (failures > 0) throw CommandAbort();
  if (format.empty()) {
    ui_.Say("");
    ui_.Ok();
  }
}

void ImageRemove::Run(const CommandLine& command_line) {
  const std::vector<std::string>& args = command_line.Args();
  if (args.empty()) FailWithUsage(command_line, ui_);
  IsLoggedIn(context_, ui_);

  // Matches names made of 6 to 64 hex digits, such as "cafe12" but not "cafe"; static, so it is
  // compiled once.
  static const RE2 kDigestLike("^[0-9a-fA-F]{6,64}$");
  int failures = 0;
  for (const std::string& image : args) {
    if (auto valid = ValidateImageName(image); !valid) {
      WriteBouncerErrors(ui_, {valid.error().message});
      ++failures;
      continue;
    }
    ui_.Say(T("SBC0084I", {{"Image", EntityNameColor(image)}}) + "\n");
    service::Answer<std::string> removed = API->RemoveImage(context_, image);
    if (!removed.ok()) {
      // Such a name can also be a real repository, so the removal is tried first and the extra
      // message is added only to its errors.
      if (RE2::FullMatch(image, kDigestLike)) {
        removed.errors.push_back(T("SBC0154E", {{"Image", EntityNameColor(image)}}));
      }
      WriteBouncerErrors(ui_, removed.errors);
      ++failures;
      continue;
    }
    ui_.Say(T("SBC0085I", {{"Image", EntityNameColor(kit::terminal::ReplaceControlCharacters(removed.value))}}) + "\n");
    ui_.Ok();
  }
  if (failures > 0) throw CommandAbort();
}

void ImageTag::Run(const CommandLine& command_line) {
  const std::vector<std::string>& args = command_line.Args();
  if (args.size() != 2) FailWithUsage(command_line, ui_);
  IsLoggedIn(context_, ui_);
  const std::string& from = args[0];
  const std::string& to = args[1];
  // Both names are checked before the request, the source first, so a bad target changes nothing
  // in the registry.
  validateImageNameForTagging(from, ui_);
  validateImageNameForTagging(to, ui_);

  ui_.Say(T("SBC0157I", {{"ToImage", EntityNameColor(to)}, {"FromImage", EntityNameColor(from)}}) + "\n");
  service::ErrorList errors = API->ImageTag(context_, from, to);
  AbortOnErrors(ui_, errors);
  ui_.Ok();
}

}  // namespace stowbay::commands
