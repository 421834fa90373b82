/*
 * Checks colours, prompts, tables and the interface that joins them by feeding scripted lines
 * through string streams and comparing the exact bytes written. `PipedUI` holds the streams and
 * sets the colour switch, which is shared by the whole process and therefore put back to off
 * afterwards. No terminal echoes the input here, so prompts write visible answers back themselves,
 * and the expected texts contain them. Each question consumes whole lines in order, which makes
 * the number of line feeds in an input part of the test.
 */
#include "kit/terminal/ui.h"

#include <gtest/gtest.h>

#include <sstream>

namespace stowbay::kit::terminal {
namespace {

const std::string kEsc = "\x1b";

// A UI over string streams, with colours switched as asked.
struct PipedUI {
  explicit PipedUI(std::string input, bool colors = false) : in(std::move(input)) {
    // The switch is global, so the `PipedUI` built last decides for every other one still alive.
    SetColorSupport(colors);
    ui = NewUI(in, out, err);
  }
  // Later tests expect colours off unless they ask for them, even when this one stopped at a
  // failed assertion.
  ~PipedUI() { SetColorSupport(false); }

  std::istringstream in;
  std::ostringstream out;
  std::ostringstream err;
  // Declared last and so destroyed first, while the streams it refers to still exist.
  std::unique_ptr<UI> ui;
};

// The colour functions read the switch at each call, so the same call gives plain text once it is
// off. A percent sign passes untouched because the text is not treated as a format.
TEST(Color, WrapsTextInAttributesOnlyWhenSwitchedOn) {
  SetColorSupport(true);
  EXPECT_EQ(FailureColor("a"), kEsc + "[31;1ma" + kEsc + "[0m");
  EXPECT_EQ(HeaderColor("h"), kEsc + "[1mh" + kEsc + "[0m");
  EXPECT_EQ(CommandColor("c"), kEsc + "[33;1mc" + kEsc + "[0m");
  EXPECT_EQ(AdvisoryColor("c"), kEsc + "[33;1mc" + kEsc + "[0m");
  EXPECT_EQ(SuccessColor("s"), kEsc + "[32;1ms" + kEsc + "[0m");
  EXPECT_EQ(EntityNameColor("e"), kEsc + "[36;1me" + kEsc + "[0m");
  EXPECT_EQ(PromptColor(">"), kEsc + "[36;1m>" + kEsc + "[0m");
  EXPECT_EQ(TableContentHeaderColor("t"), kEsc + "[36;1mt" + kEsc + "[0m");
  EXPECT_EQ(WarningColor("50%"), kEsc + "[35;1m50%" + kEsc + "[0m");
  EXPECT_EQ(Decolorize(FailureColor("a")), "a");
  SetColorSupport(false);
  EXPECT_EQ(FailureColor("a"), "a");
  EXPECT_EQ(WarningColor("50%"), "50%");
}

// A sequence is removed with no attribute or with one or two of them, ended by `m`, `K` or, as the
// `[1|` case shows, a bar. Three attributes or a three-digit number leave it in place, and so does
// a missing escape byte.
TEST(Color, DecolorizeRemovesColourAndEraseSequencesOnly) {
  struct Case {
    std::string input, want;
  } cases[] = {
      {kEsc + "[1mName" + kEsc + "[0m", "Name"},
      {kEsc + "[mplain" + kEsc + "[K", "plain"},
      {kEsc + "[31;1mred" + kEsc + "[0m and " + kEsc + "[36mcyan" + kEsc + "[0m", "red and cyan"},
      {kEsc + "[1;2;3mthree attributes", kEsc + "[1;2;3mthree attributes"},
      {kEsc + "[123mtoo long", kEsc + "[123mtoo long"},
      {kEsc + "[1|bar", "bar"},
      {"[1mno escape", "[1mno escape"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(Decolorize(c.input), c.want);
  }
}

// Only the exact words `true` and `false` override the terminal check. Every other setting here,
// including the empty one, `yes` and `TRUE`, follows whether the output is a terminal.
TEST(Color, DecisionFromSettingAndTerminal) {
  struct Case {
    std::string setting;
    bool terminal, want;
  } cases[] = {
      {"false", true, false}, {"false", false, false}, {"true", false, true}, {"true", true, true},
      {"yes", true, true},    {"yes", false, false},   {"", true, true},      {"", false, false},
      {"TRUE", false, false}, {"False", true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.setting + (c.terminal ? " on a terminal" : " redirected"));
    EXPECT_EQ(ColorsEnabledFor(c.setting, c.terminal), c.want);
  }
}

// A lone percent sign is kept when there are no values, but must be doubled once there are: `%d%%`
// with 50 gives `50%`. An empty text still writes its line feed.
TEST(UI, SayWritesVerbatimWithoutValuesAndFormatsWithValues) {
  PipedUI piped("");
  piped.ui->Say("50%");
  piped.ui->Say("%d%% of %s", 50, std::string("disk"));
  piped.ui->Say("");
  EXPECT_EQ(piped.out.str(), "50%\n50% of disk\n\n");
  EXPECT_EQ(piped.err.str(), "");
}

// `Warn` has no verbatim path, so `50%%` comes out as `50%` even without values.
TEST(UI, WarnIsAlwaysFormattedAndColoured) {
  PipedUI piped("", /*colors=*/true);
  piped.ui->Warn("50%%");
  piped.ui->Warn("Operation canceled.");
  EXPECT_EQ(piped.out.str(),
            kEsc + "[35;1m50%" + kEsc + "[0m\n" + kEsc + "[35;1mOperation canceled." + kEsc + "[0m\n");
}

// The two streams are compared separately, which shows that OK goes only to the output stream and
// failures only to the error stream.
TEST(UI, OkAndFailed) {
  PipedUI piped("");
  piped.ui->Ok();
  piped.ui->Failed("x");
  piped.ui->Failed("%s: %d", "code", 7);
  piped.ui->Failed("100%");
  EXPECT_EQ(piped.out.str(), "OK\n");
  EXPECT_EQ(piped.err.str(), "FAILED\nx\n\nFAILED\ncode: 7\n\nFAILED\n100%\n\n");

  // This second object turns colours on for the process, so `piped` must not be used after it.
  PipedUI colored("", /*colors=*/true);
  colored.ui->Ok();
  colored.ui->Failed("x");
  EXPECT_EQ(colored.out.str(), kEsc + "[32;1mOK" + kEsc + "[0m\n");
  // Only the word FAILED is coloured; the message and the empty line after it stay plain.
  EXPECT_EQ(colored.err.str(), kEsc + "[31;1mFAILED" + kEsc + "[0m\nx\n\n");
}

// The starting value decides both the capital letter in the hint and what an empty line means:
// from true, `[Y/n]` and an empty answer give true. Answers are trimmed before they are read and
// written back, so `  n ` with a carriage return shows as `n`, while letter case is ignored for
// the meaning but kept in the output.
TEST(Prompt, BooleanWithAllOptionsOff) {
  struct Case {
    std::string input;
    bool start;
    bool want;
    std::string output;
  } cases[] = {
      {"\n", false, false, "Continue? [y/N]> \n"},
      {"\n", true, true, "Continue? [Y/n]> \n"},
      {"YES\n", false, true, "Continue? [y/N]> YES\n"},
      {"  n \r\n", true, false, "Continue? [Y/n]> n\n"},
      {"maybe\ny\n", false, true,
       "Continue? [y/N]> maybe\nPlease enter 'y', 'n', 'yes' or 'no'.\nContinue? [y/N]> y\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    PipedUI piped(c.input);
    // The prompt takes its default from the destination, so it has to be set before `Resolve`.
    bool answer = c.start;
    ASSERT_TRUE(piped.ui->Prompt("Continue?").Resolve(&answer));
    EXPECT_EQ(answer, c.want);
    EXPECT_EQ(piped.out.str(), c.output);
  }
}

TEST(Prompt, RefusalMessagesAreRedWhenColoursAreOn) {
  PipedUI piped("maybe\nno\n", /*colors=*/true);
  bool answer = true;
  ASSERT_TRUE(piped.ui->Prompt("Continue?").Resolve(&answer));
  EXPECT_FALSE(answer);
  // Only the `>` is coloured; the space after it lies outside the sequence.
  const std::string marker = kEsc + "[36;1m>" + kEsc + "[0m ";
  EXPECT_EQ(piped.out.str(), "Continue? [Y/n]" + marker + "maybe\n" + kEsc +
                                 "[31;1mPlease enter 'y', 'n', 'yes' or 'no'." + kEsc + "[0m\n" +
                                 "Continue? [Y/n]" + marker + "no\n");
}

TEST(Prompt, QuestionTextFollowsOptions) {
  // The six lines are used up in this order: an empty one refused by the required `Sure`, `y`
  // accepted for it, three empty ones that keep the values of the next three prompts, and `x` for
  // `Region`.
  PipedUI piped("\ny\n\n\n\nx\n");
  bool flag = false;
  ASSERT_TRUE(piped.ui->Prompt("Sure", {.Required = true}).Resolve(&flag));
  std::string name = "bob";
  ASSERT_TRUE(piped.ui->Prompt("Name").Resolve(&name));
  ASSERT_TRUE(piped.ui->Prompt("Name", {.HideDefault = true}).Resolve(&name));
  bool hidden_flag = true;
  ASSERT_TRUE(piped.ui->Prompt("Sure", {.HideDefault = true}).Resolve(&hidden_flag));
  // A required prompt does not offer the current value: `kept` is missing from the question, just
  // as the hint for `Sure` has no capital letter.
  std::string required = "kept";
  ASSERT_TRUE(piped.ui->Prompt("Region", {.Required = true}).Resolve(&required));
  EXPECT_TRUE(flag);
  EXPECT_EQ(name, "bob");
  EXPECT_TRUE(hidden_flag);
  EXPECT_EQ(required, "x");
  EXPECT_EQ(piped.out.str(),
            "Sure [y/n]> \n"
            "Please enter value.\n"
            "Sure [y/n]> y\n"
            "Name (bob)> \n"
            "Name> \n"
            "Sure> \n"
            "Region> x\n");
}

// Each block uses another destination type, since the type decides what counts as a number and
// which refusal is shown.
TEST(Prompt, NumbersAreConvertedOrRefused) {
  {
    PipedUI piped("abc\n-3\n");
    long long count = 5;
    ASSERT_TRUE(piped.ui->Prompt("Count").Resolve(&count));
    EXPECT_EQ(count, -3);
    EXPECT_EQ(piped.out.str(), "Count (5)> abc\nPlease enter a valid number.\nCount (5)> -3\n");
  }
  {
    // An unsigned destination refuses any sign, even a plus. Both lines are used up by refusals,
    // so the third round meets the end of input and the count stays 1.
    PipedUI piped("-3\n+4\n");
    unsigned long long count = 1;
    auto result = piped.ui->Prompt("Count").Resolve(&count);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, "Could not read from input: EOF");
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(piped.out.str(),
              "Count (1)> -3\nPlease enter a valid number.\nCount (1)> +4\nPlease enter a valid number.\nCount (1)> ");
  }
  {
    // Exponents are accepted: 1.5e3 is stored as 1500.
    PipedUI piped("x\n1.5e3\n");
    double size = 0.25;
    ASSERT_TRUE(piped.ui->Prompt("Size").Resolve(&size));
    EXPECT_EQ(size, 1500.0);
    EXPECT_EQ(piped.out.str(), "Size (0.25)> x\nPlease enter a valid floating number.\nSize (0.25)> 1.5e3\n");
  }
  {
    // A signed destination accepts the leading plus that the unsigned one refuses.
    PipedUI piped("+12\n");
    int small = 0;
    ASSERT_TRUE(piped.ui->Prompt("N", {.HideDefault = true}).Resolve(&small));
    EXPECT_EQ(small, 12);
  }
  {
    // The digits are valid but do not fit an `int`, which gives a message of its own, and the
    // destination is left at 0.
    PipedUI piped("99999999999\n");
    int small = 0;
    auto result = piped.ui->Prompt("N", {.NoLoop = true}).Resolve(&small);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, "input is out of range");
    EXPECT_EQ(small, 0);
  }
}

// An empty optional is shown as `<nil>`, and an empty answer leaves it empty instead of creating a
// zero. The second prompt therefore shows `<nil>` again before 7 is stored.
TEST(Prompt, OptionalDestinationsGetAFreshValue) {
  PipedUI piped("\n7\n");
  std::optional<int> value;
  ASSERT_TRUE(piped.ui->Prompt("N").Resolve(&value));
  EXPECT_FALSE(value.has_value());
  ASSERT_TRUE(piped.ui->Prompt("N").Resolve(&value));
  EXPECT_EQ(value, 7);
  EXPECT_EQ(piped.out.str(), "N (<nil>)> \nN (<nil>)> 7\n");
}

// One refusal: `input` answered to a prompt with `options` gives `want_error`.
void ExpectRefusal(const std::string& input, const PromptOptions& options, const std::string& want_error) {
  SCOPED_TRACE(input);
  PipedUI piped(input);
  bool flag = false;
  std::string text;
  // The expected message picks the destination: the yes/no refusal can only come from a `bool`,
  // and the others are tried with a string.
  auto result = want_error.starts_with("input must") ? piped.ui->Prompt("Q", options).Resolve(&flag)
                                                     : piped.ui->Prompt("Q", options).Resolve(&text);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, want_error);
  // A refused answer must not reach the destination.
  EXPECT_EQ(text, "");
}

// The cases are calls rather than a table: GCC 12 at -O3 misreads the
// destruction of a table of options holding std::function members.
TEST(Prompt, NoLoopReturnsTheRefusal) {
  // Each input holds a single line, so a prompt that asked again would report the end of input
  // instead of the refusal expected here.
  ExpectRefusal("\n", {.Required = true, .NoLoop = true}, "input is empty");
  ExpectRefusal("maybe\n", {.NoLoop = true}, "input must be 'y', 'n', 'yes' or 'no'");
  ExpectRefusal("bad name\n",
                {.NoLoop = true,
                 .ValidateFunc =
                     [](const std::string& answer) -> base::Expected<void> {
                       if (answer.find(' ') != std::string::npos) return base::MakeError("no spaces, please");
                       return {};
                     }},
                "no spaces, please");
}

TEST(Prompt, ValidatorRefusalIsShownAndAskedAgain) {
  // The loop ends at the empty second line, so `good` is never read.
  PipedUI piped("bad name\n\ngood\n");
  std::string name = "old";
  PromptOptions options{.ValidateFunc = [](const std::string& answer) -> base::Expected<void> {
    if (answer.find(' ') != std::string::npos) return base::MakeError("no spaces, please");
    return {};
  }};
  ASSERT_TRUE(piped.ui->Prompt("Name", options).Resolve(&name));
  // The empty answer is accepted before the validator sees it.
  EXPECT_EQ(name, "old");
  EXPECT_EQ(piped.out.str(), "Name (old)> bad name\nno spaces, please\nName (old)> \n");
}

// An answer counts only once its line feed has arrived: `y` followed by the end of input is an
// error, although `y` alone would be valid. The destination keeps its value in each case.
TEST(Prompt, ReadErrorsEndThePrompt) {
  struct Case {
    std::string input;
  } cases[] = {{""}, {"y"}, {"maybe\ny"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    PipedUI piped(c.input);
    bool flag = false;
    auto result = piped.ui->Prompt("Continue?").Resolve(&flag);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, "Could not read from input: EOF");
    EXPECT_FALSE(flag);
  }
}

// An input that never ends and never holds a line feed, like /dev/zero.
class EndlessZeros : public std::streambuf {
 protected:
  int_type underflow() override {
    // Offers the same array again whenever it has been read through, so the zeros never run out.
    setg(buffer_, buffer_, buffer_ + sizeof buffer_);
    return traits_type::to_int_type(buffer_[0]);
  }

