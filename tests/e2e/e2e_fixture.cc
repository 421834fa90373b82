/*
 * Gives a test its own temporary folder, a running emulator and a way to run the built program
 * through the shell. The constructor makes the folder and starts the emulator; Login then stores a
 * session below that folder, and Run passes input, output, error text and exit code through the
 * files in, out, err and rc there. Those names are reused by the next run, so one test object must
 * not have two runs going at once. The destructor stops the emulator before it removes the folder.
 */
#include "tests/e2e/e2e_fixture.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>

namespace stowbay::e2e {
namespace {

// Makes one shell word of any text. A quote closes the quoted part, adds an escaped quote and
// opens it again: it's becomes 'it'\''s'.
std::string ShellQuote(const std::string& word) {
  std::string quoted = "'";
  for (char c : word) {
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  return quoted + "'";
}

std::filesystem::path NewWorkDirectory() {
  std::random_device random;
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::filesystem::path candidate =
        std::filesystem::temp_directory_path() / ("stowbay-e2e-" + std::to_string(random()));
    std::error_code ec;
    // False also when the name is already there, so a folder returned here is new and shared with
    // no other test.
    if (std::filesystem::create_directory(candidate, ec)) return candidate;
  }
  return std::filesystem::temp_directory_path() / "stowbay-e2e";
}

}  // namespace

std::string ReadAll(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  // A file that cannot be opened yields an empty string. Tests rely on this when they poll for a
  // file or expect that nothing was written.
  text << in.rdbuf();
  return text.str();
}

void WriteAll(const std::filesystem::path& path, const std::string& text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

int UnusedLoopbackPort() {
  // Bind a port and close it again: nothing listens there afterwards.
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  // The port stays 0, which lets the kernel pick a free one; getsockname then tells which.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof(address);
  int port = 0;
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    port = ntohs(address.sin_port);
  }
  close(fd);
  return port;
}

std::string UnusedLoopbackURL() {
  // Port 1 is as unlikely to answer when no free port could be found.
  const int port = UnusedLoopbackPort();
  return "https://127.0.0.1:" + std::to_string(port == 0 ? 1 : port) + "/static/vexregions/regions.json";
}

EmulatorTest::EmulatorTest() : work_(NewWorkDirectory()) {
  auto started = emulator::Emulator::Start();
  // emulator_ stays null after a failed start, so a derived fixture has to check it before use.
  if (!started) {
    ADD_FAILURE() << "emulator: " << started.error().message;
    return;
  }
  emulator_ = std::move(*started);
  tokens_ = emulator_->IssueTokens();
}

EmulatorTest::~EmulatorTest() {
  if (emulator_) emulator_->Stop();
  std::error_code ignored;
  std::filesystem::remove_all(work_, ignored);
}

testing::HostSession EmulatorTest::Session() {
  testing::HostSession session;
  session.iam_endpoint = emulator_->BaseURL();
  session.iam_token = "Bearer " + tokens_.access_token;
  session.iam_refresh_token = tokens_.refresh_token;
  const emulator::State state = emulator_->Snapshot();
  session.account_id = state.identity.account_id;
  session.account_name = state.identity.account_name;
  return session;
}

void EmulatorTest::Login(const testing::HostSession& session) {
  auto written = testing::WriteHostSession(ConfigHome().string(), session);
  ASSERT_TRUE(written) << written.error().message;
}

std::string EmulatorTest::ShellCommand(const std::vector<std::string>& args,
                                      const std::vector<std::string>& environment) const {
  std::string build_dir = std::getenv("SB_BUILD_DIR") ? std::getenv("SB_BUILD_DIR") : ".";
  // The prefix goes in unquoted because it is shell text, such as "cd 'x' && ". The assignments
  // below come before those of the caller, and env lets the last one of a name win, so a test can
  // override them.
  std::string command = run_prefix_ + "env -i LANG=en_US.UTF-8 ORVANECLOUD_CONFIG_HOME=" + ShellQuote(ConfigHome().string()) +
                        " SSL_CERT_FILE=" + ShellQuote(emulator_->CAFile()) +
                        " SB_REGIONS_URL=" + ShellQuote(emulator_->RegionsURL()) +
                        " IAM_ENDPOINT=" + ShellQuote(emulator_->BaseURL()) + " ORVANECLOUD_COLOR=false" +
                        // A failure shows at once; the retry tests turn retries on.
                        " SB_HTTP_RETRIES=0";
  for (const std::string& variable : environment) command += " " + ShellQuote(variable);
  command += " " + ShellQuote((std::filesystem::path(build_dir) / "stowbay").string());
  for (const std::string& arg : args) command += " " + ShellQuote(arg);
  return command;
}

RunResult EmulatorTest::Run(const std::vector<std::string>& args, const std::vector<std::string>& environment,
                            const std::string& input) {
  WriteAll(work_ / "in", input);
  std::string command = ShellCommand(args, environment);
  // The shell writes $? itself, so a program ended by a signal reads as 128 plus its number: 130
  // for SIGINT.
  command += " <" + ShellQuote((work_ / "in").string()) + " >" + ShellQuote((work_ / "out").string()) + " 2>" +
             ShellQuote((work_ / "err").string()) + "; echo $? >" + ShellQuote((work_ / "rc").string());
  (void)std::system(command.c_str());
  RunResult result;
  result.code = std::atoi(ReadAll(work_ / "rc").c_str());
  result.out = ReadAll(work_ / "out");
  result.err = ReadAll(work_ / "err");
  return result;
}

nlohmann::json EmulatorTest::PluginSettings() const {
  std::string text = ReadAll(PluginDir() / "config.json");
  nlohmann::json settings = nlohmann::json::parse(text, nullptr, false);
  return settings.is_object() ? settings : nlohmann::json::object();
}

void EmulatorTest::WritePluginSettings(const nlohmann::json& settings) {
  WriteAll(PluginDir() / "config.json", settings.dump());
}

nlohmann::json EmulatorTest::HostFile() const {
  // Text that does not parse comes back as a discarded value instead of an exception;
  // PluginSettings turns that into an empty object.
  return nlohmann::json::parse(ReadAll(ConfigHome() / "config.json"), nullptr, false);
}

size_t EmulatorTest::RegionRequests() const { return emulator_->RequestsTo("/static/vexregions/regions.json").size(); }

}  // namespace stowbay::e2e
