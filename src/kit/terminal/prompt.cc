/*
 * Asks one question on a stream and stores the answer in a caller's variable. Resolve picks free
 * text or a numbered choice; both build the question once, then loop over Read, which writes it
 * and takes one trimmed line, until an answer is accepted. Free text passes the caller's check,
 * then Convert and Store; a choice is parsed as a number and mapped to its text. Refusals travel
 * as errors holding the fixed texts of prompt.h or the caller's own, and for free text
 * RefusalMessage turns them into what the person sees.
 */
#include "kit/terminal/prompt.h"

#include <charconv>
#include <cstdint>
#include <istream>
#include <limits>
#include <ostream>
#include <type_traits>

#include "base/ascii.h"
#include "base/strings.h"
#include "kit/i18n/i18n.h"
#include "kit/terminal/color.h"
#include "kit/terminal/format.h"
#include "kit/terminal/printable.h"
#include "platform/terminal.h"

namespace stowbay::kit::terminal {

using base::Expected;
using base::MakeError;
using kit::i18n::T;

namespace {

// Tells optional destinations apart at compile time, so the helpers below can work on the value
// inside.
template <typename T>
struct IsOptional : std::false_type {};
template <typename T>
struct IsOptional<std::optional<T>> : std::true_type {};

// Names a destination type for the error in ResolveChoice, which puts one more star in front for
// the pointer: an optional int destination comes out as **int.
template <typename T>
std::string TypeName() {
  if constexpr (IsOptional<T>::value) {
    return "*" + TypeName<typename T::value_type>();
  } else if constexpr (std::is_same_v<T, bool>) {
    return "bool";
  } else if constexpr (std::is_same_v<T, int>) {
    return "int";
  } else if constexpr (std::is_same_v<T, long> || std::is_same_v<T, long long>) {
    return sizeof(T) == 8 ? "int64" : "int32";
  } else if constexpr (std::is_same_v<T, unsigned>) {
    return "uint";
  } else if constexpr (std::is_same_v<T, unsigned long> || std::is_same_v<T, unsigned long long>) {
    return sizeof(T) == 8 ? "uint64" : "uint32";
  } else if constexpr (std::is_same_v<T, float>) {
    return "float32";
  } else if constexpr (std::is_same_v<T, double>) {
    return "float64";
  } else {
    return "string";
  }
}

template <typename T>
std::string CurrentValueText(const T& value) {
  if constexpr (IsOptional<T>::value) {
    return value.has_value() ? CurrentValueText(*value) : std::string("<nil>");
  } else {
    return Sprintf("%v", value);
  }
}

// from_chars takes a minus but no plus, so one plus is dropped first: +7 gives 7. A number past 64
// bits is reported as not a number, not as out of range.
Expected<std::int64_t> ParseSigned(std::string_view text) {
  std::string_view digits = text;
  if (!digits.empty() && digits[0] == '+') digits.remove_prefix(1);
  if (digits.empty() || digits[0] == '+') return MakeError(std::string(kInputNotNumber));
  std::int64_t value = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value, 10);
  // An end short of the last byte means trailing text, as in 12abc, which is refused rather than
  // read as 12.
  if (ec != std::errc() || end != digits.data() + digits.size()) return MakeError(std::string(kInputNotNumber));
  return value;
}

Expected<std::uint64_t> ParseUnsigned(std::string_view text) {
  std::uint64_t value = 0;
  if (text.empty() || text[0] == '-' || text[0] == '+') return MakeError(std::string(kInputNotNumber));
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, 10);
  if (ec != std::errc() || end != text.data() + text.size()) return MakeError(std::string(kInputNotNumber));
  return value;
}

// The sign is taken off by hand because from_chars refuses a plus, then applied at the end. A
// second sign is refused, or --1 would turn into 1.
Expected<double> ParseFloat(std::string_view text) {
  std::string_view digits = text;
  bool negative = false;
  if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) {
    negative = digits[0] == '-';
    digits.remove_prefix(1);
  }
  if (digits.empty() || digits[0] == '+' || digits[0] == '-') return MakeError(std::string(kInputNotFloat));
  double value = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value, std::chars_format::general);
  if (ec != std::errc() || end != digits.data() + digits.size()) return MakeError(std::string(kInputNotFloat));
  return negative ? -value : value;
}