 private:
  char buffer_[4096] = {};
};

// Without a length limit `Resolve` would go on collecting bytes and never return. Hidden and
// visible input are both tried, as each must stop at the limit.
TEST(Prompt, EndlessLineFailsAtTheLengthLimit) {
  for (bool hidden : {false, true}) {
    SCOPED_TRACE(hidden ? "hidden" : "echoed");
    EndlessZeros zeros;
    std::istream in(&zeros);
    std::ostringstream out;
    std::ostringstream err;
    auto ui = NewUI(in, out, err);
    std::string answer;
    auto result = ui->Prompt("Name", {.HideInput = hidden}).Resolve(&answer);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, "Could not read from input: input longer than 8192 bytes");
    EXPECT_EQ(answer, "");
  }
  // The longest accepted answer.
  PipedUI piped(std::string(kMaxAnswerLength, 'a') + "\n");
  std::string answer;
  ASSERT_TRUE(piped.ui->Prompt("Name").Resolve(&answer));
  EXPECT_EQ(answer.size(), kMaxAnswerLength);
}

// Sends one text with seven control or direction characters through messages, formatted values,
// table cells and a choice list. Each of the seven must appear as one replacement character, with
// the printable rest of its sequence left visible as plain text.
TEST(UI, TextFromAServiceCannotControlTheTerminal) {
  const std::string hostile = "eu\x1b]2;owned\x07\x1b[2J\x1b[8mhidden\x1b[5m\u202Egnp.exe\u2066";
  const std::string bad = "\xEF\xBF\xBD";
  const std::string shown = "eu" + bad + "]2;owned" + bad + bad + "[2J" + bad + "[8mhidden" + bad + "[5m" + bad +
                            "gnp.exe" + bad;
  // Colours are off, so no escape byte at all may appear in the output; with colours on, the
  // interface's own sequences would defeat the searches below.
  PipedUI piped("1\n");
  piped.ui->Say(hostile);
  piped.ui->Say("Region: %s", hostile);
  piped.ui->Warn("%s", hostile);
  piped.ui->Failed(hostile);
  auto table = piped.ui->Table({"Name", "Host"});
  table->Add({hostile, hostile});
  table->Print();
  std::string choice;
  ASSERT_TRUE(piped.ui->ChoicesPrompt("Pick " + hostile, {hostile}).Resolve(&choice));
  EXPECT_EQ(choice, hostile);  // the value itself is unchanged
  const std::string all = piped.out.str() + piped.err.str();
  EXPECT_EQ(all.find('\x1b'), std::string::npos) << all;
  EXPECT_EQ(all.find('\x07'), std::string::npos) << all;
  EXPECT_NE(piped.out.str().find("Region: " + shown + "\n"), std::string::npos) << piped.out.str();
  EXPECT_NE(piped.out.str().find("1. " + shown + "\n"), std::string::npos) << piped.out.str();
  EXPECT_NE(piped.err.str().find(shown), std::string::npos) << piped.err.str();
}

