#include "plugin/plugin_main.h"

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <cstdint>
#include <iostream>
#include <limits>
#include <new>
#include <stdexcept>

#include "commands/command_abort.h"
#include "platform/environment.h"
#include "platform/terminal.h"
#include "plugin/reg_plugin.h"

namespace stowbay::plugin {

std::optional<int64_t> AbortExitCode(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  uint64_t magnitude = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), magnitude);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  constexpr uint64_t kMax = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
  if (magnitude > kMax + (negative ? 1 : 0)) return std::nullopt;
  if (negative) return magnitude == kMax + 1 ? std::numeric_limits<int64_t>::min() : -static_cast<int64_t>(magnitude);
  return static_cast<int64_t>(magnitude);
}

int HandleAbort(const commands::CommandAbort& abort, std::ostream& out) {
  if (std::optional<int64_t> code = AbortExitCode(abort.text())) return static_cast<int>(*code);
  out << abort.text() << "\n";
  out.flush();
  return 1;
}

namespace {

constexpr const char* kOutOfMemoryText = "FAILED\nOut of memory: the command was stopped.\n";

std::terminate_handler g_previous_terminate = nullptr;

// Running out of memory while an earlier failure unwinds ends in
// std::terminate: destroying a large JSON value needs memory of its own, and
// destructors may not throw. Such an end is still the clear error, not an
// abort; nothing is left to unwind by then.
[[noreturn]] void TerminateOnOutOfMemory() {
  if (std::exception_ptr current = std::current_exception()) {
    try {
      std::rethrow_exception(current);
    } catch (const std::bad_alloc&) {
      std::fputs(kOutOfMemoryText, stderr);
      std::fflush(stderr);
      std::_Exit(1);
    } catch (...) {
    }
  }
  if (g_previous_terminate != nullptr) g_previous_terminate();
  std::abort();
}

}  // namespace

int HandleOutOfMemory(std::ostream& err) {
  // Fixed text: translating it could need the memory that is missing.
  err << kOutOfMemoryText;
  err.flush();
  return 1;
}

int Main(int argc, char** argv) {
  g_previous_terminate = std::set_terminate(TerminateOnOutOfMemory);
  try {
    RegPlugin plugin;
    try {
      platform::PrepareStandardStreams();
      return StartWithArgs(plugin, platform::ProgramArguments(argc, argv), std::cout);
    } catch (const commands::CommandAbort& abort) {
      return HandleAbort(abort, std::cout);
    }
  } catch (const std::bad_alloc&) {
    // Unwinding to here has freed what the command held.
    return HandleOutOfMemory(std::cerr);
  } catch (const std::length_error&) {
    return HandleOutOfMemory(std::cerr);
  }
}

}  // namespace stowbay::plugin
