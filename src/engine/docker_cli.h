#pragma once

// The Docker command-line program as the login and the import run it.

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/expected.h"

namespace stowbay::engine {

// The name of the program looked up on the executable search path.
inline constexpr std::string_view kDockerCommand = "docker";

// Return the full path of the Docker program, or an error when the search
// path holds none.
base::Expected<std::string> FindDocker();

// The collected output of a `docker login` and how it ended.
struct LoginOutcome {
  std::string output;
  std::optional<base::Error> error;
};

// Run `docker login -u <user> --password-stdin <host>` with `docker`, the
// password and a line end written to its standard input only, and collect
// its standard output and standard error together. After an interrupt
// passed on to it, the child is killed when it has not ended within
// `stop_grace`.
LoginOutcome DockerLogin(const std::string& docker, const std::string& host, const std::string& user,
                         const std::string& password, std::chrono::milliseconds stop_grace);

// Run `program` with `args` and hand every line of its standard output to
// `on_line` as it arrives; its standard error is discarded. Fails when the
// program cannot start or exits with a non-zero status ("exit status 1").
// After an interrupt passed on to it, the child is killed when it has not
// ended within `stop_grace`.
base::Expected<void> Exec(const std::string& program, const std::vector<std::string>& args,
                          const std::function<void(std::string_view line)>& on_line,
                          std::chrono::milliseconds stop_grace);

}  // namespace stowbay::engine