// With colours on, the interface's own sequences must survive while those inside a value are
// replaced. The plain `[31m` in the value is replaced as well, so being a colour sequence is not
// enough to pass.
TEST(UI, OnlyItsOwnColoursReachTheTerminal) {
  PipedUI piped("", /*colors=*/true);
  const std::string foreign = "\x1b[8mhidden\x1b[31mred";
  const std::string foreign_shown = "\xEF\xBF\xBD[8mhidden\xEF\xBF\xBD[31mred";
  // The name is coloured before formatting, so the filter has to tell its sequence from those in
  // `foreign` within one finished line.
  piped.ui->Say("Namespace %s: %s", EntityNameColor("team"), foreign);
  piped.ui->Warn("%s", foreign);
  auto table = piped.ui->Table({"Name"});
  table->Add({foreign});
  table->Print();
  EXPECT_EQ(piped.out.str(), "Namespace " + kEsc + "[36;1mteam" + kEsc + "[0m: " + foreign_shown + "\n" + kEsc +
                                 "[35;1m" + foreign_shown + kEsc + "[0m\n" + kEsc + "[1mName" + kEsc + "[0m   \n" +
                                 kEsc + "[36;1m" + foreign_shown + kEsc + "[0m   \n");
}

// The header and the first cell are coloured by the table, so even a sequence the interface itself
// uses is replaced there. The second cell keeps its colour. The replaced text counts in the
// widths: the header takes 1+1+6 = 8 columns and the cell 1+6+2 = 9, so the header gets one space
// more before the gap of three.
TEST(UI, CellsTheTableColoursCannotBringColoursOfTheirOwn) {
  PipedUI piped("", /*colors=*/true);
  const std::string bad = "\xEF\xBF\xBD";
  auto table = piped.ui->Table({"N" + kEsc + "[31;1m", "State"});
  table->Add({kEsc + "[32;1mOK", SuccessColor("up")});
  table->Print();
  EXPECT_EQ(piped.out.str(), kEsc + "[1mN" + bad + "[31;1m" + kEsc + "[0m    " + kEsc + "[1mState" + kEsc +
                                 "[0m   \n" + kEsc + "[36;1m" + bad + "[32;1mOK" + kEsc + "[0m   " + kEsc +
                                 "[32;1mup" + kEsc + "[0m   \n");
}

