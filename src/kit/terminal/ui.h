#pragma once

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/expected.h"
#include "kit/terminal/color.h"
#include "kit/terminal/format.h"
#include "kit/terminal/printable.h"
#include "kit/terminal/prompt.h"
#include "kit/terminal/table.h"

namespace stowbay::kit::terminal {

// The terminal user interface. Formats are printf-style (see Sprintf). Abstract
// so that commands can be tested with a fake.
class UI {
 public:
  virtual ~UI() = default;

  // Ask a free-text question (default hidden, no re-asking).
  template <typename... Args>
  base::Expected<std::string> Ask(std::string_view format, const Args&... values) {
    return AskText(Sprintf(format, values...));
  }
  // Ask a question whose answer is not echoed (no re-asking).
  template <typename... Args>
  base::Expected<std::string> AskForPassword(std::string_view format, const Args&... values) {
    return AskForPasswordText(Sprintf(format, values...));
  }
  // Ask a yes/no question whose empty answer means no.
  template <typename... Args>
  base::Expected<bool> Confirm(std::string_view format, const Args&... values) {
    return ConfirmWithDefaultText(false, Sprintf(format, values...));
  }
  // Ask a yes/no question whose empty answer means `default_value`.
  template <typename... Args>
  base::Expected<bool> ConfirmWithDefault(bool default_value, std::string_view format, const Args&... values) {
    return ConfirmWithDefaultText(default_value, Sprintf(format, values...));
  }
  // Write FAILED, then the message, then an empty line, to the error stream.
  // Without values the format is written verbatim.
  template <typename... Args>
  void Failed(std::string_view format, const Args&... values) {
    if constexpr (sizeof...(Args) == 0) {
      FailedText(format);
    } else {
      FailedText(Sprintf(format, values...));
    }
  }
  // Write a line to the output stream. Without values the format is written
  // verbatim.
  template <typename... Args>
  void Say(std::string_view format, const Args&... values) {
    if constexpr (sizeof...(Args) == 0) {
      SayText(format);
    } else {
      SayText(Sprintf(format, values...));
    }
  }
  // Ask to choose one of `choices`; return its position from 0, or -1 for an
  // empty answer.
  template <typename... Args>
  base::Expected<int> SelectOne(const std::vector<std::string>& choices, std::string_view format,
                                const Args&... values) {
    return SelectOneText(choices, Sprintf(format, values...));
  }
  // Write a line in the warning colour to the output stream (always
  // formatted).
  template <typename... Args>
  void Warn(std::string_view format, const Args&... values) {
    WarnText(Sprintf(format, values...));
  }

  // Return a choices prompt over this UI's streams; call `Resolve` on it.
  virtual terminal::Prompt ChoicesPrompt(std::string_view message, std::vector<std::string> choices,
                                         const PromptOptions& options = {}) = 0;
  // Write the translated OK in the success colour and a line feed.
  virtual void Ok() = 0;
  // Return a free-text prompt over this UI's streams; call `Resolve` on it.
  virtual terminal::Prompt Prompt(std::string_view message, const PromptOptions& options = {}) = 0;
  // Return a new table with `headers` on the output stream.
  virtual std::unique_ptr<terminal::Table> Table(std::vector<std::string> headers) = 0;
  // Return the output stream. What goes there directly is written as it is:
  // pass text from a service through `ReplaceControlCharacters` first.
  virtual std::ostream& Writer() = 0;
  // Return the stream for output the user asked for as data (a --format
  // template's output, JSON, a --quiet text). When the output stream is not a
  // terminal, that is the output stream itself and the bytes arrive exactly
  // as written; on a terminal, each write passes `ReplaceControlCharacters`
  // like every other text. Write whole texts: a character split over two
  // writes is filtered as two.
  virtual std::ostream& DataWriter() = 0;
  // Write `data` and a line feed through `DataWriter`.
  void SayData(std::string_view data);

  // The operations behind the formatting helpers above, taking finished text.
  virtual base::Expected<std::string> AskText(std::string_view question) = 0;
  virtual base::Expected<std::string> AskForPasswordText(std::string_view question) = 0;
  virtual base::Expected<bool> ConfirmWithDefaultText(bool default_value, std::string_view question) = 0;
  virtual void FailedText(std::string_view message) = 0;
  virtual void SayText(std::string_view text) = 0;
  virtual base::Expected<int> SelectOneText(const std::vector<std::string>& choices, std::string_view question) = 0;
  virtual void WarnText(std::string_view text) = 0;
};

// Return the terminal UI over `in`, `out` and `err`; `in_fd` and `out_fd` are
// the file descriptors behind `in` and `out` (-1 when they are not files),
// used to tell whether they are interactive terminals.
std::unique_ptr<UI> NewUI(std::istream& in, std::ostream& out, std::ostream& err, int in_fd = -1,
                          int out_fd = -1);

// Return the terminal UI over standard input and the colour-capable standard
// output and standard error.
std::unique_ptr<UI> NewStdUI();

// Return standard output, made able to show colour sequences on consoles
// that do not interpret them natively.
std::ostream& ColorableStdout();

// Return standard error, made able to show colour sequences like
// `ColorableStdout`.
std::ostream& ColorableStderr();

}  // namespace stowbay::kit::terminal

