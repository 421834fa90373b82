/*
 * Runs the plugin in process with its real catalogue and compares the metadata answer, help texts,
 * parser errors and exit codes with fixed texts. The metadata tests enter through StartWithArgs,
 * while the CommandRunTest fixture calls RegPlugin::Run directly with a UI over string streams.
 * The tests share the process environment, so one that sets SB_HIDDEN must clear it again, or
 * later tests would find the hidden command offered. They also share the catalogue, whose texts
 * are looked up once per process.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sstream>

#include "kit/plugin/plugin_context.h"
#include "kit/terminal/ui.h"
#include "plugin/command_catalogue.h"
#include "plugin/plugin.h"
#include "plugin/reg_plugin.h"
#include "plugin/test_environment.h"

namespace stowbay::plugin {
namespace {

// Set before the catalogue looks up its texts.
const testing::EnglishHost english_host;

// Returns the whole answer to a metadata request with the hidden commands switched on or off. The
// variable is set or removed explicitly, so a value inherited from the shell can't change the
// result, and it is removed again before returning.
std::string Metadata(bool hidden) {
  if (hidden) {
    EXPECT_TRUE(platform::SetEnv("SB_HIDDEN", "1"));
  } else {
    EXPECT_TRUE(platform::UnsetEnv("SB_HIDDEN"));
  }
  RegPlugin plugin;
  std::ostringstream out;
  EXPECT_EQ(StartWithArgs(plugin, {"SendMetadata"}, out), 0);
  EXPECT_TRUE(platform::UnsetEnv("SB_HIDDEN"));
  return out.str();
}

// The announced names in catalogue order. Positions matter: the tests below address
// vulnerability-assessment as index 14 and build as index 19, so an entry inserted before them
// shifts those numbers too.
const char* const kVisibleNames[] = {
    "info", "namespace-add", "namespace-rm", "namespace-list", "api", "image-list", "image-rm",
    "image-inspect", "image-tag", "login", "token-list", "token-rm", "token-add", "token-get",
    "vulnerability-assessment", "quota", "quota-set", "plan", "plan-upgrade", "build", "region",
    "region-set", "exemption-list", "exemption-add", "exemption-rm", "exemption-types", "kx-archive-load",
    "iam-policies-enable", "image-prune"};

// Compares raw text at both ends of the answer, then parses it to check the records in between.
// The raw parts fix field order and escaping, which parsing would lose.
TEST(SendMetadata, AnnouncesTheVisibleCatalogue) {
  std::string json = Metadata(false);
  const std::string head =
      R"({"Name":"stowbay","Aliases":null,"Version":{"Major":0,"Minor":1,"Build":368},)"
      R"("MinCliVersion":{"Major":0,"Minor":4,"Build":2},"Namespaces":[{"ParentName":"","Name":"sb",)"
      R"("Aliases":null,"Description":"Commands for interacting with Orvane Cloud Stowbay."}],"Commands":[)"
      R"({"Namespace":"sb","Name":"info","Alias":"","Aliases":null,)"
      R"("Description":"Information about the current Orvane Cloud Stowbay command session.",)"
      R"("Usage":"Information about the current Orvane Cloud Stowbay command session.",)"
      R"("Flags":[{"Name":"verbose","Description":"Displays extra information.","HasValue":false,"Hidden":false}],)"
      R"("Hidden":false},)";
  EXPECT_EQ(json.substr(0, head.size()), head);
  const std::string tail =
      R"({"Namespace":"sb","Name":"iam-policies-enable","Alias":"","Aliases":null,)"
      R"("Description":"If you are using IAM authentication, this command enables fine-grained authorization.",)"
      R"("Usage":"orvanecloud sb iam-policies-enable","Flags":[],"Hidden":false},)"
      // Our own command comes after the others.
      R"({"Namespace":"sb","Name":"image-prune","Alias":"","Aliases":null,)"
      R"("Description":"Delete the older tags of each repository and keep the newest. Nothing is deleted without --force.",)"
      R"("Usage":"orvanecloud sb image-prune [--namespace NAMESPACE] [--keep N] [--older-than DURATION] [--force | -f]\n)"
      R"(Without --force, nothing is deleted: the command lists the images that it would delete.","Flags":[)"
      R"({"Name":"namespace","Description":"Optional: Consider only the images in this namespace.","HasValue":true,"Hidden":false},)"
      R"({"Name":"keep","Description":"Optional: The number of the newest tags to keep in each repository (default 5).",)"
      R"("HasValue":true,"Hidden":false},)"
      R"({"Name":"older-than","Description":"Optional: Delete only tags created longer ago than this, for example 30d, )"
      R"(12h or 90m.","HasValue":true,"Hidden":false},)"
      R"({"Name":"force, f","Description":"Optional: Delete the images. Without this option nothing is deleted.",)"
      R"("HasValue":false,"Hidden":false}],"Hidden":false}],)"
      R"("SDKVersion":{"Major":0,"Minor":2,"Build":1}})";
  // Without this the unsigned subtraction below would wrap for a short answer, and substr would
  // throw.
  ASSERT_GE(json.size(), tail.size());
  EXPECT_EQ(json.substr(json.size() - tail.size()), tail);
  EXPECT_NE(json.find(R"({"Namespace":"sb","Name":"namespace-rm","Alias":"","Aliases":null,)"
                      R"("Description":"Delete a namespace from your account, and also deletes all images within that namespace.",)"
                      R"("Usage":"orvanecloud sb namespace-rm NAMESPACE [--force | -f]\nNAMESPACE is the name of the namespace to delete.",)"
                      R"("Flags":[{"Name":"force, f","Description":"Optional: Force the command to run with no user prompts.",)"
                      R"("HasValue":false,"Hidden":false}],"Hidden":false})"),
            std::string::npos);
  // Angle brackets are escaped.
  EXPECT_NE(json.find(R"(\u003cREPOSITORY\u003e:\u003cTAG\u003e)"), std::string::npos);

  nlohmann::json parsed = nlohmann::json::parse(json);
  const nlohmann::json& commands = parsed["Commands"];
  // A mismatch must stop the test, since the loop indexes kVisibleNames by the number of announced
  // commands.
  ASSERT_EQ(commands.size(), std::size(kVisibleNames));
  for (std::size_t i = 0; i < commands.size(); ++i) {
    SCOPED_TRACE(kVisibleNames[i]);
    EXPECT_EQ(commands[i]["Name"], kVisibleNames[i]);
    // Short names travel in Alias, so Aliases stays null. Flags is a list even for a command
    // without options, as iam-policies-enable shows above with [].
    EXPECT_TRUE(commands[i]["Aliases"].is_null());
    EXPECT_TRUE(commands[i]["Flags"].is_array());
    EXPECT_EQ(commands[i]["Namespace"], "sb");
    EXPECT_EQ(commands[i]["Hidden"], false);
  }
  // Collecting just the commands that have an alias makes the comparison work both ways: a missing
  // alias fails it, and so does one on a command that should have none.
  std::map<std::string, std::string> aliases;
  for (const nlohmann::json& command : commands) {
    if (command["Alias"] != "") aliases[command["Name"]] = command["Alias"];
  }
  EXPECT_EQ(aliases, (std::map<std::string, std::string>{{"namespace-list", "namespaces"},
                                                         {"image-list", "images"},
                                                         {"token-list", "tokens"},
                                                         {"vulnerability-assessment", "va"},
                                                         {"exemption-list", "exemptions"}}));
  // Both sides are dumped from parsed values, which sorts the object keys alike, so spacing and
  // key order in the expected text don't matter. The order of the flags still does.
  EXPECT_EQ(commands[19]["Flags"].dump(),
            nlohmann::json::parse(R"([
      {"Name":"no-cache","Description":"Optional: If specified, cached image layers from previous builds are not used in this build.","HasValue":false,"Hidden":false},
      {"Name":"pull","Description":"Optional: If specified, the base images are pulled even if an image with a matching tag already exists on the build host.","HasValue":false,"Hidden":false},
      {"Name":"quiet, q","Description":"Optional: If specified, the build output is suppressed unless an error occurs.","HasValue":false,"Hidden":false},
      {"Name":"build-arg","Description":"Optional: Specify an additional build argument in the format 'KEY=VALUE'. The value of each build argument is available as an environment variable when you specify an ARG line that matches the key in your Dockerfile.","HasValue":true,"Hidden":false},
      {"Name":"file, f","Description":"Optional: Specify the location of the Dockerfile relative to the build context. If not specified, the default is 'PATH/Dockerfile', where PATH is the root of the build context.","HasValue":true,"Hidden":false},
      {"Name":"tag, t","Description":"The full name for the image that you want to build, which includes the registry URL and namespace.","HasValue":true,"Hidden":false}
    ])").dump());
  // This name has no space after its comma, unlike "force, f", and goes to the host as written.
  // The help for the same option still shows "--output value, -o value".
  EXPECT_EQ(commands[14]["Flags"][0]["Name"], "output,o");
  EXPECT_EQ(commands[14]["Flags"][0]["Description"],
            "Optional: The command output is returned in the chosen format (supported formats: 'text', 'json').");
}

TEST(SendMetadata, HiddenCommandComesLastWhenEnabled) {
  std::string json = Metadata(true);
  nlohmann::json parsed = nlohmann::json::parse(json);
  ASSERT_EQ(parsed["Commands"].size(), 30u);
  const std::string hidden =
      R"({"Namespace":"sb","Name":"hidden-test","Alias":"","Aliases":null,)"
      R"("Description":"THIS COMMAND SHOULD ALWAYS BE HIDDEN BEHIND AN ENV VAR. DO NOT DELETE. DO NOT UNHIDE",)"
      R"("Usage":"orvanecloud sb hidden-test [--format FORMAT]","Flags":[{"Name":"format",)"
      R"("Description":"Optional: Formats the command output by using the specified Go template.",)"
      R"("HasValue":true,"Hidden":false}],"Hidden":false}],"SDKVersion")";
  // The expected text runs on to SDKVersion, so a match also proves that the entry is the last
  // command. Its Hidden field is false all the same: the variable decides whether it is announced,
  // not this flag.
  EXPECT_NE(json.find(hidden), std::string::npos);
}

// A visible entry added to the catalogue without a runner fails here, before a user can call it.
TEST(CommandCatalogue, EveryVisibleCommandRunsItsCommandObject) {
  const CommandCatalogue& catalogue = GetCommandCatalogue();
  ASSERT_EQ(catalogue.visible.size(), std::size(kVisibleNames));
  for (const CommandEntry& entry : catalogue.visible) {
    SCOPED_TRACE(entry.name);
    EXPECT_NE(entry.run, nullptr);
  }
  // The hidden command runs nothing.
  ASSERT_EQ(catalogue.hidden.size(), 1u);
  EXPECT_EQ(catalogue.hidden.front().run, nullptr);
}

// Runs the plugin's command line with a UI over string streams.
class CommandRunTest : public ::testing::Test {
 protected:
  // Each call gets a new plugin and a new context, but the streams belong to the fixture, so
  // output from several calls adds up until out_ is cleared. Entering at Run skips the metadata
  // check and the SetLocale call of StartWithArgs.
  int Run(std::vector<std::string> args) {
    RegPlugin plugin;
    plugin.ui = kit::terminal::NewUI(in_, out_, err_);
    std::unique_ptr<PluginContext> context = InitPluginContext("stowbay");
    return plugin.Run(*context, args);
  }

  std::istringstream in_;
  std::ostringstream out_;
  std::ostringstream err_;
};

const std::string kNamespaceRmHelp =
    "NAME:\n"
    "namespace-rm - Delete a namespace from your account, and also deletes all images within that namespace.\n"
    "\n"
    "USAGE:\n"
    "   orvanecloud sb namespace-rm NAMESPACE [--force | -f]\n"
    "NAMESPACE is the name of the namespace to delete.\n"
    "\n"
    "OPTIONS:\n"
    "   --force, -f  Optional: Force the command to run with no user prompts.\n"
    "\n";

TEST_F(CommandRunTest, HelpIsExact) {
  struct Case {
    std::vector<std::string> args;
    std::string want;
  };
  // Help is asked for as --help, -h and -help, after an argument, and through the alias va, which
  // still prints the full name. A command without options, such as api, gets no OPTIONS block.
  // Descriptions start two spaces after the longest option: "--configuration-issues, -c" takes 26
  // characters, so "--output value, -o value" with 24 is followed by four spaces. Part of the va
  // usage is taken from the catalogue instead of being spelled out.
  const Case cases[] = {
      {{"namespace-rm", "--help"}, kNamespaceRmHelp},
      {{"namespace-rm", "NS", "-h"}, kNamespaceRmHelp},
      {{"api", "-h"},
       "NAME:\napi - Display Orvane Cloud Stowbay API endpoint.\n\nUSAGE:\n   orvanecloud sb api\n\n"},
      {{"va", "--help"},
       "NAME:\n"
       "vulnerability-assessment - Display detailed vulnerability assessment reports for one or more images in "
       "Orvane Cloud Stowbay.\n"
       "\n"
       "USAGE:\n"
       "   orvanecloud sb vulnerability-assessment IMAGE [IMAGE...] [--extended | -e] [--vulnerabilities | -v] "
       "[--configuration-issues | -c] [--output FORMAT | -o FORMAT]\n"
       "IMAGE is the name of an image in Orvane Cloud Stowbay.\n"
       + GetCommandCatalogue().visible[14].usage.substr(GetCommandCatalogue().visible[14].usage.find("To find")) + "\n"
       "\n"
       "OPTIONS:\n"
       "   --output value, -o value    Optional: The command output is returned in the chosen format "
       "(supported formats: 'text', 'json').\n"
       "   --vulnerabilities, -v       Optional: The command output is restricted to show vulnerabilities only.\n"
       "   --configuration-issues, -c  Optional: The command output is restricted to show configuration issues "
       "only.\n"
       "   --extended, -e              Optional: The command output shows additional fix information for "
       "vulnerable packages.\n"
       "   --exit-code value           Optional: Exit with this code (1 to 125) when an image has active issues or "
       "its scan is not finished.\n"
       "   --wait value                Optional: Wait up to this long (for example 90s or 5m) for scans that are not "
       "finished before reporting.\n"
       "   --sarif value               Optional: Also write the results to this file as a SARIF 2.1.0 log.\n"
       "\n"},
      {{"quota-set", "-help"},
       "NAME:\n"
       "quota-set - Set your storage and traffic quotas for Orvane Cloud Stowbay.\n"
       "\n"
       "USAGE:\n"
       "   orvanecloud sb quota-set [--storage STORAGE] [--traffic TRAFFIC]\n"
       "\n"
       "OPTIONS:\n"
       "   --storage value  Optional: Specify a storage quota in megabytes for Orvane Cloud Stowbay.\n"
       "   --traffic value  Optional: Specify a pull traffic quota in megabytes for Orvane Cloud Stowbay.\n"
       "\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.front() + " " + c.args.back());
    out_.str("");
    EXPECT_EQ(Run(c.args), 0);
    EXPECT_EQ(out_.str(), c.want);
  }
}

// Parser errors return 1 and print the message, an empty line and the command's help to the
// output. Unknown commands return 3 and leave the output empty.
TEST_F(CommandRunTest, OptionErrorsAndUnknownCommands) {
  EXPECT_EQ(Run({"namespace-rm", "--force", "-f"}), 1);
  EXPECT_EQ(out_.str(), "Cannot use two forms of the same flag: f force\n\n" + kNamespaceRmHelp);
  out_.str("");
  // The message names the option with one dash, although it was typed with two.
  EXPECT_EQ(Run({"namespace-rm", "--bogus"}), 1);
  EXPECT_EQ(out_.str(), "Incorrect Usage: flag provided but not defined: -bogus\n\n" + kNamespaceRmHelp);
  out_.str("");
  // With SB_HIDDEN unset, the hidden command is as unknown as a misspelt one.
  EXPECT_EQ(Run({"hidden-test"}), 3);
  // Run gives SendMetadata no special meaning. StartWithArgs would pass both of these on to Run as
  // well, since the request must be that one word alone and in that exact case.
  EXPECT_EQ(Run({"SendMetadata", "x"}), 3);
  EXPECT_EQ(Run({"sendmetadata"}), 3);
  EXPECT_EQ(out_.str(), "");
}

// The name ht is accepted for the hidden command although the metadata announces no alias for it.
// The run ends with 0 and prints nothing, as the entry has no runner.
TEST_F(CommandRunTest, HiddenCommandRunsWhenEnabled) {
  ASSERT_TRUE(platform::SetEnv("SB_HIDDEN", "1"));
  // EXPECT lets the test go on after a wrong exit code, where ASSERT would leave before the
  // variable is cleared for later tests.
  EXPECT_EQ(Run({"ht", "--format", "x"}), 0);
  ASSERT_TRUE(platform::UnsetEnv("SB_HIDDEN"));
  EXPECT_EQ(out_.str(), "");
}

}  // namespace
}  // namespace stowbay::plugin
