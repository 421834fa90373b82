/*
 * Gives the commands shared ways to report failures, show notices, ask questions and check the
 * login and image names. Fatal paths print FAILED and their text first and then throw a
 * CommandAbort with empty text, so the message is not carried twice. A failed prompt is different:
 * nothing is printed here and the abort carries the error.
 */
#include "commands/helpers.h"

#include <re2/re2.h>

#include "commands/command_abort.h"
#include "commands/go_duration.h"
#include "i18n/i18n.h"
#include "kit/plugin/plugin_context.h"
#include "kit/terminal/color.h"
#include "kit/terminal/ui.h"
#include "platform/environment.h"
#include "platform/process.h"

namespace stowbay::commands {
namespace {

using i18n::T;

// The image reference grammar of the container tools.
const RE2& ImageReference() {
  // The pattern is put together and compiled on the first call and reused afterwards.
  static const RE2 pattern = [] {
    const std::string alphanumeric = "[a-z0-9]+";
    // Allows one dot, one or two underscores, or any run of hyphens between alphanumeric parts, so
    // "my__img" matches and "my___img" does not.
    const std::string separator = "(?:[._]|__|[-]*)";
    const std::string path_component = alphanumeric + "(?:" + separator + alphanumeric + ")*";
    const std::string domain_component = "(?:[a-zA-Z0-9]|[a-zA-Z0-9][a-zA-Z0-9-]*[a-zA-Z0-9])";
    const std::string domain = domain_component + "(?:\\." + domain_component + ")*(?::[0-9]+)?";
    const std::string name = "(?:" + domain + "/)?" + path_component + "(?:/" + path_component + ")*";
    const std::string tag = "[\\w][\\w.-]{0,127}";
    const std::string digest = "[A-Za-z][A-Za-z0-9]*(?:[-_+.][A-Za-z][A-Za-z0-9]*)*:[0-9a-fA-F]{32,}";
    return name + "(?::" + tag + ")?(?:@" + digest + ")?";
  }();
  return pattern;
}

}  // namespace

void FailWithUsage(const CommandLine& command_line, UI& ui) {
  ui.Say(kit::terminal::FailureColor(T("SBC0017I")));
  ui.Say(T("SBC0018I") + "\n");
  command_line.ShowHelp();
  throw CommandAbort();
}

void FailWithError(std::string_view message, UI& ui) {
  ui.Say(kit::terminal::FailureColor(T("SBC0017I")));
  ui.Say(std::string(message) + "\n");
  throw CommandAbort();
}

void WriteBouncerErrors(UI& ui, const std::vector<std::string>& errors) {
  ui.Say(kit::terminal::FailureColor(T("SBC0017I")));
  for (const std::string& error : errors) ui.Say(error);
}

void AbortOnErrors(UI& ui, const std::vector<std::string>& errors) {
  if (errors.empty()) return;
  WriteBouncerErrors(ui, errors);
  throw CommandAbort();
}

std::chrono::milliseconds DockerStopTimeout() {
  const std::string text = platform::GetEnv("SB_DOCKER_STOP_TIMEOUT");
  if (text.empty()) return platform::kChildStopGrace;
  auto parsed = ParseGoDuration(text);
  // Zero is accepted and means no grace at all; text that does not parse falls back silently.
  if (!parsed || parsed->count() < 0) return platform::kChildStopGrace;
  // The cast rounds towards zero, so "1500us" gives 1 ms and "500us" gives 0.
  return std::chrono::duration_cast<std::chrono::milliseconds>(*parsed);
}

void WriteBouncerNotice(UI& ui, std::string_view notice) {
  if (notice.empty()) return;
  ui.Say("");
  ui.Say(kit::terminal::ReplaceControlCharacters(notice));
}

bool ConfirmOrAbort(UI& ui, std::string_view question) {
  bool answer = false;
  if (auto resolved = ui.Prompt(question).Resolve(&answer); !resolved) throw CommandAbort(resolved.error());
  return answer;
}

bool GetBool(std::string_view name, const CommandLine& command_line) { return command_line.Bool(name); }

bool IsLoggedIn(const PluginContext& context, UI& ui) {
  // A login without an endpoint counts as not logged in. FailWithError does not return, so no
  // false result ever reaches the caller.
  if (context.IsLoggedIn() && !context.APIEndpoint().empty()) return true;
  std::string login = kit::terminal::CommandColor(context.CLIName() + " login");
  FailWithError(T("SBC0016E", {{"Command", login}}), ui);
}

base::Expected<void> ValidateImageName(std::string_view name) {
  // The whole name has to match; a trailing space or a second tag is enough to refuse it.
  if (RE2::FullMatch(re2::StringPiece(name.data(), name.size()), ImageReference())) return {};
  return base::MakeError(T("SBI0101E"));
}

std::string AfterLineBreak(std::string_view text) {
  std::string result = "\n";
  result += text;
  return result;
}

}  // namespace stowbay::commands
