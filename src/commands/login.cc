/*
 * Signs the local Docker client in to the registry with the user's refresh token. Run finds the
 * Docker program, gets the token, works out the hosts and then logs in to one after the other,
 * ending the command at the first failure. If content trust is switched on, it also prints the
 * setting for the trust server.
 */
#include "commands/login.h"

#include <string_view>

#include "base/parse_bool.h"
#include "commands/helpers.h"
#include "engine/docker_cli.h"
#include "i18n/i18n.h"
#include "kit/plugin/plugin_context.h"
#include "kit/terminal/color.h"
#include "kit/terminal/ui.h"
#include "kit/trace/printer.h"
#include "platform/environment.h"
#include "service/installation_settings.h"
#include "service/regions.h"

namespace stowbay::commands {
namespace {

using i18n::T;
using kit::terminal::CommandColor;
using kit::terminal::EntityNameColor;

// The user name the registry takes together with an IAM refresh token.
constexpr std::string_view kRefreshTokenUser = "iamrefresh";

// Whether the Docker client has content trust switched on: any value of
// DOCKER_CONTENT_TRUST other than a false spelling counts as on.
bool dctEnabled() {
  // An unset variable reads as empty and counts as off. A value that ParseBool cannot read is not
  // equal to false, so it counts as on.
  const std::string value = platform::GetEnv("DOCKER_CONTENT_TRUST");
  return !value.empty() && base::ParseBool(value) != false;
}

// "export" on shells that define SHELL (even as empty), "SET" on the
// Windows command prompt.
std::string getEnvVarKeyword() { return platform::LookupEnv("SHELL") ? "export" : "SET"; }

}  // namespace

std::unique_ptr<Login> NewLogin(UI& ui, PluginContext& context) {
  return std::make_unique<Login>(ui, context, service::NewBouncerAPIClient(context));
}

void Login::Run(const CommandLine& command_line) {
  if (!command_line.Args().empty()) FailWithUsage(command_line, ui_);
  IsLoggedIn(context_, ui_);

  auto docker = engine::FindDocker();
  // FailWithError must not return, since `*docker` is read below without another check.
  if (!docker) {
    FailWithError(T("SBC0045E", {{"DockerCmd", CommandColor(engine::kDockerCommand)}}), ui_);
  }
  // Fetched once and used for every host in the loop.
  const std::string token = service::GetIAMRefreshToken(context_);
  if (token.empty()) {
    FailWithError(T("SBC0016E", {{"Command", CommandColor(context_.CLIName() + " login")}}), ui_);
  }

  const std::string registry = service::GetRegistryDNS(context_);
  const std::string& primary_domain = service::Installation(context_.PluginDirectory()).primary_registry_domain;
  std::vector<std::string> hosts = {registry};
  // The check for an empty domain is needed because searching for an empty text always succeeds,
  // which would select all hosts for every registry. Outside the primary domain only the targeted
  // registry is used.
  if (!primary_domain.empty() && registry.find(primary_domain) != std::string::npos) {
    hosts = service::GetAllRegistryDNS(context_);
  }

  for (const std::string& host : hosts) {
    ui_.Say(T("SBC0042I", {{"RegistryDNS", EntityNameColor(host)}}));
    // The trace names the user and the host but not the token.
    kit::trace::Logger().Printf("Running %s login -u %s --password-stdin %s", *docker, kRefreshTokenUser, host);
    engine::LoginOutcome outcome =
        engine::DockerLogin(*docker, host, std::string(kRefreshTokenUser), token, DockerStopTimeout());
    // The user sees what Docker printed, while the error's own message goes to the trace. Hosts
    // handled before this one stay signed in.
    if (outcome.error) {
      kit::trace::Logger().Printf("docker login failed: %s", outcome.error->message);
      FailWithError(T("SBC0044E", {{"DockerLoginCmd", CommandColor("docker login")},
                                   {"RegistryDNS", EntityNameColor(host)},
                                   {"Error", outcome.output}}),
                    ui_);
    }
    ui_.Say(T("SBC0043I", {{"RegistryDNS", EntityNameColor(host)}}));
    WriteBouncerMessage(context_, ui_, *API);
    ui_.Say("");
  }

  // Only the targeted registry is named here, even after a login to several hosts.
  if (dctEnabled()) outputDCTExport(registry);
  ui_.Ok();
}

void Login::outputDCTExport(const std::string& registry) {
  ui_.Say("");
  ui_.Say(T("SBC0046I"));
  // The line is printed for the user to run, because a process cannot change the environment of
  // the shell that started it.
  ui_.Say(CommandColor(getEnvVarKeyword() + " DOCKER_CONTENT_TRUST_SERVER=https://" + registry + ":4443"));
}

}  // namespace stowbay::commands
