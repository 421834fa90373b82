/*
 * Runs an image build by handing the parsed options to the build front end, with the registry
 * service's build client as its engine. Run resolves the context path, completes and validates the
 * tag, sets the options as text flags and then executes the build. The adapter class gives the
 * front end its output streams and that client.
 */
#include "commands/build.h"

#include <filesystem>

#include "buildfront/build.h"
#include "commands/helpers.h"
#include "engine/utf8_path.h"
#include "i18n/i18n.h"
#include "kit/plugin/plugin_context.h"
#include "kit/terminal/ui.h"
#include "kit/trace/printer.h"
#include "platform/terminal.h"
#include "service/regions.h"
#include "service/remote_build.h"

namespace stowbay::commands {
namespace {

using i18n::T;

// The command-line context handed to the build front end: the process's
// streams and the remote build client as its engine.
class testcli : public buildfront::BuildCLI {
 public:
  testcli(UI& ui, service::BuildClient* client) : ui_(ui), C(client) {}

  buildfront::EngineClient& Client() override { return *C; }
  std::ostream& Out() override { return ui_.Writer(); }
  std::ostream& Err() override { return kit::terminal::ColorableStderr(); }
  bool OutIsTerminal() override { return platform::IsTerminal(platform::kStdoutFd); }
  // The service's texts may not steer the terminal.
  std::string Printable(std::string_view text) override { return kit::terminal::ReplaceControlCharacters(text); }

 private:
  UI& ui_;
  // Not owned: the client has to outlive this object.
  service::BuildClient* C;
};

}  // namespace

std::unique_ptr<ImageBuild> NewImageBuild(UI& ui, PluginContext& context) {
  return std::make_unique<ImageBuild>(ui, context, service::NewBouncerAPIClient(context));
}

std::string ProcessTag(PluginContext& context, std::string_view tag) {
  if (tag.empty()) return std::string(tag);
  // For "ns/app:1" the first part is "ns", without a dot, so the registry host goes in front;
  // "host.example/app" comes back unchanged.
  const std::string_view first = tag.substr(0, tag.find('/'));
  if (first.find('.') != std::string_view::npos) return std::string(tag);
  // "/ns/app" has an empty first part and gets here; without dropping its slash the result would
  // have two slashes after the host.
  if (tag.front() == '/') tag.remove_prefix(1);
  return service::GetRegistryDNS(context) + "/" + std::string(tag);
}

void ImageBuild::Run(const CommandLine& command_line) {
  const std::vector<std::string>& args = command_line.Args();
  // This must not return: args.front() below is undefined on an empty list.
  if (args.empty()) FailWithUsage(command_line, ui_);
  IsLoggedIn(context_, ui_);

  std::error_code ec;
  const std::string& given = args.front();
  const std::filesystem::path context_path = std::filesystem::absolute(engine::Utf8Path(given), ec);
  if (ec) {
    kit::trace::Logger().Printf("Error parsing build context path: %v", ec.message());
    FailWithError(T("SBC0410E"), ui_);
  }

  const bool no_cache = GetBool("no-cache", command_line);
  const bool quiet = GetBool("quiet", command_line);
  const bool pull = GetBool("pull", command_line);
  const std::string tag = ProcessTag(context_, command_line.String("tag"));
  // Checked after ProcessTag, so the name validated is the full one that the build receives.
  if (auto valid = ValidateImageName(tag); !valid) {
    kit::trace::Logger().Printf("Invalid image name: %v", valid.error().message);
    FailWithError(T("SBI0101E"), ui_);
  }
  const std::string dockerfile = command_line.String("file");
  const std::vector<std::string> build_args = command_line.StringSlice("build-arg");

  service::BuildClient client(context_, *API);
  API->SetHTTPClient(service::BuildHTTPClient());
  // The adapter points to the client and the build command is made from the adapter, so the
  // declaration order matters: destruction runs build, adapter, client.
  testcli cli(ui_, &client);

  std::unique_ptr<buildfront::BuildCommand> build = buildfront::NewBuildCommand(cli);
  auto set = [&](std::string_view name, const std::string& value) {
    if (auto done = build->SetFlag(name, value); !done) FailWithError(done.error().message, ui_);
  };
  auto text = [](bool value) { return std::string(value ? "true" : "false"); };
  set("tag", tag);
  set("no-cache", text(no_cache));
  set("quiet", text(quiet));
  set("pull", text(pull));
  // Content trust is never applied, whatever the environment says.
  set("disable-content-trust", "true");
  set("file", dockerfile);
  // A repeatable option: one SetFlag call per value, in command-line order, and none when no value
  // was given.
  for (const std::string& arg : build_args) set("build-arg", arg);

  if (auto built = build->Execute({engine::Utf8(context_path)}); !built) FailWithError(built.error().message, ui_);
  ui_.Say("");
  ui_.Ok();
}

}  // namespace stowbay::commands
