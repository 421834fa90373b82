#pragma once

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string_view>

namespace stowbay::commands {
class CommandAbort;
}

namespace stowbay::plugin {

// Run the plugin process with the program's arguments; return the exit code.
// This is the one place that catches the command abort, and the one that
// turns running out of memory into an error instead of an abort.
int Main(int argc, char** argv);

// Return the exit code that the abort text `text` names when it is a decimal
// integer (an optional sign and digits only, in 64 bits); none otherwise.
std::optional<int64_t> AbortExitCode(std::string_view text);

// End a run aborted with `abort`: return the number its text names, printing
// nothing, or print the text and a line break on `out` and return 1.
int HandleAbort(const commands::CommandAbort& abort, std::ostream& out);

// End a run that ran out of memory: print FAILED and a fixed message on
// `err` and return 1. `Main` calls it for std::bad_alloc from anywhere.
int HandleOutOfMemory(std::ostream& err);

}  // namespace stowbay::plugin
