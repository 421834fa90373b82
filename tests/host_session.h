#pragma once

// Writes a logged-in host session into a configuration home, as the host CLI
// leaves it after a login, so that the plugin can run against the emulator.

#include <string>

#include <nlohmann/json.hpp>

#include "base/expected.h"

namespace stowbay::testing {

struct HostSession {
  // The host's API endpoint; a staging marker in it makes a staging session.
  std::string api_endpoint = "https://cloud.orvane.example";
  std::string iam_endpoint;
  // As the host stores it: "Bearer " followed by the token.
  std::string iam_token;
  std::string iam_refresh_token;
  std::string account_id;
  std::string account_name;
  std::string region = "us-south";
  std::string locale = "en_US";
  // Further members of the host file, kept as they are.
  nlohmann::ordered_json extra = nlohmann::ordered_json::object();
};

// Write the host configuration file "config.json" of `session` into
// `config_home` (created when missing).
base::Expected<void> WriteHostSession(const std::string& config_home, const HostSession& session);

// Read the session from the ready file of `stowbay-emulator --ready-file`.
base::Expected<HostSession> HostSessionFromReadyFile(const std::string& ready_file);

}  // namespace stowbay::testing
