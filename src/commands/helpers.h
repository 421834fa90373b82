#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "base/expected.h"
#include "commands/command_line.h"
#include "kit/terminal/printable.h"

namespace stowbay::kit::plugin {
class PluginContext;
}
namespace stowbay::kit::terminal {
class UI;
}

namespace stowbay::commands {

using kit::plugin::PluginContext;
using kit::terminal::UI;

// Print FAILED, "Incorrect Usage", an empty line and the help of the current
// command, then abort with the empty text.
[[noreturn]] void FailWithUsage(const CommandLine& command_line, UI& ui);

// Print FAILED, then `message` and an empty line, then abort with the empty
// text.
[[noreturn]] void FailWithError(std::string_view message, UI& ui);

// Print FAILED and then each of `errors` on a line of its own; return.
void WriteBouncerErrors(UI& ui, const std::vector<std::string>& errors);

// When `errors` is not empty, print them through `WriteBouncerErrors` and
// abort with the empty text.
void AbortOnErrors(UI& ui, const std::vector<std::string>& errors);

// How long a `docker` child gets to end after an interrupt, termination or
// hangup signal was passed on to it before it is killed: the Go duration in
// SB_DOCKER_STOP_TIMEOUT ("30s", "500ms") when it holds one that is not
// negative, otherwise 10 seconds.
std::chrono::milliseconds DockerStopTimeout();

// Print an empty line and `notice` when `notice` is not empty.
void WriteBouncerNotice(UI& ui, std::string_view notice);

// Print the registry service's current notice, asked of `client` with
// `GetMessage(context)` (empty when there is none), through
// `WriteBouncerNotice`.
template <typename Client>
void WriteBouncerMessage(PluginContext& context, UI& ui, Client& client) {
  if constexpr (requires { client.GetMessage(context); }) {
    WriteBouncerNotice(ui, client.GetMessage(context));
  } else {
    WriteBouncerNotice(ui, client.GetMessage());
  }
}

// Ask the yes/no `question` (an empty answer means no, a refused answer asks
// again); abort with the prompt's error when the answer cannot be read.
bool ConfirmOrAbort(UI& ui, std::string_view question);

// `text` after a line break, as questions and warnings that stand apart
// begin.
std::string AfterLineBreak(std::string_view text);

// Return the value of switch `name`; false when absent.
bool GetBool(std::string_view name, const CommandLine& command_line);

// The --format value that asks for JSON Lines: each record as one line of
// compact JSON, as the template "{{json .}}" writes it.
inline constexpr std::string_view kJsonLinesFormat = "json";
inline constexpr std::string_view kJsonLinesTemplate = "{{json .}}";

// The template text that the --format value `format` stands for.
inline std::string FormatTemplate(const std::string& format) {
  return format == kJsonLinesFormat ? std::string(kJsonLinesTemplate) : format;
}

// Return the service's `record` (a scan report, an exemption, an exemption
// type) with every text in it cleaned by `ReplaceControlCharacters`, so that
// nothing of the service's, not even a colour sequence exactly like ours,
// reaches the terminal. Call it before any colour of ours is added.
template <typename Record>
Record PrintableRecord(Record record) {
  RewriteTexts(record, kit::terminal::ReplaceControlCharacters);
  return record;
}

// `PrintableRecord` of each of `records`.
template <typename Record>
std::vector<Record> PrintableRecords(std::vector<Record> records) {
  for (Record& record : records) RewriteTexts(record, kit::terminal::ReplaceControlCharacters);
  return records;
}

// Return true when the host has a logged-in user and an API endpoint;
// otherwise fail with the not-logged-in message naming the host's login
// command.
bool IsLoggedIn(const PluginContext& context, UI& ui);

// Check that `name` is a container image reference: [domain/]path[:tag][@digest].
// The error text is the invalid-image-name message.
base::Expected<void> ValidateImageName(std::string_view name);

}  // namespace stowbay::commands
