#pragma once

#include <cstddef>
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "base/expected.h"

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

}  // namespace stowbay::kit::terminal