// No output descriptor is given, so the output does not count as a terminal and even bytes that
// are not valid UTF-8 arrive unchanged. `SayData` adds its line feed although the data already
// ends with one.
TEST(UI, DataReachesAPipeUnchanged) {
  const std::string data = "a\x01\b\x1b]0;t\x07\x1b[8m\x7f\xC2\x9B\u202E\xff\n";
  PipedUI piped("", /*colors=*/true);
  piped.ui->DataWriter() << data;
  piped.ui->SayData(data);
  EXPECT_EQ(piped.out.str(), data + data + "\n");
}

// A visible answer would be written back for a pipe; a hidden one leaves just a line feed after
// the question. It is trimmed like other answers, and the empty first line is refused because the
// prompt is required.
TEST(Prompt, HiddenInputFromAPipeIsNotWrittenBack) {
  PipedUI piped("\n s3cret \n");
  std::string password;
  ASSERT_TRUE(piped.ui->Prompt("Password", {.Required = true, .HideInput = true}).Resolve(&password));
  EXPECT_EQ(password, "s3cret");
  EXPECT_EQ(piped.out.str(), "Password> \nPlease enter value.\nPassword> \n");
}

// The whole list is written again at every round. A number beyond the list and a text that is no
// number get the same refusal, and the empty parentheses show that the destination matches no
// choice.
TEST(ChoicesPrompt, AsksForANumberInRange) {
  PipedUI piped("3\nx\n2\n");
  std::string choice;
  ASSERT_TRUE(piped.ui->ChoicesPrompt("Pick one", {"a", "b"}).Resolve(&choice));
  EXPECT_EQ(choice, "b");
  const std::string question = "Pick one\n1. a\n2. b\nEnter a number ()> ";
  EXPECT_EQ(piped.out.str(), question + "3\nPlease enter a number between 1 to 2.\n" + question +
                                 "x\nPlease enter a number between 1 to 2.\n" + question + "2\n");
}