// Convert `answer` into `T`.
template <typename T>
Expected<T> Convert(const std::string& answer) {
  if constexpr (std::is_same_v<T, bool>) {
    std::string lower = base::AsciiLower(answer);
    if (lower == "y" || lower == "yes") return true;
    if (lower == "n" || lower == "no") return false;
    return MakeError(std::string(kInputNotYesNo));
  } else if constexpr (std::is_integral_v<T> && std::is_signed_v<T>) {
    std::int64_t value = SB_TRY(ParseSigned(answer));
    // With a 32-bit int, 3000000000 parses but is stopped here; the cast below would change its
    // value.
    if (value < std::numeric_limits<T>::min() || value > std::numeric_limits<T>::max()) {
      return MakeError(std::string(kInputOutOfRange));
    }
    return static_cast<T>(value);
  } else if constexpr (std::is_integral_v<T>) {
    std::uint64_t value = SB_TRY(ParseUnsigned(answer));
    if (value > std::numeric_limits<T>::max()) return MakeError(std::string(kInputOutOfRange));
    return static_cast<T>(value);
  } else if constexpr (std::is_floating_point_v<T>) {
    double value = SB_TRY(ParseFloat(answer));
    return static_cast<T>(value);
  } else {
    return answer;
  }
}

// Convert `answer` and store it in `target`; an optional gets a fresh value.
template <typename T>
Expected<void> Store(const std::string& answer, T* target) {
  if constexpr (IsOptional<T>::value) {
    // The conversion comes first, so a failed one leaves the optional as it was, empty or not.
    auto value = SB_TRY(Convert<typename T::value_type>(answer));
    target->emplace(std::move(value));
  } else {
    *target = SB_TRY(Convert<T>(answer));
  }
  return {};
}

// The kit message shown when a free-text answer is refused with `error`.
std::string RefusalMessage(const base::Error& error) {
  if (error.message == kInputEmpty) return T("Please enter value.");
  if (error.message == kInputNotNumber) return T("Please enter a valid number.");
  if (error.message == kInputNotFloat) return T("Please enter a valid floating number.");
  if (error.message == kInputNotYesNo) return T("Please enter 'y', 'n', 'yes' or 'no'.");
  // Other texts, such as the out-of-range one or those of ValidateFunc, are shown as they are.
  return error.message;
}

// Read bytes up to the first line feed; end of input, even after some bytes,
// is an error, and so is a line longer than `kMaxAnswerLength`.
Expected<std::string> ReadPlainLine(std::istream& in) {
  std::string line;
  char c;
  while (true) {
    if (!in.get(c)) {
      if (in.eof()) return MakeError("EOF");
      return MakeError("read error");
    }
    if (c == '\n') break;
    // Checked before the byte is added, so 8192 bytes followed by a line feed still pass. The
    // count is taken before trimming.
    if (line.size() == kMaxAnswerLength) {
      return MakeError("input longer than " + std::to_string(kMaxAnswerLength) + " bytes");
    }
    line += c;
  }
  return std::string(base::Trim(line));
}

}  // namespace

// Keeps pointers to the streams without owning them, so both must outlive the prompt.
Prompt::Prompt(std::string message, std::vector<std::string> choices, PromptOptions options, std::istream& reader,
               std::ostream& writer, int reader_fd)
    : message_(std::move(message)),
      choices_(std::move(choices)),
      options_(std::move(options)),
      reader_(&reader),
      writer_(&writer),
      reader_fd_(reader_fd) {}

Expected<void> Prompt::Resolve(Destination destination) {
  if (choices_.empty()) return ResolveText(destination);
  return ResolveChoice(destination);
}

Expected<std::string> Prompt::Read(std::string_view question) {
  *writer_ << ReplaceControlCharactersKeepingColors(question) << PromptColor(">") << " ";
  // The question ends without a line feed and the read below may block, so a buffered writer could
  // otherwise leave it unseen.
  writer_->flush();
  bool terminal = reader_fd_ >= 0 && platform::IsTerminal(reader_fd_);
  if (options_.HideInput) {
    // The lambda limits the echo guard to the read: on success and on error alike it is gone
    // before the line feed is written.
    Expected<std::string> line = [&] {
      std::optional<platform::EchoOffGuard> echo_off;
      if (terminal) echo_off.emplace(reader_fd_);
      return ReadPlainLine(*reader_);
    }();
    *writer_ << "\n";
    writer_->flush();
    return line;
  }
  Expected<std::string> line = ReadPlainLine(*reader_);
  // A terminal has already echoed what was typed. Hidden answers returned above and do not get
  // here.
  if (line && !terminal) {
    // Show the answer, so that a transcript of a piped session reads well.
    *writer_ << ReplaceControlCharacters(*line) << "\n";
    writer_->flush();
  }
  return line;
}

