#pragma once

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/expected.h"
#include "kit/terminal/color.h"
#include "kit/terminal/format.h"
#include "kit/terminal/printable.h"

namespace stowbay::kit::terminal {

// Fixed texts of the input errors a prompt can refuse an answer with.
inline constexpr std::string_view kInputEmpty = "input is empty";
inline constexpr std::string_view kInputNotNumber = "input is not a number";
inline constexpr std::string_view kInputNotFloat = "input is not a floating point number";
inline constexpr std::string_view kInputNotYesNo = "input must be 'y', 'n', 'yes' or 'no'";
inline constexpr std::string_view kInputOutOfRange = "input is out of range";

// Longest answer a prompt reads, line feed excluded; a longer line fails the
// prompt (an endless input would otherwise fill the memory).
inline constexpr std::size_t kMaxAnswerLength = 8192;

// How a prompt treats its answer. All switches are off by default.
struct PromptOptions {
  // An empty answer is refused.
  bool Required = false;
  // The answer is not echoed.
  bool HideInput = false;
  // The destination's current value is not shown in the question.
  bool HideDefault = false;
  // A refused answer ends the prompt with its error instead of asking again.
  bool NoLoop = false;
  // Checks every non-empty answer before it is converted; an error refuses it.
  std::function<base::Expected<void>(const std::string& answer)> ValidateFunc = {};
};

// A caller-owned variable that a prompt writes its answer into; its value
// before the prompt is the default that an empty answer keeps.
class Destination {
 public:
  using Target =
      std::variant<bool*, int*, long*, long long*, unsigned*, unsigned long*, unsigned long long*, float*,
                   double*, std::string*, std::optional<bool>*, std::optional<int>*, std::optional<long>*,
                   std::optional<long long>*, std::optional<unsigned>*, std::optional<unsigned long>*,
                   std::optional<unsigned long long>*, std::optional<float>*, std::optional<double>*,
                   std::optional<std::string>*>;

  template <typename T>
    requires std::is_constructible_v<Target, T*>
  Destination(T* target) : target_(target) {}

  const Target& target() const { return target_; }

 private:
  Target target_;
};

// One question: a free-text prompt when `choices` is empty, else a choices
// prompt. Reads from `reader` and writes to `writer`; `reader_fd` is the file
// descriptor behind `reader` (-1 when it is not a file), used to tell whether
// the input is an interactive terminal.
class Prompt {
 public:
  Prompt(std::string message, std::vector<std::string> choices, PromptOptions options, std::istream& reader,
         std::ostream& writer, int reader_fd = -1);

  // Ask until an answer is accepted (or once, with `NoLoop`), and store it in
  // `destination`. A choices prompt needs a text destination. Fails on a read
  // error with "Could not read from input: " and the error's text.
  base::Expected<void> Resolve(Destination destination);

 private:
  base::Expected<void> ResolveText(Destination destination);
  base::Expected<void> ResolveChoice(Destination destination);
  base::Expected<std::string> Read(std::string_view question);

  std::string message_;
  std::vector<std::string> choices_;
  PromptOptions options_;
  std::istream* reader_;
  std::ostream* writer_;
  int reader_fd_;
};

// A column table: rows are collected by `Add` and written by `Print`. The
// table colours its headers and first cells itself; their text passes
// `ReplaceControlCharacters`, the other cells may bring the plugin's own
// colours (`ReplaceControlCharactersKeepingColors`).
class Table {
 public:
  virtual ~Table() = default;
  // Add one row of `cells` (at most one per header); a cell holding line feeds
  // spreads over several physical rows.
  virtual void Add(std::vector<std::string> cells) = 0;
  // Count `cells` in the column widths as a row of them would count, without
  // keeping them: a table whose rows were all counted first can be added and
  // printed a part at a time and still line up as one.
  virtual void Widen(const std::vector<std::string>& cells) = 0;
  // Write the header (the first time only) and the rows added since the last
  // call, with column widths that never shrink.
  virtual void Print() = 0;
};

// Return a new table with `headers` writing to `out`.
std::unique_ptr<Table> NewTable(std::ostream& out, std::vector<std::string> headers);

// Return the number of terminal columns `text` takes: East Asian wide and
// fullwidth characters count 2, zero-width and combining characters 0.
// Colour sequences are not removed here (see Decolorize).
std::size_t DisplayWidth(std::string_view text);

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
