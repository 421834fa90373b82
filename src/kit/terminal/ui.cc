/*
 * Puts one user interface on an input stream, an output stream and an error stream. Questions
 * become prompt objects on the input and output streams, and their answers return as values or
 * errors. Messages are filtered for control characters before they are written, while data is
 * filtered only if the output descriptor is a terminal. The streams are held by reference, so they
 * must outlive the interface.
 */
#include "kit/terminal/ui.h"

#include <iostream>
#include <streambuf>

#include "kit/i18n/i18n.h"
#include "platform/terminal.h"

namespace stowbay::kit::terminal {

using base::Expected;
using kit::i18n::T;

namespace {

// A stream buffer handing each write on to `out` through
// `ReplaceControlCharacters`.
class PrintableBuf : public std::streambuf {
 public:
  explicit PrintableBuf(std::ostream& out) : out_(out) {}

 protected:
  // Returns `count`, not the filtered length: one escape byte may become three bytes, and the
  // calling stream expects its own bytes counted.
  std::streamsize xsputn(const char* text, std::streamsize count) override {
    out_ << ReplaceControlCharacters(std::string_view(text, static_cast<std::size_t>(count)));
    return count;
  }
  // No put area is ever set, so a character put singly arrives here and is filtered alone.
  int_type overflow(int_type c) override {
    // There is no character to write here; a value other than eof reports success.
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
  // The terminal check is made once, here; a negative `out_fd` skips it and counts as no terminal.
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
    // The empty choice list sets this apart from `ChoicesPrompt`.
    return terminal::Prompt(std::string(message), {}, options, In, Out, in_fd_);
  }

  std::unique_ptr<terminal::Table> Table(std::vector<std::string> headers) override {
    return NewTable(Out, std::move(headers));
  }

  std::ostream& Writer() override { return Out; }

  // The filtering stream is a member, so the returned reference must not outlive this object.
  std::ostream& DataWriter() override { return out_is_terminal_ ? printable_out_ : Out; }

  Expected<std::string> AskText(std::string_view question) override {
    std::string answer;
    // With `NoLoop` a refused answer comes back as an error, which ends this call too.
    SB_TRY(Prompt(question, {.HideDefault = true, .NoLoop = true}).Resolve(&answer));
    return answer;
  }

  Expected<std::string> AskForPasswordText(std::string_view question) override {
    std::string answer;
    SB_TRY(Prompt(question, {.HideInput = true, .HideDefault = true, .NoLoop = true}).Resolve(&answer));
    return answer;
  }

  Expected<bool> ConfirmWithDefaultText(bool default_value, std::string_view question) override {
    // An empty answer leaves the destination as it was, so the default is stored first.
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

  // The prompt yields the chosen text, so its position is searched for afterwards; among equal
  // choices the first position is returned. An empty answer normally matches nothing and gives -1.
  Expected<int> SelectOneText(const std::vector<std::string>& choices, std::string_view question) override {
    std::string answer;
    SB_TRY(ChoicesPrompt(question, choices, {.HideDefault = true}).Resolve(&answer));
    for (std::size_t i = 0; i < choices.size(); ++i) {
      if (choices[i] == answer) return static_cast<int>(i);
    }
    return -1;
  }

  // Colouring comes first because the filter in `SayText` lets the interface's own colours
  // through.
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

std::unique_ptr<UI> NewUI(std::istream& in, std::ostream& out, std::ostream& err, int in_fd, int out_fd) {
  return std::make_unique<TerminalUI>(in, out, err, in_fd, out_fd);
}

std::unique_ptr<UI> NewStdUI() {
  return NewUI(std::cin, ColorableStdout(), ColorableStderr(), platform::kStdinFd, platform::kStdoutFd);
}

std::ostream& ColorableStdout() {
  // The static's initialiser runs once, at the first call; the comma drops the call's result.
  static const bool kEnabled = (platform::EnableColorSequences(platform::kStdoutFd), true);
  (void)kEnabled;
  return std::cout;
}

std::ostream& ColorableStderr() {
  // Standard error is a separate descriptor, so it is enabled separately.
  static const bool kEnabled = (platform::EnableColorSequences(platform::kStderrFd), true);
  (void)kEnabled;
  return std::cerr;
}

}  // namespace stowbay::kit::terminal