Expected<void> Prompt::ResolveText(Destination destination) {
  std::string question = std::visit(
      [&](auto* target) -> std::string {
        using V = std::remove_pointer_t<decltype(target)>;
        // A bool shows its default by the capital letter: true gives [Y/n], false [y/N]. With
        // HideDefault it falls through to the bare message, without a y/n hint.
        if constexpr (std::is_same_v<V, bool>) {
          if (!options_.HideDefault) {
            if (options_.Required) return message_ + " [y/n]";
            return message_ + (*target ? " [Y/n]" : " [y/N]");
          }
        }
        if (!options_.HideDefault && !options_.Required) {
          return Sprintf("%s (%s)", message_, CurrentValueText(*target));
        }
        return message_;
      },
      destination.target());

  while (true) {
    Expected<std::string> answer = Read(question);
    // A failed read ends the prompt even without NoLoop, since asking again at the end of input
    // would fail the same way forever.
    if (!answer) return MakeError(T("Could not read from input: ") + answer.error().message);

    // Starts as success, so an empty answer that is not Required passes with the destination
    // untouched.
    Expected<void> result;
    if (!answer->empty()) {
      if (options_.ValidateFunc) result = options_.ValidateFunc(*answer);
      if (result) result = std::visit([&](auto* target) { return Store(*answer, target); }, destination.target());
    } else if (options_.Required) {
      result = MakeError(std::string(kInputEmpty));
    }
    if (result) return {};
    if (options_.NoLoop) return result;
    *writer_ << ReplaceControlCharactersKeepingColors(FailureColor(RefusalMessage(result.error()))) << "\n";
  }
}

// Stores the chosen text, not its number. With choices a and b and the current value b, a shown
// default reads (2), and the answer 1 stores a. Any destination but a plain string, an optional
// string included, fails before anything is asked.
Expected<void> Prompt::ResolveChoice(Destination destination) {
  auto* const* text_target = std::get_if<std::string*>(&destination.target());
  if (text_target == nullptr) {
    std::string type = std::visit(
        [](auto* target) { return "*" + TypeName<std::remove_pointer_t<decltype(target)>>(); },
        destination.target());
    return MakeError(message_ + " (unsupported destination type: " + type + ")");
  }
  std::string& value = **text_target;

  std::string question = message_;
  for (std::size_t i = 0; i < choices_.size(); ++i) question += "\n" + Sprintf("%d. %s", i + 1, choices_[i]);
  question += T("\nEnter a number");
  if (!options_.HideDefault && !options_.Required) {
    std::string current;
    // There is no early exit, so with duplicate choices the last match gives the number.
    for (std::size_t i = 0; i < choices_.size(); ++i) {
      if (choices_[i] == value) current = std::to_string(i + 1);
    }
    question += " (" + current + ")";
  }

  while (true) {
    Expected<std::string> answer = Read(question);
    if (!answer) return MakeError(T("Could not read from input: ") + answer.error().message);

    Expected<void> result;
    if (!answer->empty()) {
      Expected<std::int64_t> number = ParseSigned(*answer);
      if (!number) {
        result = MakeError(std::string(kInputNotNumber));
      } else if (*number < 1 || *number > static_cast<std::int64_t>(choices_.size())) {
        result = MakeError(std::string(kInputOutOfRange));
      } else {
        value = choices_[static_cast<std::size_t>(*number - 1)];
      }
    } else if (options_.Required) {
      result = MakeError(std::string(kInputEmpty));
    }
    if (result) return {};
    if (options_.NoLoop) return result;
    *writer_ << FailureColor(T("Please enter a number between 1 to {{.Count}}.",
                               {{"Count", std::to_string(choices_.size())}}))
             << "\n";
  }
}

}  // namespace stowbay::kit::terminal
