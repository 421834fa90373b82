/*
 * Drives the command-line application in-process and checks what it prints, what it returns and
 * what an action receives. The fixture registers four commands that share one recording action, so
 * a test runs a word list and then compares the exit code, the recorded values and the two string
 * streams. Streams and record live as long as the test, so tests that run several command lines
 * clear what an earlier run left behind. The expected exit codes are 0 for success and help, 1 for
 * option errors and 3 for an unknown command. The death test builds its own application, because
 * its action has to change between runs.
 */
#include "plugin/cli/app.h"

#include <gtest/gtest.h>

#include <functional>
#include <sstream>

namespace stowbay::plugin::cli {
namespace {

// What an action saw of its command line.
struct Seen {
  // Tells an action that ran with all defaults from one that was never called; the other fields
  // look the same in both cases.
  bool ran = false;
  std::vector<std::string> args;
  bool quiet = false;
  bool extended = false;
  std::string format;
  std::vector<std::string> build_args;
};

// Whether `command` declares an option named `name`.
bool Declares(const Command& command, std::string_view name) {
  // A declaration such as "quiet, q" holds several names, so each name from FlagNames is compared,
  // not the raw string. The recording action needs this check because reading an undeclared option
  // ends the process.
  for (const Flag& flag : command.flags) {
    for (const std::string& declared : FlagNames(flag)) {
      if (declared == name) return true;
    }
  }
  return false;
}

// The brackets keep word boundaries visible: {"a b"} gives "[a b]" while {"a", "b"} gives
// "[a][b]". An empty list gives "".
std::string Join(const std::vector<std::string>& words) {
  std::string out;
  for (const std::string& word : words) out += "[" + word + "]";
  return out;
}

class AppTest : public testing::Test {
 protected:
  // Both streams are declared before app_, so they exist when the application is constructed and
  // are destroyed after it.
  AppTest() : app_("stowbay", "0.1.368", out_, err_) {
    auto record = [this](const Context& c) {
      seen_.ran = true;
      seen_.args = c.Args();
      // Each read is guarded because the four commands declare different options; "api" declares
      // none, so its record holds only the arguments.
      if (Declares(c.command(), "quiet")) seen_.quiet = c.Bool("quiet");
      if (Declares(c.command(), "extended")) seen_.extended = c.Bool("extended");
      if (Declares(c.command(), "format")) seen_.format = c.String("format");
      if (Declares(c.command(), "build-arg")) seen_.build_args = c.StringSlice("build-arg");
    };
    // The option names are written both as "quiet, q" and as "output,o", so that splitting is
    // exercised with and without the blank after the comma.
    app_.commands() = {
        Command{"image-list", {"images"}, "List images.", "sb image-list", 
                {{"format", FlagKind::kText, "Format."}, {"quiet, q", FlagKind::kSwitch, "Quiet."}}, record},
        Command{"vulnerability-assessment", {"va"}, "Assess.", "sb va IMAGE",
                {{"output,o", FlagKind::kText, "Output."}, {"extended, e", FlagKind::kSwitch, "More."}}, record},
        Command{"build", {}, "Build.", "sb build",
                {{"build-arg", FlagKind::kTextList, "Arg."}, {"quiet, q", FlagKind::kSwitch, "Quiet."}}, record},
        Command{"api", {}, "Show the endpoint.", "sb api", {}, record},
    };
  }

  int Run(std::vector<std::string> words) {
    // Word 0 stands for the program name, so tests list only what follows it. The vector is taken
    // by value, which leaves the caller's case table unchanged.
    words.insert(words.begin(), "sb");
    return app_.Run(words);
  }

