/*
 * Carries a login session between two files. One function reads the IAM endpoint, tokens and
 * account from the emulator's ready file into a HostSession, and the other writes such a session
 * out as config.json. A caller can change the session in between, for example its region. File
 * errors come back through base::Expected.
 */
#include "tests/host_session.h"

#include <filesystem>
#include <fstream>
#include <sstream>

namespace stowbay::testing {

base::Expected<void> WriteHostSession(const std::string& config_home, const HostSession& session) {
  std::error_code ec;
  std::filesystem::create_directories(config_home, ec);
  if (ec) return base::MakeError("cannot create " + config_home + ": " + ec.message());
  nlohmann::ordered_json host = {
      {"APIEndpoint", session.api_endpoint},
      {"ConsoleEndpoint", ""},
      {"CloudType", "public"},
      {"CloudName", "orvanecloud"},
      {"Region", session.region},
      {"RegionID", session.region},
      {"IAMEndpoint", session.iam_endpoint},
      {"IAMToken", session.iam_token},
      {"IAMRefreshToken", session.iam_refresh_token},
      {"Account", {{"GUID", session.account_id}, {"Name", session.account_name}, {"Owner", ""}}},
      {"ResourceGroup", {{"GUID", ""}, {"Name", ""}, {"State", ""}, {"Default", false}, {"QuotaID", ""}}},
      {"Locale", session.locale},
      {"Trace", ""},
      {"ColorEnabled", "false"},
      {"CheckCLIVersionDisabled", true},
      {"UsageStatsDisabled", true},
      {"SDKVersion", "1.2.0"},
  };
  // Runs after the fixed members, so an entry of the same name replaces the one above.
  for (const auto& [key, value] : session.extra.items()) host[key] = value;
  const std::string path = (std::filesystem::path(config_home) / "config.json").string();
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) return base::MakeError("cannot write " + path);
  out << host.dump(2) << "\n";
  // Closing flushes the buffer and marks the stream failed on an error, so the check below also
  // catches a write that failed late.
  out.close();
  std::filesystem::permissions(path, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write, ec);
  if (!out) return base::MakeError("cannot write " + path);
  return {};
}

base::Expected<HostSession> HostSessionFromReadyFile(const std::string& ready_file) {
  std::ifstream in(ready_file, std::ios::binary);
  if (!in) return base::MakeError("cannot read " + ready_file);
  std::stringstream text;
  text << in.rdbuf();
  // With exceptions off, bad JSON yields a discarded value, which is not an object and so shares
  // the error below.
  nlohmann::json ready = nlohmann::json::parse(text.str(), nullptr, false);
  if (!ready.is_object()) return base::MakeError(ready_file + " is not a JSON object");
  HostSession session;
  // Missing members become empty strings; api_endpoint, region and locale keep their defaults.
  session.iam_endpoint = ready.value("iam_endpoint", "");
  session.iam_token = ready.value("iam_token", "");
  session.iam_refresh_token = ready.value("iam_refresh_token", "");
  session.account_id = ready.value("account_id", "");
  session.account_name = ready.value("account_name", "");
  return session;
}

}  // namespace stowbay::testing
