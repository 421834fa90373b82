#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace stowbay::platform {

// Cuts a child's output, handed over in pieces as the pipe delivers them,
// into lines for `RunStreamingLines` (process.h): every complete line
// without its line end (a "\r" before it dropped too), a run longer than
// `kMaxStreamedLine` in pieces of that size, and with `Finish` the last line
// that has no line end.
class LineSplitter {
 public:
  explicit LineSplitter(const std::function<void(std::string_view line)>& on_line) : on_line_(on_line) {}

  void Feed(std::string_view piece);
  void Finish();

 private:
  void Emit(std::string_view line);

  const std::function<void(std::string_view line)>& on_line_;
  std::string pending_;
};

}  // namespace stowbay::platform
