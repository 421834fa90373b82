#pragma once

// Runs the built `stowbay` against an in-process emulator, with a scrubbed
// environment and a temporary configuration home holding a logged-in host
// session.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "emulator/emulator.h"
#include "tests/host_session.h"

namespace stowbay::e2e {

struct RunResult {
  int code = -1;
  std::string out;
  std::string err;
};

std::string ReadAll(const std::filesystem::path& path);
void WriteAll(const std::filesystem::path& path, const std::string& text);

class EmulatorTest : public ::testing::Test {
 protected:
  EmulatorTest();
  ~EmulatorTest() override;

  // The session of a fresh login at the emulator, not yet written.
  testing::HostSession Session();
  // Write `session` as the host file.
  void Login(const testing::HostSession& session);

  // Run `stowbay` with `args`; `environment` entries ("NAME=value") are added
  // to the scrubbed environment; `input` is its standard input.
  RunResult Run(const std::vector<std::string>& args, const std::vector<std::string>& environment = {},
                const std::string& input = "");
  // The shell command that `Run` runs, without its redirections.
  std::string ShellCommand(const std::vector<std::string>& args, const std::vector<std::string>& environment) const;

  std::filesystem::path ConfigHome() const { return work_ / "home"; }
  std::filesystem::path PluginDir() const { return ConfigHome() / "plugins" / "stowbay"; }
  // The plugin settings as stored (an empty object when there are none).
  nlohmann::json PluginSettings() const;
  void WritePluginSettings(const nlohmann::json& settings);
  nlohmann::json HostFile() const;
  // Number of region list requests the emulator received.
  size_t RegionRequests() const;

  // Shell words put in front of every run of `stowbay` (limits, time-outs).
  std::string run_prefix_;
  std::filesystem::path work_;
  std::unique_ptr<emulator::Emulator> emulator_;
  emulator::SessionTokens tokens_;
};

// A loopback port nothing listens on (a listener's, closed again); 0 when
// none could be had.
int UnusedLoopbackPort();

// The emulator's address with the port of a closed listener instead.
std::string UnusedLoopbackURL();

}  // namespace stowbay::e2e