// The starting text is turned into a number for display. `b` stands at 1 and 3, and the later
// position is the one offered.
TEST(ChoicesPrompt, DefaultIsTheLastEqualChoice) {
  PipedUI piped("\n");
  std::string choice = "b";
  ASSERT_TRUE(piped.ui->ChoicesPrompt("Pick", {"b", "a", "b"}).Resolve(&choice));
  EXPECT_EQ(choice, "b");
  EXPECT_EQ(piped.out.str(), "Pick\n1. b\n2. a\n3. b\nEnter a number (3)> \n");
}

// Without a default an empty answer succeeds and leaves the text empty, but a required prompt
// refuses it and drops the parentheses from its question. Numbering starts at 1, so 0 is out of
// range.
TEST(ChoicesPrompt, EmptyAnswerKeepsTheValueUnlessRequired) {
  {
    PipedUI piped("\n");
    std::string choice;
    ASSERT_TRUE(piped.ui->ChoicesPrompt("Pick", {"a", "b"}).Resolve(&choice));
    EXPECT_EQ(choice, "");
  }
  {
    PipedUI piped("\n");
    std::string choice;
    auto result = piped.ui->ChoicesPrompt("Pick", {"a", "b"}, {.Required = true, .NoLoop = true}).Resolve(&choice);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, "input is empty");
    EXPECT_EQ(piped.out.str(), "Pick\n1. a\n2. b\nEnter a number> \n");
  }
  {
    PipedUI piped("0\n");
    std::string choice;
    auto result = piped.ui->ChoicesPrompt("Pick", {"a", "b"}, {.NoLoop = true}).Resolve(&choice);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, "input is out of range");
  }
}