  std::ostringstream out_;
  std::ostringstream err_;
  App app_;
  Seen seen_;
};

TEST_F(AppTest, ParsesOptionsAndPositionalArguments) {
  // The args field holds the positional arguments in the bracketed form of Join, in the order in
  // which the action gets them.
  struct Case {
    std::vector<std::string> words;
    std::string args;
    bool quiet;
    bool extended;
    std::string format;
  };
  // The reordered results fit one rule: words from the first option on move ahead of the words
  // before it, but a "--" after the first word and all behind it stay at the end. So "A -e B -o
  // json" is read as "-e B -o json A"; parsing stops at B, and "-o" becomes a plain argument.
  // Likewise "a -q b -- c" is read as "-q b a -- c" and yields [b][a][--][c].
  const Case cases[] = {
      {{"image-list"}, "", false, false, ""},
      {{"images", "-q"}, "", true, false, ""},
      {{"image-list", "--quiet"}, "", true, false, ""},
      {{"image-list", "-quiet"}, "", true, false, ""},
      {{"image-list", "--q"}, "", true, false, ""},
      {{"image-list", "--quiet=false"}, "", false, false, ""},
      {{"image-list", "-q=true"}, "", true, false, ""},
      {{"image-list", "--format", "{{.ID}}"}, "", false, false, "{{.ID}}"},
      {{"image-list", "--format={{.ID}}"}, "", false, false, "{{.ID}}"},
      {{"image-list", "-format=a=b"}, "", false, false, "a=b"},
      {{"image-list", "--format="}, "", false, false, ""},
      // A value option takes the next word even when it looks like an option.
      {{"image-list", "--format", "-q"}, "", false, false, "-q"},
      // The last of two values wins.
      {{"image-list", "--format", "a", "--format", "b"}, "", false, false, "b"},
      // A switch takes no separate value: the next word is positional.
      {{"image-list", "-q", "true"}, "[true]", true, false, ""},
      {{"image-list", "a", "b"}, "[a][b]", false, false, ""},
      {{"image-list", "a", "-q"}, "[a]", true, false, ""},
      {{"image-list", "-q", "a"}, "[a]", true, false, ""},
      // Options between positional arguments: the words after the first
      // option come first.
      {{"va", "A", "--extended", "B"}, "[B][A]", false, true, ""},
      {{"va", "A", "-e", "B", "-o", "json"}, "[B][-o][json][A]", false, true, ""},
      // A lone "-" is positional and starts no reordering.
      {{"image-list", "-", "x"}, "[-][x]", false, false, ""},
      {{"image-list", "a", "-", "-q"}, "[a][-]", true, false, ""},
      // "--" ends the options.
      {{"image-list", "-q", "--", "-x"}, "[-x]", true, false, ""},
      {{"image-list", "a", "--", "-q"}, "[a][--][-q]", false, false, ""},
      {{"image-list", "a", "-q", "b", "--", "c"}, "[b][a][--][c]", true, false, ""},
      {{"image-list", "a", "-q", "--", "c"}, "[a][--][c]", true, false, ""},
      {{"image-list", "-q", "--", "c"}, "[c]", true, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Join(c.words));
    // Without a fresh record, a switch set by the previous case would still read as true here.
    seen_ = Seen();
    out_.str("");
    EXPECT_EQ(Run(c.words), 0) << out_.str();
    EXPECT_TRUE(seen_.ran);
    EXPECT_EQ(Join(seen_.args), c.args);
    EXPECT_EQ(seen_.quiet, c.quiet);
    EXPECT_EQ(seen_.extended, c.extended);
    EXPECT_EQ(seen_.format, c.format);
    // A successful parse prints nothing itself, and the recording action writes nothing either.
    EXPECT_EQ(out_.str(), "");
  }
}

TEST_F(AppTest, RepeatableOptionCollectsEveryValue) {
  // Mixes the separate and the "=" form of the value. Only the first "=" splits, so
  // "--build-arg=B=2" yields "B=2". The "." in front of the options still ends up as the
  // positional argument.
  EXPECT_EQ(Run({"build", ".", "--build-arg", "A=1", "--build-arg=B=2", "-q"}), 0);
  EXPECT_EQ(Join(seen_.build_args), "[A=1][B=2]");
  EXPECT_EQ(Join(seen_.args), "[.]");
  EXPECT_TRUE(seen_.quiet);
}

TEST_F(AppTest, OptionErrorsPrintTheExplanationAndHelp) {
  // The widest cell, "--format value", has 14 characters and gets 2 blanks; "--quiet, -q" has 11
  // and gets 5, so both texts start in the same column.
  const std::string help =
      "NAME:\n   image-list - List images.\n\nUSAGE:\n   sb image-list\n\nOPTIONS:\n"
      "   --format value  Format.\n   --quiet, -q     Quiet.\n";
  struct Case {
    std::vector<std::string> words;
    std::string first_line;
  };
  // Messages show the option with one dash however it was typed. Two different names of one option
  // clash, whereas repeating the same name is allowed, as "--format a --format b" shows in the
  // parsing test. The "images" case expects help under the main name, not the alias.
  const Case cases[] = {
      {{"image-list", "--bogus"}, "Incorrect Usage: flag provided but not defined: -bogus"},
      {{"image-list", "-x=1"}, "Incorrect Usage: flag provided but not defined: -x"},
      {{"image-list", "--format"}, "Incorrect Usage: flag needs an argument: -format"},
      {{"image-list", "--quiet=yes"}, "Incorrect Usage: invalid boolean value \"yes\" for -quiet: parse error"},
      {{"image-list", "---q"}, "Incorrect Usage: bad flag syntax: ---q"},
      {{"image-list", "-=q"}, "Incorrect Usage: bad flag syntax: -=q"},
      {{"image-list", "-q", "--quiet"}, "Cannot use two forms of the same flag: q quiet"},
      {{"images", "x", "--quiet", "-q"}, "Cannot use two forms of the same flag: q quiet"},
      {{"image-list", "-h", "--help"}, "Cannot use two forms of the same flag: h help"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Join(c.words));
    seen_ = Seen();
    out_.str("");
    EXPECT_EQ(Run(c.words), 1);
    EXPECT_FALSE(seen_.ran);
    EXPECT_EQ(out_.str(), c.first_line + "\n\n" + help);
    // Nothing in this loop may write to err_, so it is never cleared and one stray message would
    // fail this case and the later ones.
    EXPECT_EQ(err_.str(), "");
  }
}

TEST_F(AppTest, HelpOptionShowsCommandHelpWithoutRunning) {
  // The "x" in front checks that help is still found after a positional argument. seen_ is not
  // reset in the loop, so a run in one round would also fail the following rounds.
  for (const char* help : {"--help", "-h", "-help", "--h", "--help=true"}) {
    SCOPED_TRACE(help);
    out_.str("");
    EXPECT_EQ(Run({"api", "x", help}), 0);
    EXPECT_FALSE(seen_.ran);
    // A command without options has no OPTIONS block.
    EXPECT_EQ(out_.str(), "NAME:\n   api - Show the endpoint.\n\nUSAGE:\n   sb api\n");
  }
  out_.str("");
  // An explicit false turns the help option off again, and the action runs as usual.
  EXPECT_EQ(Run({"api", "--help=false"}), 0);
  EXPECT_TRUE(seen_.ran);
  EXPECT_EQ(out_.str(), "");
}

TEST_F(AppTest, InstalledHelpTemplateIsAligned) {
  app_.set_command_help_template([](const Command& c) {
    std::string text = "N ";
    text += c.name;
    text += '\n';
    // The expected text has just two option lines, so the help option accepted by each command is
    // not part of c.flags.
    for (const Flag& f : c.flags) {
      text += ' ';
      // FlagHelpLine puts a tab between names and text, and the application aligns the template's
      // result. The wider cell has 25 characters with its leading blank, so both texts start after
      // 27.
      text += FlagHelpLine(f);
      text += '\n';
    }
    return text;
  });
  EXPECT_EQ(Run({"va", "-h"}), 0);
  EXPECT_EQ(out_.str(), "N vulnerability-assessment\n --output value, -o value  Output.\n --extended, -e            More.\n");
}

TEST_F(AppTest, UnknownCommandIsExitCodeThree) {
  // The "-q" is not reported: the unknown name alone decides the result, and the message goes to
  // err_ instead of out_.
  EXPECT_EQ(Run({"nope", "-q"}), 3);
  EXPECT_EQ(err_.str(), "No help topic for 'nope'\n");
  EXPECT_EQ(out_.str(), "");
  err_.str("");
  EXPECT_EQ(Run({"help", "nope"}), 3);
  EXPECT_EQ(err_.str(), "No help topic for 'nope'\n");
  // Names are case-sensitive.
  err_.str("");
  EXPECT_EQ(Run({"API"}), 3);
  EXPECT_EQ(err_.str(), "No help topic for 'API'\n");
}

TEST_F(AppTest, ApplicationLevelSwitchesAndHelpCommand) {
  EXPECT_EQ(Run({"--version"}), 0);
  EXPECT_EQ(out_.str(), "stowbay version 0.1.368\n");
  out_.str("");
  EXPECT_EQ(Run({"-v"}), 0);
  EXPECT_EQ(out_.str(), "stowbay version 0.1.368\n");

  // The empty list runs the program name alone and must print the same help as the explicit
  // requests. The longest command cell, "vulnerability-assessment, va", has 28 characters, which
  // puts the descriptions 30 columns after the indent. The help command is listed although the
  // fixture does not register it.
  for (std::vector<std::string> words : {std::vector<std::string>{}, {"-h"}, {"--help"}, {"help"}, {"h"}}) {
    SCOPED_TRACE(Join(words));
    out_.str("");
    EXPECT_EQ(Run(words), 0);
    EXPECT_EQ(out_.str(),
              "NAME:\n   stowbay\n\nUSAGE:\n   stowbay [global options] command [command options] [arguments...]\n\n"
              "VERSION:\n   0.1.368\n\nCOMMANDS:\n"
              "     image-list, images            List images.\n"
              "     vulnerability-assessment, va  Assess.\n"
              "     build                         Build.\n"
              "     api                           Show the endpoint.\n"
              "     help, h                       Shows a list of commands or help for one command\n\n"
              "GLOBAL OPTIONS:\n   --help, -h     show help\n   --version, -v  print the version\n");
  }
  out_.str("");
  EXPECT_EQ(Run({"help", "images"}), 0);
  EXPECT_EQ(out_.str(),
            "NAME:\n   image-list - List images.\n\nUSAGE:\n   sb image-list\n\nOPTIONS:\n"
            "   --format value  Format.\n   --quiet, -q     Quiet.\n");
  // seen_ is never reset in this test, so this covers all the runs above.
  EXPECT_FALSE(seen_.ran);

  out_.str("");
  EXPECT_EQ(Run({"--bogus"}), 1);
  // rfind with position 0 can match only at the start, so this is a prefix test; the help after
  // "NAME:" is not compared. The message has a full stop after "Usage" where option errors of a
  // command have a colon.
  EXPECT_EQ(out_.str().rfind("Incorrect Usage. flag provided but not defined: -bogus\n\nNAME:", 0), 0u);
}

TEST(ContextDeathTest, ReadingAnUndeclaredOptionIsAProgrammingError) {
  std::ostringstream out;
  std::ostringstream err;
  App app("stowbay", "0.1.368", out, err);
  // The action captures this variable by reference, so assigning a new function changes what the
  // next run reads without rebuilding the application. It must be assigned before a run, since
  // calling an empty std::function throws.
  std::function<void(const Context&)> read;
  app.commands() = {Command{"build", {}, "Build.", "sb build",
                            {{"file, f", FlagKind::kText, "File."},
                             {"quiet, q", FlagKind::kSwitch, "Quiet."},
                             {"build-arg", FlagKind::kTextList, "Arg."}},
                            [&read](const Context& c) { read(c); }}};
  // The option is given as "-f" and read below as both "file" and "f", which shows that a value is
  // shared by all names of its option.
  const std::vector<std::string> words = {"sb", "build", "-f", "Dockerfile", "--build-arg", "A=1", "."};

  // Every name of a declared option reads, given or not; --help is declared
  // for every command.
  read = [](const Context& c) {
    EXPECT_EQ(c.String("file"), "Dockerfile");
    EXPECT_EQ(c.String("f"), "Dockerfile");
    EXPECT_TRUE(c.IsSet("f"));
    EXPECT_FALSE(c.Bool("quiet"));
    EXPECT_FALSE(c.IsSet("q"));
    EXPECT_EQ(c.StringSlice("build-arg"), std::vector<std::string>{"A=1"});
    EXPECT_FALSE(c.Bool("help"));
  };
  EXPECT_EQ(app.Run(words), 0);

  struct Case {
    std::string name;
    std::function<void(const Context&)> read;
  };
  // Near misses of declared names: a cut-off name, wrong case, a plural, a name never declared,
  // and the whole declaration string, which is not itself a name.
  const Case cases[] = {
      {"fil", [](const Context& c) { (void)c.String("fil"); }},
      {"Quiet", [](const Context& c) { (void)c.Bool("Quiet"); }},
      {"build-args", [](const Context& c) { (void)c.StringSlice("build-args"); }},
      {"tag", [](const Context& c) { (void)c.IsSet("tag"); }},
      {"file, f", [](const Context& c) { (void)c.String("file, f"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    read = c.read;
    // The statement runs in a child process, so the abort leaves this process and app usable for
    // the next case. The text is a regular expression matched against the child's stderr; the
    // names used here contain no special characters.
    EXPECT_DEATH(app.Run(words), "internal error: .*assertion failed: the command declares the option \"" + c.name + "\"");
  }
}

TEST(FlagHelpLine, PrefixesNamesAndMarksValues) {
  // One-letter names get one dash and longer names two. "value" follows each name of an option
  // that takes one, for single and repeatable options alike.
  EXPECT_EQ(FlagHelpLine({"force, f", FlagKind::kSwitch, "F."}), "--force, -f\tF.");
  EXPECT_EQ(FlagHelpLine({"output,o", FlagKind::kText, "O."}), "--output value, -o value\tO.");
  EXPECT_EQ(FlagHelpLine({"build-arg", FlagKind::kTextList, "B."}), "--build-arg value\tB.");
}

}  // namespace
}  // namespace stowbay::plugin::cli
