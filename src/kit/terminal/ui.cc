#include "kit/terminal/ui.h"

#include <utf8proc.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <iostream>
#include <limits>
#include <streambuf>
#include <type_traits>

#include "kit/i18n/i18n.h"
#include "platform/terminal.h"

namespace stowbay::kit::terminal {

using base::Expected;
using base::MakeError;
using kit::i18n::T;

namespace {

template <typename T>
struct IsOptional : std::false_type {};
template <typename T>
struct IsOptional<std::optional<T>> : std::true_type {};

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

std::string_view TrimSpace(std::string_view text) {
  constexpr std::string_view kSpace = " \t\n\v\f\r";
  auto begin = text.find_first_not_of(kSpace);
  if (begin == std::string_view::npos) return {};
  auto end = text.find_last_not_of(kSpace);
  return text.substr(begin, end - begin + 1);
}

std::string Lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

Expected<std::int64_t> ParseSigned(std::string_view text) {
  std::string_view digits = text;
  if (!digits.empty() && digits[0] == '+') digits.remove_prefix(1);
  if (digits.empty() || digits[0] == '+') return MakeError(std::string(kInputNotNumber));
  std::int64_t value = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value, 10);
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
    std::string lower = Lower(answer);
    if (lower == "y" || lower == "yes") return true;
    if (lower == "n" || lower == "no") return false;
    return MakeError(std::string(kInputNotYesNo));
  } else if constexpr (std::is_integral_v<T> && std::is_signed_v<T>) {
    std::int64_t value = SB_TRY(ParseSigned(answer));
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
    if (line.size() == kMaxAnswerLength) {
      return MakeError("input longer than " + std::to_string(kMaxAnswerLength) + " bytes");
    }
    line += c;
  }
  return std::string(TrimSpace(line));
}

}  // namespace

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
  writer_->flush();
  bool terminal = reader_fd_ >= 0 && platform::IsTerminal(reader_fd_);
  if (options_.HideInput) {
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
    if (!answer) return MakeError(T("Could not read from input: ") + answer.error().message);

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

std::size_t DisplayWidth(std::string_view text) {
  std::size_t width = 0;
  // Printable ASCII, the common case, takes one column a byte.
  std::size_t ascii = 0;
  while (ascii < text.size() && text[ascii] >= 0x20 && text[ascii] < 0x7F) ++ascii;
  if (ascii == text.size()) return ascii;
  width = ascii;
  text.remove_prefix(ascii);
  const auto* bytes = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
  utf8proc_ssize_t remaining = static_cast<utf8proc_ssize_t>(text.size());
  while (remaining > 0) {
    utf8proc_int32_t code_point = 0;
    utf8proc_ssize_t length = utf8proc_iterate(bytes, remaining, &code_point);
    if (length <= 0) {
      // A byte that does not start valid UTF-8 takes one column.
      ++width;
      ++bytes;
      --remaining;
      continue;
    }
    width += static_cast<std::size_t>(std::max(0, utf8proc_charwidth(code_point)));
    bytes += length;
    remaining -= length;
  }
  return width;
}

namespace {

// The columns `text` takes once its colour sequences are removed.
std::size_t CellWidth(const std::string& text) {
  if (text.find('\x1b') == std::string::npos) return DisplayWidth(text);
  return DisplayWidth(Decolorize(text));
}

class PrintableTable : public Table {
 public:
  PrintableTable(std::ostream& writer, std::vector<std::string> headers)
      : writer_(writer), headers_(std::move(headers)), maxSizes_(headers_.size(), 0) {
    // The table colours its headers itself.
    for (std::string& header : headers_) header = ReplaceControlCharacters(header);
  }

  void Add(std::vector<std::string> cells) override {
    std::vector<std::vector<std::string>> lines_per_cell;
    std::size_t height = 0;
    for (std::size_t i = 0; i < cells.size(); ++i) {
      std::string& cell = cells[i];
      // The table colours the first cell itself: a service's text there may
      // not carry colours of its own. Other cells may come coloured.
      cell = i == 0 ? ReplaceControlCharacters(cell) : ReplaceControlCharactersKeepingColors(cell);
      std::vector<std::string> lines;
      std::size_t start = 0;
      while (true) {
        std::size_t end = cell.find('\n', start);
        lines.push_back(cell.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) break;
        start = end + 1;
      }
      height = std::max(height, lines.size());
      lines_per_cell.push_back(std::move(lines));
    }
    for (std::size_t k = 0; k < height; ++k) {
      std::vector<std::string> row;
      for (const auto& lines : lines_per_cell) row.push_back(k < lines.size() ? lines[k] : std::string());
      rows_.push_back(std::move(row));
    }
  }

  void Widen(const std::vector<std::string>& cells) override {
    // Counted exactly as `Add` makes rows of them, then let go.
    const std::size_t kept = rows_.size();
    Add(cells);
    for (std::size_t i = kept; i < rows_.size(); ++i) Measure(rows_[i]);
    rows_.resize(kept);
  }

  void Print() override {
    Measure(headers_);
    for (const auto& row : rows_) Measure(row);

    if (!headerPrinted_) {
      if (!headers_.empty()) {
        std::string line;
        for (std::size_t i = 0; i < headers_.size(); ++i) {
          AppendCell(line, HeaderColor(headers_[i]), headers_[i], i, headers_.size());
        }
        writer_ << line << "\n";
      }
      headerPrinted_ = true;
    }
    for (const auto& row : rows_) {
      std::string line;
      for (std::size_t i = 0; i < row.size(); ++i) {
        AppendCell(line, i == 0 ? TableContentHeaderColor(row[i]) : row[i], row[i], i, row.size());
      }
      writer_ << line << "\n";
    }
    rows_.clear();
  }

 private:
  void Measure(const std::vector<std::string>& cells) {
    // More cells than headers is outside the table's limits; widen instead of
    // failing.
    if (cells.size() > maxSizes_.size()) maxSizes_.resize(cells.size(), 0);
    for (std::size_t i = 0; i < cells.size(); ++i) {
      maxSizes_[i] = std::max(maxSizes_[i], CellWidth(cells[i]));
    }
  }

  // Append `shown` (the cell `text`, perhaps coloured), padded to the column
  // width unless it is the last column, then the column gap.
  void AppendCell(std::string& line, const std::string& shown, const std::string& text, std::size_t column,
                  std::size_t columns) const {
    line += shown;
    if (column + 1 < columns) {
      std::size_t width = CellWidth(text);
      if (maxSizes_[column] > width) line.append(maxSizes_[column] - width, ' ');
    }
    line += "   ";
  }

  std::ostream& writer_;
  std::vector<std::string> headers_;
  bool headerPrinted_ = false;
  std::vector<std::size_t> maxSizes_;
  std::vector<std::vector<std::string>> rows_;
};

// A stream buffer handing each write on to `out` through
// `ReplaceControlCharacters`.
class PrintableBuf : public std::streambuf {
 public:
  explicit PrintableBuf(std::ostream& out) : out_(out) {}

 protected:
  std::streamsize xsputn(const char* text, std::streamsize count) override {
    out_ << ReplaceControlCharacters(std::string_view(text, static_cast<std::size_t>(count)));
    return count;
  }
  int_type overflow(int_type c) override {
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    const char byte = traits_type::to_char_type(c);
    xsputn(&byte, 1);
    return c;
  }
  int sync() override {
    out_.flush();
    return 0;
  }

 private:
  std::ostream& out_;
};

class TerminalUI : public UI {
 public:
  TerminalUI(std::istream& in, std::ostream& out, std::ostream& err, int in_fd, int out_fd)
      : In(in),
        Out(out),
        ErrOut(err),
        in_fd_(in_fd),
        out_is_terminal_(out_fd >= 0 && platform::IsTerminal(out_fd)),
        printable_buf_(out),
        printable_out_(&printable_buf_) {}

  terminal::Prompt ChoicesPrompt(std::string_view message, std::vector<std::string> choices,
                                 const PromptOptions& options) override {
    return terminal::Prompt(std::string(message), std::move(choices), options, In, Out, in_fd_);
  }

  void Ok() override { Out << SuccessColor(T("OK")) << "\n"; }

  terminal::Prompt Prompt(std::string_view message, const PromptOptions& options) override {
    return terminal::Prompt(std::string(message), {}, options, In, Out, in_fd_);
  }

  std::unique_ptr<terminal::Table> Table(std::vector<std::string> headers) override {
    return NewTable(Out, std::move(headers));
  }

  std::ostream& Writer() override { return Out; }

  std::ostream& DataWriter() override { return out_is_terminal_ ? printable_out_ : Out; }

  Expected<std::string> AskText(std::string_view question) override {
    std::string answer;
    SB_TRY(Prompt(question, {.HideDefault = true, .NoLoop = true}).Resolve(&answer));
    return answer;
  }

  Expected<std::string> AskForPasswordText(std::string_view question) override {
    std::string answer;
    SB_TRY(Prompt(question, {.HideInput = true, .HideDefault = true, .NoLoop = true}).Resolve(&answer));
    return answer;
  }

  Expected<bool> ConfirmWithDefaultText(bool default_value, std::string_view question) override {
    bool answer = default_value;
    SB_TRY(Prompt(question, {.HideDefault = true, .NoLoop = true}).Resolve(&answer));
    return answer;
  }

  void FailedText(std::string_view message) override {
    ErrOut << FailureColor(T("FAILED")) << "\n";
    Error(message);
    ErrOut << "\n";
  }

  void SayText(std::string_view text) override { Out << ReplaceControlCharactersKeepingColors(text) << "\n"; }

  Expected<int> SelectOneText(const std::vector<std::string>& choices, std::string_view question) override {
    std::string answer;
    SB_TRY(ChoicesPrompt(question, choices, {.HideDefault = true}).Resolve(&answer));
    for (std::size_t i = 0; i < choices.size(); ++i) {
      if (choices[i] == answer) return static_cast<int>(i);
    }
    return -1;
  }

  void WarnText(std::string_view text) override { SayText(WarningColor(text)); }

 private:
  void Error(std::string_view text) { ErrOut << ReplaceControlCharactersKeepingColors(text) << "\n"; }

  std::istream& In;
  std::ostream& Out;
  std::ostream& ErrOut;
  int in_fd_;
  bool out_is_terminal_;
  PrintableBuf printable_buf_;
  std::ostream printable_out_;
};

}  // namespace

void UI::SayData(std::string_view data) { DataWriter() << data << "\n"; }

std::unique_ptr<Table> NewTable(std::ostream& out, std::vector<std::string> headers) {
  return std::make_unique<PrintableTable>(out, std::move(headers));
}

std::unique_ptr<UI> NewUI(std::istream& in, std::ostream& out, std::ostream& err, int in_fd, int out_fd) {
  return std::make_unique<TerminalUI>(in, out, err, in_fd, out_fd);
}

std::unique_ptr<UI> NewStdUI() {
  return NewUI(std::cin, ColorableStdout(), ColorableStderr(), platform::kStdinFd, platform::kStdoutFd);
}

std::ostream& ColorableStdout() {
  static const bool kEnabled = (platform::EnableColorSequences(platform::kStdoutFd), true);
  (void)kEnabled;
  return std::cout;
}

std::ostream& ColorableStderr() {
  static const bool kEnabled = (platform::EnableColorSequences(platform::kStderrFd), true);
  (void)kEnabled;
  return std::cerr;
}

}  // namespace stowbay::kit::terminal