// The destination type is checked before anything is written, so the output stays empty, and the
// prompt's message opens the error text.
TEST(ChoicesPrompt, NeedsATextDestination) {
  PipedUI piped("1\n");
  int number = 0;
  auto result = piped.ui->ChoicesPrompt("Pick", {"a"}).Resolve(&number);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, "Pick (unsupported destination type: *int)");
  EXPECT_EQ(piped.out.str(), "");
}

TEST(UI, Compositions) {
  // Six lines answer six questions: the empty third one accepts the default true, `2` selects
  // position 1, and the empty last one gives -1. The seventh question finds no line left and
  // returns the read error.
  PipedUI piped("bob\nhunter2\n\ny\n2\n\n");
  auto name = piped.ui->Ask("Name of %s", "user");
  ASSERT_TRUE(name);
  EXPECT_EQ(*name, "bob");
  auto password = piped.ui->AskForPassword("Password");
  ASSERT_TRUE(password);
  EXPECT_EQ(*password, "hunter2");
  auto confirmed = piped.ui->ConfirmWithDefault(true, "Really?");
  ASSERT_TRUE(confirmed);
  EXPECT_TRUE(*confirmed);
  auto deleted = piped.ui->Confirm("Delete %s?", "x");
  ASSERT_TRUE(deleted);
  EXPECT_TRUE(*deleted);
  auto selected = piped.ui->SelectOne({"eu", "us"}, "Region");
  ASSERT_TRUE(selected);
  EXPECT_EQ(*selected, 1);
  auto none = piped.ui->SelectOne({"eu", "us"}, "Region");
  ASSERT_TRUE(none);
  EXPECT_EQ(*none, -1);
  auto failed = piped.ui->Confirm("More?");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message, "Could not read from input: EOF");
  EXPECT_EQ(piped.out.str(),
            "Name of user> bob\n"
            "Password> \n"
            "Really?> \n"
            "Delete x?> y\n"
            "Region\n1. eu\n2. us\nEnter a number> 2\n"
            "Region\n1. eu\n2. us\nEnter a number> \n"
            "More?> ");
}

