#include "kit/terminal/color.h"

#include <re2/re2.h>

#include <atomic>
#include <string>

#include "platform/environment.h"
#include "platform/terminal.h"

namespace stowbay::kit::terminal {
namespace {

std::atomic<bool> g_colors{false};

// The first of the colour variables that is set to a non-empty value.
std::string ColorSetting() {
  for (const char* name : {"ORVANECLOUD_COLOR", "TARNWELL_COLOR"}) {
    std::string value = platform::GetEnv(name);
    if (!value.empty()) return value;
  }
  return {};
}

}  // namespace

std::string Colorize(std::string_view text, std::initializer_list<int> attributes) {
  if (!g_colors.load(std::memory_order_relaxed)) return std::string(text);
  std::string out = "\x1b[";
  bool first = true;
  for (int attribute : attributes) {
    if (!first) out += ';';
    out += std::to_string(attribute);
    first = false;
  }
  out += 'm';
  out += text;
  out += "\x1b[0m";
  return out;
}

std::string Decolorize(std::string_view text) {
  // The final class also accepts "|", as the sequences written by older
  // versions of the host did.
  static const RE2 kColorSequence("\x1b\\[([0-9]{1,2}(;[0-9]{1,2})?)?[m|K]");
  std::string out(text);
  RE2::GlobalReplace(&out, kColorSequence, "");
  return out;
}

bool ColorsEnabledFor(std::string_view color, bool stdout_is_terminal, std::string_view no_color,
                      std::string_view term) {
  if (color == "false") return false;
  if (color == "true") return true;
  if (!no_color.empty() || term == "dumb") return false;
  return stdout_is_terminal;
}

bool ColorsEnabled() {
  return ColorsEnabledFor(ColorSetting(), platform::IsTerminal(platform::kStdoutFd), platform::GetEnv("NO_COLOR"),
                          platform::GetEnv("TERM"));
}

void InitColorSupport() { SetColorSupport(ColorsEnabled()); }

void SetColorSupport(bool on) { g_colors.store(on, std::memory_order_relaxed); }

bool ColorSupport() { return g_colors.load(std::memory_order_relaxed); }

std::string HeaderColor(std::string_view text) { return Colorize(text, {1}); }
std::string CommandColor(std::string_view text) { return Colorize(text, {33, 1}); }
std::string AdvisoryColor(std::string_view text) { return Colorize(text, {33, 1}); }
std::string FailureColor(std::string_view text) { return Colorize(text, {31, 1}); }
std::string SuccessColor(std::string_view text) { return Colorize(text, {32, 1}); }
std::string EntityNameColor(std::string_view text) { return Colorize(text, {36, 1}); }
std::string PromptColor(std::string_view text) { return Colorize(text, {36, 1}); }
std::string TableContentHeaderColor(std::string_view text) { return Colorize(text, {36, 1}); }
std::string WarningColor(std::string_view text) { return Colorize(text, {35, 1}); }

}  // namespace stowbay::kit::terminal
