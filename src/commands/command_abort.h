#pragma once

#include <exception>
#include <string>
#include <utility>

#include "base/expected.h"

namespace stowbay::commands {

// Ends a command run in failure. The entry catches it in one place: a text
// that is a decimal integer becomes the exit code and nothing is printed;
// any other text (usually empty) is printed with a line break and the exit
// code is 1. Unwinding runs the destructors that clean up after the command.
class CommandAbort : public std::exception {
 public:
  explicit CommandAbort(std::string text = "") : text_(std::move(text)) {}
  // Abort with the message of `error`.
  explicit CommandAbort(const base::Error& error) : text_(error.message) {}

  const std::string& text() const { return text_; }
  const char* what() const noexcept override { return text_.c_str(); }

 private:
  std::string text_;
};

}  // namespace stowbay::commands