// Padding counts columns, not bytes or characters. The three fullwidth letters make the first
// column 6 wide, so `Name` is followed by 2+3 spaces and the single ideograph by 4+3. The last
// column gets only its gap of three.
TEST(Table, WideCharactersCountTwoColumns) {
  PipedUI piped("");
  auto table = piped.ui->Table({"Name", "Size"});
  table->Add({"\u4e16", "1"});
  table->Add({"\uff21\uff22\uff23", "22"});
  table->Print();
  EXPECT_EQ(piped.out.str(),
            "Name     Size   \n"
            "\u4e16       1   \n"
            "\uff21\uff22\uff23   22   \n");
}

// Colour sequences take no columns: the coloured `1` is padded by three spaces to the width of
// `Size`, followed by the gap of three, exactly as a plain `1` would be.
TEST(Table, HeaderBoldAndFirstCellColouredButWidthsIgnoreColour) {
  PipedUI piped("", /*colors=*/true);
  auto table = piped.ui->Table({"Name", "Size", "State"});
  table->Add({"\u4e16", FailureColor("1"), "a"});
  table->Add({"abcdef", "22", SuccessColor("ok")});
  table->Print();
  auto bold = [](const std::string& s) { return kEsc + "[1m" + s + kEsc + "[0m"; };
  auto cyan = [](const std::string& s) { return kEsc + "[36;1m" + s + kEsc + "[0m"; };
  EXPECT_EQ(piped.out.str(), bold("Name") + "     " + bold("Size") + "   " + bold("State") + "   \n" +  //
                                 cyan("\u4e16") + "       " + FailureColor("1") + "      a   \n" +        //
                                 cyan("abcdef") + "   22     " + SuccessColor("ok") + "   \n");
}

