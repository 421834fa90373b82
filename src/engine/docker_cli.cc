#include "engine/docker_cli.h"

#include "platform/process.h"

namespace stowbay::engine {

base::Expected<std::string> FindDocker() { return platform::LookPath(std::string(kDockerCommand)); }

LoginOutcome DockerLogin(const std::string& docker, const std::string& host, const std::string& user,
                         const std::string& password, std::chrono::milliseconds stop_grace) {
  // The password never goes on the command line, where other users of the
  // machine could read it from the process list.
  platform::CollectedOutput collected =
      platform::RunCollectingOutput(docker, {"login", "-u", user, "--password-stdin", host}, password + "\n",
                                    stop_grace);
  return {std::move(collected.output), std::move(collected.error)};
}

base::Expected<void> Exec(const std::string& program, const std::vector<std::string>& args,
                          const std::function<void(std::string_view line)>& on_line,
                          std::chrono::milliseconds stop_grace) {
  return platform::RunStreamingLines(program, args, on_line, stop_grace);
}

}  // namespace stowbay::engine
