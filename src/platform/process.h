#pragma once

// Child processes: finding a program on the executable search path and
// running it with arguments, its output collected or streamed line by line.

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/expected.h"

namespace stowbay::platform {

// Return the full path of program `name` as found on the executable search
// path (PATH; on Windows also trying the suffixes in PATHEXT). A `name` that
// holds a path separator is checked as it is. The error reads
// `exec: "<name>": executable file not found in $PATH`.
base::Expected<std::string> LookPath(const std::string& name);

// How long a child gets to end after an interrupt or termination signal was
// passed on to it, as container engines give a container they stop.
inline constexpr std::chrono::milliseconds kChildStopGrace{10000};

// The outcome of `RunCollectingOutput`: standard output and standard error
// of the child interleaved as it wrote them, and the error of a failed start
// or a non-zero exit ("exit status 1", "signal: killed"), none on success.
struct CollectedOutput {
  std::string output;
  std::optional<base::Error> error;
};

// Run `program` with `args` (not including the program itself), write
// `input` to its standard input and close it, collect standard output and
// standard error together, and wait for the child to end.
CollectedOutput RunCollectingOutput(const std::string& program, const std::vector<std::string>& args,
                                    std::string_view input, std::chrono::milliseconds stop_grace = kChildStopGrace);

// While the child of `RunCollectingOutput` or `RunStreamingLines` runs, an
// interrupt, termination or hangup signal sent to this process is passed on
// to the child and takes its effect here only once the child has ended, so
// that ending this process never leaves the child running on its own. A
// child still running `stop_grace` after the signal, or at a second signal,
// is killed, and its output is no longer read (a grandchild may hold it
// open). On Windows, where a console's Ctrl-C and Ctrl-Break reach the child
// directly, the console event waits for the child to end in the same way.

// Longest line handed over at once by `RunStreamingLines`: a longer run of
// bytes without a line end is handed over in pieces of this size.
inline constexpr size_t kMaxStreamedLine = 64 * 1024;

// Run `program` with `args` and call `on_line` with every line of its
// standard output as soon as the line is complete (without the line end; a
// "\r" before it is dropped too), the last one also without a line end. The
// child's standard input reads nothing and its standard error is discarded.
// Returns once the output has ended and the child has exited; a failed start
// or a non-zero exit is an error as in `CollectedOutput`.
base::Expected<void> RunStreamingLines(const std::string& program, const std::vector<std::string>& args,
                                       const std::function<void(std::string_view line)>& on_line,
                                       std::chrono::milliseconds stop_grace = kChildStopGrace);

}  // namespace stowbay::platform