// Widths are summed per character, with marks and zero-width characters adding nothing. The
// literal with the invalid byte is split in two because a hexadecimal escape would otherwise take
// in the `a` as another digit.
TEST(Table, CombiningAndZeroWidthCharacters) {
  struct Case {
    std::string text;
    std::size_t want;
  } cases[] = {
      {"abc", 3},
      {"e\u0301", 1},            // e and a combining acute accent
      {"a\u200bb", 2},           // zero-width space
      {"\u4e16\u754c", 4},       // two wide ideographs
      {"\uac00", 2},             // Hangul syllable
      {"\U0001F600", 2},         // emoji
      {"\xff" "a", 2},           // an invalid byte counts one column
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(DisplayWidth(c.text), c.want);
  }
}

// The widest line of a cell sets the column, here `bb` with 2. A column without a further line is
// filled with spaces, so the second row still covers both columns.
TEST(Table, MultiLineCellsSpreadOverRows) {
  PipedUI piped("");
  auto table = piped.ui->Table({"A", "B"});
  table->Add({"a\nbb", "x"});
  table->Print();
  EXPECT_EQ(piped.out.str(),
            "A    B   \n"
            "a    x   \n"
            "bb      \n");
}

// The first `Print` fixes the first column at 15 columns, and the shorter row added later is still
// padded to that. A `Print` with no new rows writes nothing, not even the header.
TEST(Table, HeaderOnceAndWidthsNeverShrink) {
  PipedUI piped("");
  auto table = piped.ui->Table({"ID", "Tag"});
  table->Add({"long-identifier", "1"});
  table->Print();
  table->Add({"s", "2"});
  table->Print();
  table->Print();
  EXPECT_EQ(piped.out.str(),
            "ID                Tag   \n"
            "long-identifier   1   \n"
            "s                 2   \n");
}

// Rows counted first and then printed a part at a time line up exactly as
// when all are added and printed at once.
TEST(Table, WidenedRowsPrintedInPartsLineUpAsOne) {
  // The rows differ on purpose: wide characters, a missing last cell, a line feed, a tab, and the
  // widest number at the end.
  const std::vector<std::vector<std::string>> rows = {
      {"a", "1", "x"}, {"\u4e16\u754c-long", "22"}, {"b\nmulti-line", "3", "\tz"}, {"c", "4444", "y"}};
  PipedUI whole("");
  auto at_once = whole.ui->Table({"Name", "N", "Last"});
  for (const auto& row : rows) at_once->Add(row);
  at_once->Print();

  PipedUI parts("");
  auto table = parts.ui->Table({"Name", "N", "Last"});
  // All rows are measured before the first `Print`; otherwise the header and the first row would
  // be set to a width of 4, before `multi-line` with 10 is known.
  for (const auto& row : rows) table->Widen(row);
  for (const auto& row : rows) {
    table->Add(row);
    table->Print();
  }
  // Comparing the two outputs shows that they agree, and the literal text below then pins down
  // what they agree on. The row with two cells ends after its second one instead of being filled
  // up.
  EXPECT_EQ(parts.out.str(), whole.out.str());
  EXPECT_EQ(parts.out.str(),
            "Name         N      Last   \n"
            "a            1      x   \n"
            "\u4e16\u754c-long    22   \n"
            "b            3      \tz   \n"
            "multi-line             \n"
            "c            4444   y   \n");
}

}  // namespace
}  // namespace stowbay::kit::terminal
