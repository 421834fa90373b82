// The container-engine commands login and kx-archive-load of the built
// executable: against a recording stand-in for `docker` for the command's own
// behaviour, and against the real Docker CLI, podman and a real
// `docker-registry` where those are installed.

#include <gtest/gtest.h>
#include <httplib.h>
#include <openssl/sha.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <regex>
#include <set>
#include <thread>

#include <nlohmann/json.hpp>

#include "engine/test_archives.h"
#include "tests/e2e/e2e_fixture.h"

namespace stowbay::e2e {
namespace {

namespace fs = std::filesystem;
using engine::testing::TestEntry;
using engine::testing::WriteTestTar;

// SetUp and RestartEmulator give the emulator this namespace. Expected outputs below spell it out
// as "/ns1/", so a new value has to be changed there too.
constexpr const char* kNamespace = "ns1";

std::string SystemPath() {
  const char* path = std::getenv("PATH");
  return path ? path : "/usr/local/bin:/usr/bin:/bin";
}

// The full path of `name` on the test's own search path, or empty.
std::string FindTool(const std::string& name) {
  // Cuts one folder off the front per round. With "/a:/b" the first round tries /a/name and leaves
  // "/b"; the second finds no colon, tries /b/name and stops.
  std::string rest = SystemPath();
  while (!rest.empty()) {
    const size_t colon = rest.find(':');
    const fs::path candidate = fs::path(rest.substr(0, colon)) / name;
    if (access(candidate.c_str(), X_OK) == 0) return candidate.string();
    if (colon == std::string::npos) break;
    rest.erase(0, colon + 1);
  }
  return {};
}

// Writes the high half of a byte first, so 0x1f gives "1f" and the 32 bytes of a digest give 64
// characters. SavedImage names layers and configurations by it.
std::string Sha256Hex(const std::string& data) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), digest);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  for (unsigned char byte : digest) {
    hex += kHex[byte >> 4];
    hex += kHex[byte & 15];
  }
  return hex;
}

// Builds the archive through one fixed file name in `scratch` and removes it again, so nested
// archives must be built one after the other: the inner bytes are complete before the outer call
// starts. In the entries, '0' is a file, '1' a hard link, '2' a symbolic link and '5' a folder;
// the third field is the content or the link target.
std::string TarBytes(const fs::path& scratch, const std::vector<TestEntry>& entries, bool gzip = false) {
  const fs::path file = scratch / "scratch.tar";
  EXPECT_TRUE(WriteTestTar(file.string(), entries, gzip));
  std::string bytes = ReadAll(file);
  fs::remove(file);
  return bytes;
}

// An image archive in the engine's save format: one layer with one file, the
// image configuration, "manifest.json" and "repositories".
std::string SavedImage(const fs::path& scratch, const std::string& repository, const std::string& tag) {
  // The file name and text depend on the repository, so two images get different layers and with
  // them different layer folders and configuration names.
  const std::string layer = TarBytes(scratch, {{"hello-" + Sha256Hex(repository).substr(0, 8) + ".txt", '0',
                                                "hello from " + repository + "\n"}});
  // The layer is not compressed, so the digest of its bytes serves both as the folder name and as
  // the diff_id, which is defined over the uncompressed tar.
  const std::string layer_id = Sha256Hex(layer);
  const nlohmann::json config = {
      {"architecture", "amd64"},
      {"os", "linux"},
      {"config", {{"Cmd", {"/hello.txt"}}}},
      {"rootfs", {{"type", "layers"}, {"diff_ids", {"sha256:" + layer_id}}}},
  };
  const std::string config_text = config.dump();
  // The configuration is named by the digest of its own text. It has to be dumped once and that
  // string stored, or the name and the content could differ.
  const std::string config_name = Sha256Hex(config_text) + ".json";
  const nlohmann::json manifest = nlohmann::json::array(
      {{{"Config", config_name}, {"RepoTags", {repository + ":" + tag}}, {"Layers", {layer_id + "/layer.tar"}}}});
  const nlohmann::json repositories = {{repository, {{tag, layer_id}}}};
  return TarBytes(scratch, {{config_name, '0', config_text},
                            {layer_id + "/", '5', "", 0755},
                            {layer_id + "/layer.tar", '0', layer},
                            {"manifest.json", '0', manifest.dump()},
                            {"repositories", '0', repositories.dump()}});
}

// Two repository lines that differ in indentation and quoting. The load test expects both to be
// rewritten with their own indentation and quotes kept, and the other lines unchanged.
const std::string kValues =
    "replicaCount: 1\n"
    "image:\n"
    "  repository: mycorp/app\n"
    "  tag: \"1.0\"\n"
    "sidecar:\n"
    "    repository: \"mycorp/web\"\n";

// A packaged Helm chart "app" 1.0.0 with `values`.
std::string Chart(const fs::path& scratch, const std::string& values = kValues) {
  return TarBytes(scratch,
                  {{"app/Chart.yaml", '0', "apiVersion: v2\nname: app\nversion: 1.0.0\n"},
                   {"app/values.yaml", '0', values},
                   {"app/templates/deployment.yaml", '0', "kind: Deployment\n"}},
                  true);
}

// The entries of a gzip-compressed tar file: name -> content.
std::map<std::string, std::string> ReadTarGz(const fs::path& path) {
  const auto entries = engine::testing::ReadTestTarGz(path.string());
  return {entries.begin(), entries.end()};
}

// The names in `folder`, or none when it does not exist.
std::set<std::string> Listing(const fs::path& folder) {
  // Looks at one level only and returns a set, so a test can compare the whole content of a folder
  // regardless of directory order. A missing folder sets `error` at once and the loop does not
  // run.
  std::set<std::string> names;
  std::error_code error;
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    names.insert(it->path().filename().string());
  }
  return names;
}

// Sets mode 0750 in place of whatever the file had. WriteAll has closed the file by then, which
// matters because Linux refuses to execute a file that is still open for writing.
void WriteExecutable(const fs::path& path, const std::string& text) {
  WriteAll(path, text);
  fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
}

// A real `docker-registry` on a free loopback port with htpasswd
// authentication for the user iamrefresh, its storage in `folder`.
class RegistryServer {
 public:
  // Creates the password file, writes a configuration, starts the server as a child process and
  // waits until it answers. A constructor cannot return an error, so problems end up in missing_,
  // which the tests turn into a skip.
  RegistryServer(const fs::path& folder, const std::string& password) {
    const std::string registry = FindTool("docker-registry");
    const std::string htpasswd = FindTool("htpasswd");
    if (registry.empty() || htpasswd.empty()) {
      missing_ = "docker-registry and htpasswd (Debian packages docker-registry, apache2-utils)";
      return;
    }
    fs::create_directories(folder / "data");
    const fs::path users = folder / "htpasswd";
    // -B selects bcrypt, the hash the registry's htpasswd authentication accepts; -c creates the
    // file and -i reads the password from standard input.
    const std::string command = "'" + htpasswd + "' -Bci '" + users.string() + "' iamrefresh >/dev/null 2>&1";
    // The password goes on standard input (-i), not on the command line.
    FILE* pipe = popen(command.c_str(), "w");
    if (pipe) {
      fputs(password.c_str(), pipe);
      // Waits for htpasswd to end, so the password file is complete before the registry starts.
      pclose(pipe);
    }
    port_ = UnusedLoopbackPort();
    // With relativeurls the registry sends locations without a host, so a client that reaches it
    // through another address, as the podman test does through the emulator, stays with the
    // address it used.
    WriteAll(folder / "config.yml",
             "version: 0.1\nlog:\n  level: error\nstorage:\n  filesystem:\n    rootdirectory: " +
                 (folder / "data").string() + "\n  delete:\n    enabled: true\nhttp:\n  addr: 127.0.0.1:" +
                 std::to_string(port_) + "\n  relativeurls: true\nauth:\n  htpasswd:\n    realm: test\n    path: " +
                 users.string() + "\n");
    pid_ = fork();
    if (pid_ == 0) {
      const std::string log = (folder / "registry.log").string();
      // Both streams go to one log: standard output empties it, standard error then appends. The
      // parent quotes this log when the server does not come up.
      freopen(log.c_str(), "w", stdout);
      freopen(log.c_str(), "a", stderr);
      execl(registry.c_str(), registry.c_str(), "serve", (folder / "config.yml").c_str(), nullptr);
      // Reached only when execl fails. _exit skips the exit handlers and stdio buffers the child
      // inherited from the test process, which must run and be flushed there alone.
      _exit(127);
    }
    httplib::Client client("127.0.0.1", port_);
    // Up to 400 tries 50 ms apart, about 20 seconds of waiting. A 401 is the sign of readiness: it
    // shows that the server answers and that authentication is in force, since the request carries
    // no password.
    for (int attempt = 0; attempt < 400; ++attempt) {
      if (auto answer = client.Get("/v2/"); answer && answer->status == 401) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    missing_ = "docker-registry did not start: " + ReadAll(folder / "registry.log");
  }
  ~RegistryServer() {
    // The child is also stopped when it started but did not answer in time. The test for a
    // positive pid is needed because kill(-1) would signal every process the user may reach.
    // Waiting for the child means it has finished writing to its folder before the fixture deletes
    // it.
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }

  // Why the registry cannot be used; empty when it runs.
  const std::string& missing() const { return missing_; }
  std::string Host() const { return "127.0.0.1:" + std::to_string(port_); }
  std::string URL() const { return "http://" + Host(); }

  // The repositories the registry lists, asked with the user's password.
  std::vector<std::string> Catalog(const std::string& password) const {
    httplib::Client client("127.0.0.1", port_);
    client.set_basic_auth("iamrefresh", password.c_str());
    auto answer = client.Get("/v2/_catalog");
    // No answer or a refused one gives an empty list, which a comparison with the expected names
    // then reports.
    if (!answer || answer->status != 200) return {};
    return nlohmann::json::parse(answer->body).value("repositories", std::vector<std::string>{});
  }

 private:
  // Holds the reason for a skip and is at the same time the state of the object: empty means that
  // the server answered.
  std::string missing_;
  int port_ = 0;
  // -1 until fork has run, so the destructor leaves processes alone when the tools were not found.
  pid_t pid_ = -1;
};

// Adds two folders below work_ to the emulator fixture: bin_, put first on the search path, where
// a test places its own `docker`, and cwd_, where the command runs. Archive names in the tests are
// relative to cwd_, and the import folder appears there too.
class EngineCommands : public EmulatorTest {
 protected:
  void SetUp() override {
    // A failed start leaves emulator_ null. A fatal failure in SetUp keeps the test body from
    // running, so the bodies can use the pointer without a check.
    ASSERT_TRUE(emulator_);
    Login(Session());
    bin_ = work_ / "bin";
    fs::create_directories(bin_);
    cwd_ = work_ / "cwd";
    fs::create_directories(cwd_);
    // Run puts this shell text before the command. A test that needs more, such as a limit,
    // appends to it rather than replacing it, or the command would start in another folder.
    run_prefix_ = "cd '" + cwd_.string() + "' && ";
    emulator_->Update([](emulator::State& state) { state.namespaces = {"other", kNamespace}; });
  }

  // Restart the emulator with `options`, keeping the session logged in.
  void RestartEmulator(emulator::Options options) {
    // A new emulator starts with its own state and tokens, so the session is written again and the
    // namespaces are set again. Calls such as BaseURL and RegistryHost have to be made after this,
    // not carried over from the old one.
    emulator_->Stop();
    auto started = emulator::Emulator::Start(options);
    ASSERT_TRUE(started) << started.error().message;
    emulator_ = std::move(*started);
    tokens_ = emulator_->IssueTokens();
    Login(Session());
    emulator_->Update([](emulator::State& state) { state.namespaces = {"other", kNamespace}; });
  }

  // Let every region name `host` as its only registry host.
  void UseRegistryHost(const std::string& host) {
    // Sets the primary domain along with the list, so that both name the same host. The host is
    // captured by value and lives in the function object itself.
    emulator_->Update([host](emulator::State& state) {
      for (emulator::Region& region : state.regions) {
        region.registry_urls = {host};
        region.primary_domain = host;
      }
    });
  }

  // A `docker` that records its arguments and its standard input in
  // "docker.log", prints a line per call and fails the calls in `failing`
  // ("load", "tag", "push", "login").
  void FakeDocker(const std::string& failing = "", const std::string& extra = "") {
    // `extra` runs after the arguments are logged and before the login reads its secret, so it can
    // replace the rest of the script by exiting. The failing verbs are matched as whole words
    // between blanks: with "push" the text is " push ", which matches $1 = push but not load.
    // Success prints two lines, the second ending in a carriage return and newline, so the tests
    // also see how the plugin treats that. The log is appended to, also across runs and rewritten
    // scripts.
    WriteExecutable(bin_ / "docker",
                    "#!/bin/sh\nlog='" + (work_ / "docker.log").string() +
                        "'\nprintf 'args:%s\\n' \"$*\" >> \"$log\"\n" + extra +
                        "if [ \"$1\" = login ]; then IFS= read -r secret; printf 'stdin:%s\\n' \"$secret\" >> "
                        "\"$log\"; fi\n"
                        "case ' " + failing + " ' in *\" $1 \"*) echo \"$1 refused: denied\"; exit 1;; esac\n"
                        "echo \"$1 done\"\nprintf 'second line of %s\\r\\n' \"$1\"\n");
  }

  RunResult RunWithPath(const std::vector<std::string>& args, std::vector<std::string> environment = {},
                        const std::string& input = "") {
    // The two inserts go to the front, so the order is ORVANECLOUD_CLI, PATH, the caller's
    // entries, HOME, DOCKER_CONFIG. As the last assignment wins in env, a caller can replace PATH
    // but not HOME or DOCKER_CONFIG, which keeps docker's files inside the work folder. bin_ comes
    // before the system path, so a `docker` written there hides an installed one.
    environment.insert(environment.begin(), "PATH=" + bin_.string() + ":" + SystemPath());
    environment.insert(environment.begin(), "ORVANECLOUD_CLI=orvanecloud");
    environment.push_back("HOME=" + (work_ / "userhome").string());
    environment.push_back("DOCKER_CONFIG=" + (work_ / "docker-config").string());
    return Run(args, environment, input);
  }

  // Write the product archive "product.tgz" into the working folder: two
  // images, the chart (with `values`) and the manifest.
  fs::path WriteProduct(const std::string& values = kValues, const std::string& name = "product.tgz") {
    // The chart lists just one of the two images, while its values name both; the load test
    // expects both names in the values to be rewritten.
    const nlohmann::json manifest = {
        {"manifest-revision", "1"},
        {"charts", {{{"archive", "charts/app-1.0.0.tgz"}, {"images", {"mycorp/app"}}}}},
        {"images",
         {{{"image", "mycorp/app"}, {"tag", "1.0"}, {"archive", "images/app.tar"}},
          {{"image", "mycorp/web"}, {"tag", "2.1"}, {"archive", "images/web.tar"}}}},
    };
    const fs::path product = cwd_ / name;
    // EXPECT rather than ASSERT, since a fatal assertion returns without a value and this method
    // returns a path.
    EXPECT_TRUE(WriteTestTar(product.string(),
                             {{"manifest.json", '0', manifest.dump(2)},
                              {"images/", '5', "", 0755},
                              {"images/app.tar", '0', SavedImage(work_, "mycorp/app", "1.0")},
                              {"images/web.tar", '0', SavedImage(work_, "mycorp/web", "2.1")},
                              {"charts/app-1.0.0.tgz", '0', Chart(work_, values)}},
                             true));
    return product;
  }

  // The command creates this folder in its working folder. It holds "charts", which stays, and
  // during a run one unpack folder with a random name.
  fs::path ImportFolder() const { return cwd_ / "kx-import"; }

  // The unpack folder named in the output, which must be gone.
  void ExpectUnpackFolderGone(const RunResult& result) {
    // Takes the folder name from the output, since it differs from run to run. The name must be a
    // version 4 UUID: the third group starts with 4 and the fourth with 8, 9, a or b. Afterwards
    // "charts" must be the sole entry left, so this also catches a leftover folder under another
    // name. It fails for a run that stopped before printing the unpack line.
    std::smatch match;
    ASSERT_TRUE(std::regex_search(result.out, match, std::regex("Unpacking archive to '([^']+)'")));
    const fs::path unpack = match[1].str();
    EXPECT_EQ(unpack.parent_path(), ImportFolder());
    EXPECT_TRUE(std::regex_match(unpack.filename().string(),
                                 std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")));
    EXPECT_FALSE(fs::exists(unpack));
    EXPECT_EQ(Listing(ImportFolder()), (std::set<std::string>{"charts"}));
  }

  // Searched before the system path by RunWithPath; empty until a test writes a `docker` into it.
  fs::path bin_;
  fs::path cwd_;
};

// login

TEST_F(EngineCommands, LoginPassesTheRefreshTokenOnStandardInputOnly) {
  FakeDocker();
  // A private installation whose primary domain the region's hosts contain:
  // every host of the region is logged in to.
  WriteAll(PluginDir() / "installation.json", R"({"primaryRegistryDomain": "registry.test"})");
  emulator_->Update([](emulator::State& state) {
    for (emulator::Region& region : state.regions) {
      region.registry_urls = {"a.registry.test", "b.registry.test"};
      region.primary_domain = "registry.test";
    }
  });
  // Tracing is on to show that the call appears in the trace while the token does not; without it
  // the check on the error output would prove little.
  RunResult result = RunWithPath({"login"}, {"ORVANECLOUD_TRACE=true"});
  EXPECT_EQ(result.code, 0) << result.out << result.err;
  // The registry API lives on the same hosts, which do not answer: no notice.
  const std::string expected =
      "Logging in to 'a.registry.test'...\nLogged in to 'a.registry.test'.\n\n"
      "Logging in to 'b.registry.test'...\nLogged in to 'b.registry.test'.\n\nOK\n";
  EXPECT_EQ(result.out, expected);
  const std::string log = ReadAll(work_ / "docker.log");
  EXPECT_EQ(log, "args:login -u iamrefresh --password-stdin a.registry.test\nstdin:" + tokens_.refresh_token +
                     "\nargs:login -u iamrefresh --password-stdin b.registry.test\nstdin:" + tokens_.refresh_token +
                     "\n");
  EXPECT_EQ(result.err.find(tokens_.refresh_token), std::string::npos);
  EXPECT_NE(result.err.find("--password-stdin a.registry.test"), std::string::npos) << "trace shows the call";
}

TEST_F(EngineCommands, LoginFailuresAndContentTrust) {
  FakeDocker();
  emulator_->Update([](emulator::State& state) { state.notice = "Maintenance on Sunday."; });
  const std::string host = emulator_->RegistryHost();
  struct Case {
    std::vector<std::string> environment;
    // The word expected before the variable in the content trust hint, or empty when no hint is
    // due. "0" and "false" count as off, as does an unset variable. The form depends on whether
    // SHELL exists, not on its value: an empty SHELL still gives "export", and a missing one gives
    // "SET". The scrubbed environment has no SHELL unless a case adds it.
    std::string trust_lines;
  } cases[] = {
      {{}, ""},
      {{"DOCKER_CONTENT_TRUST=0", "SHELL=/bin/sh"}, ""},
      {{"DOCKER_CONTENT_TRUST=false"}, ""},
      {{"DOCKER_CONTENT_TRUST=1", "SHELL=/bin/bash"}, "export"},
      {{"DOCKER_CONTENT_TRUST=yes", "SHELL="}, "export"},
      {{"DOCKER_CONTENT_TRUST=True"}, "SET"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.environment.empty() ? "unset" : c.environment.front());
    RunResult result = RunWithPath({"login"}, c.environment);
    EXPECT_EQ(result.code, 0);
    // The registry's notice comes after the login lines, and the hint, where there is one, after
    // the notice.
    std::string expected =
        "Logging in to '" + host + "'...\nLogged in to '" + host + "'.\n\nMaintenance on Sunday.\n\n";
    if (!c.trust_lines.empty()) {
      expected += "\nTo set up your Docker client with content trust, export the following environment variable:\n" +
                  c.trust_lines + " DOCKER_CONTENT_TRUST_SERVER=https://" + host + ":4443\n";
    }
    EXPECT_EQ(result.out, expected + "OK\n");
  }

  // Replaces the script with one that refuses the login. Its output ends in a newline, which is
  // why the expected message has its full stop on a line of its own.
  FakeDocker("login");
  RunResult refused = RunWithPath({"login"});
  EXPECT_EQ(refused.code, 1);
  EXPECT_EQ(refused.out,
            "Logging in to '" + host + "'...\nFAILED\nFailed to 'docker login' to '" + host +
                "' with error: login refused: denied\n.\n\n\n");

  // Without a refresh token there is nothing to give to docker, so the command has to report a
  // missing login instead of a docker error. The full session is written back afterwards for the
  // cases that follow.
  testing::HostSession without_refresh = Session();
  without_refresh.iam_refresh_token = "";
  Login(without_refresh);
  RunResult no_token = RunWithPath({"login"});
  EXPECT_EQ(no_token.code, 1);
  EXPECT_EQ(no_token.out,
            "FAILED\nYou are not logged in to Orvane Cloud.\nLog in by running the 'orvanecloud login' command.\n\n\n");
  Login(Session());

  RunResult usage = RunWithPath({"login", "extra"});
  EXPECT_EQ(usage.code, 1);
  // rfind with position 0 can match just at the start, so this tests the beginning of the output
  // without scanning the rest.
  EXPECT_EQ(usage.out.rfind("FAILED\nIncorrect Usage\n", 0), 0u) << usage.out;

  fs::remove(bin_ / "docker");
  // Calls Run directly with bin_ as the whole search path. RunWithPath would append the system
  // path, and a docker installed on the machine would be found there.
  RunResult missing = Run({"login"}, {"PATH=" + bin_.string()});
  EXPECT_EQ(missing.code, 1);
  EXPECT_EQ(missing.out, "FAILED\nCould not locate 'docker'. Check your 'docker' installation and path.\n\n\n");
}

TEST_F(EngineCommands, LoginWithTheDockerCLIAgainstARealRegistry) {
  const std::string docker = FindTool("docker");
  if (docker.empty()) GTEST_SKIP() << "no docker program (Debian package docker.io)";
  // The registry is given the session's refresh token as the password of its user, so the login
  // succeeds exactly when the plugin hands over that token.
  RegistryServer registry(work_ / "registry", tokens_.refresh_token);
  if (!registry.missing().empty()) GTEST_SKIP() << registry.missing();
  UseRegistryHost(registry.Host());

  RunResult result = RunWithPath({"login"}, {"ORVANECLOUD_TRACE=true", "DOCKER_CONTENT_TRUST=1", "SHELL=/bin/sh"});
  EXPECT_EQ(result.code, 0) << result.out << result.err;
  EXPECT_EQ(result.out, "Logging in to '" + registry.Host() + "'...\nLogged in to '" + registry.Host() +
                            "'.\n\n\nTo set up your Docker client with content trust, export the following "
                            "environment variable:\nexport DOCKER_CONTENT_TRUST_SERVER=https://" +
                            registry.Host() + ":4443\nOK\n");
  EXPECT_EQ(result.err.find(tokens_.refresh_token), std::string::npos);
  // The file is in the folder RunWithPath names in DOCKER_CONFIG. An entry for the host shows that
  // docker itself took the login as successful.
  const nlohmann::json config = nlohmann::json::parse(ReadAll(work_ / "docker-config" / "config.json"), nullptr, false);
  EXPECT_TRUE(config.is_object() && config["auths"].contains(registry.Host())) << config.dump();

  // A session whose refresh token the registry does not know.
  testing::HostSession other = Session();
  other.iam_refresh_token = "not-the-registry-password";
  Login(other);
  RunResult refused = RunWithPath({"login"});
  EXPECT_EQ(refused.code, 1);
  EXPECT_NE(refused.out.find("FAILED\nFailed to 'docker login' to '" + registry.Host() + "' with error: "),
            std::string::npos)
      << refused.out;
  // The status comes from the registry by way of docker's own message, so the plugin must pass
  // that message on.
  EXPECT_NE(refused.out.find("401 Unauthorized"), std::string::npos) << refused.out;
}

// kx-archive-load with a recording docker

TEST_F(EngineCommands, ArchiveLoadRunsDockerAndRewritesTheChart) {
  FakeDocker();
  WriteProduct();
  // Asked from the emulator and not written out, because the host is part of nearly every expected
  // line below.
  const std::string host = emulator_->RegistryHost();
  RunResult result = RunWithPath({"kx-archive-load", "--archive", "product.tgz", "--namespace", kNamespace,
                                  "--chartmuseum-uri", emulator_->BaseURL()});
  ASSERT_EQ(result.code, 0) << result.out << result.err;
  std::smatch match;
  ASSERT_TRUE(std::regex_search(result.out, match, std::regex("Unpacking archive to '([^']+)'")));
  const std::string unpack = match[1].str();
  const std::string docker_lines = [] {
    std::string lines;
    for (const char* verb : {"load", "tag", "push"}) {
      lines += std::string(verb) + " done\nsecond line of " + verb + "\n";
    }
    return lines;
  }();
  // Compared as a whole, so that an extra line, a changed blank line or another order of images,
  // charts and uploads fails the test.
  EXPECT_EQ(result.out,
            "Unpacking archive to '" + unpack + "'...\n"
            "Found 2 images and 1 chart to import.\n"
            "Importing 'mycorp/app:1.0' and pushing it to '" + host + "/ns1/mycorp/app:1.0'...\n" + docker_lines +
            "\n"
            "Importing 'mycorp/web:2.1' and pushing it to '" + host + "/ns1/mycorp/web:2.1'...\n" + docker_lines +
            "\n"
            "Extracting chart 'charts/app-1.0.0.tgz' to '" + ImportFolder().string() + "/charts'.\n"
            "Uploading chart 'charts/app-1.0.0.tgz' to ChartMuseum...\n\nOK\n");
  // An image is loaded, tagged and pushed before the next one is loaded. The load uses the path
  // below the unpack folder; tag and push use host, namespace and the image name from the
  // manifest.
  EXPECT_EQ(ReadAll(work_ / "docker.log"),
            "args:load -i " + unpack + "/images/app.tar\nargs:tag mycorp/app:1.0 " + host + "/ns1/mycorp/app:1.0\n" +
                "args:push " + host + "/ns1/mycorp/app:1.0\nargs:load -i " + unpack + "/images/web.tar\n" +
                "args:tag mycorp/web:2.1 " + host + "/ns1/mycorp/web:2.1\nargs:push " + host + "/ns1/mycorp/web:2.1\n");
  ExpectUnpackFolderGone(result);

  const fs::path chart = ImportFolder() / "charts" / "app-1.0.0.tgz";
  // Masks the status with all permission bits and compares them exactly, so a file that is merely
  // readable does not pass.
  EXPECT_EQ((fs::status(chart).permissions() & fs::perms::all), static_cast<fs::perms>(0755));
  const auto entries = ReadTarGz(chart);
  ASSERT_EQ(entries.count("app/values.yaml"), 1u);
  // Just the repository values gain host and namespace: mycorp/app becomes host/ns1/mycorp/app.
  // The tag, the indentation and the quotes around the second one stay.
  EXPECT_EQ(entries.at("app/values.yaml"),
            "replicaCount: 1\nimage:\n  repository: " + host + "/ns1/mycorp/app\n  tag: \"1.0\"\nsidecar:\n"
            "    repository: \"" + host + "/ns1/mycorp/web\"\n");
  // Chart.yaml, values.yaml and the template: repacking must neither drop files nor add them.
  EXPECT_EQ(entries.size(), 3u);
  EXPECT_EQ(emulator_->Snapshot().charts, (std::vector<std::string>{"app-1.0.0"}));

  // The same chart again: ChartMuseum refuses the repeat.
  RunResult again = RunWithPath({"kx-archive-load", "--archive", "product.tgz", "--namespace", kNamespace,
                                 "--chartmuseum-uri", emulator_->BaseURL()});
  EXPECT_EQ(again.code, 1);
  EXPECT_NE(again.out.find("Uploading chart 'charts/app-1.0.0.tgz' to ChartMuseum...\nFAILED\n"
                           "Error from ChartMuseum: 409 Conflict\n\n\n"),
            std::string::npos)
      << again.out;
  ExpectUnpackFolderGone(again);
}

TEST_F(EngineCommands, ArchiveLoadNamesOneImageAndNoChart) {
  FakeDocker();
  ASSERT_TRUE(WriteTestTar((cwd_ / "one.tar").string(),
                           {{"manifest.json", '0', R"({"Images":[{"Image":"a","Tag":"1","Archive":"a.tar"}]})"},
                            {"a.tar", '0', "image"}},
                           false));
  RunResult result = RunWithPath({"kx-archive-load", "--archive", "one.tar", "--namespace", kNamespace});
  EXPECT_EQ(result.code, 0) << result.out;
  // Checks singular and plural: "1 image" but "0 charts".
  EXPECT_NE(result.out.find("...\nFound 1 image and 0 charts to import.\nImporting 'a:1' and pushing it to '" +
                            emulator_->RegistryHost() + "/ns1/a:1'...\n"),
            std::string::npos)
      << result.out;
  EXPECT_EQ(result.err, "");
  ExpectUnpackFolderGone(result);
}

TEST_F(EngineCommands, ArchiveLoadPutsEveryChartIntoTheChartFolder) {
  FakeDocker();
  // One chart lies in a folder and one at the top of the archive. Both must end up directly in
  // "charts" under their file names: helm/app-1.0.0.tgz becomes charts/app-1.0.0.tgz.
  const nlohmann::json manifest = {
      {"charts", {{{"archive", "helm/app-1.0.0.tgz"}}, {{"archive", "top.tgz"}}}},
      {"images", {{{"image", "mycorp/app"}, {"tag", "1.0"}, {"archive", "images/app.tar"}}}},
  };
  ASSERT_TRUE(WriteTestTar((cwd_ / "spread.tgz").string(),
                           {{"manifest.json", '0', manifest.dump()},
                            {"images/app.tar", '0', "image"},
                            {"helm/app-1.0.0.tgz", '0', Chart(work_)},
                            {"top.tgz", '0', Chart(work_)}},
                           true));
  RunResult result = RunWithPath({"kx-archive-load", "--archive", "spread.tgz", "--namespace", kNamespace});
  ASSERT_EQ(result.code, 0) << result.out;
  const std::string charts = ImportFolder().string() + "/charts";
  // Without a ChartMuseum address there is no upload line; an empty line follows the extraction
  // instead.
  EXPECT_TRUE(result.out.ends_with("\nExtracting chart 'helm/app-1.0.0.tgz' to '" + charts +
                                   "'.\n\nExtracting chart 'top.tgz' to '" + charts + "'.\n\nOK\n"))
      << result.out;
  ExpectUnpackFolderGone(result);
  EXPECT_EQ(Listing(ImportFolder() / "charts"), (std::set<std::string>{"app-1.0.0.tgz", "top.tgz"}));
  EXPECT_EQ(ReadTarGz(ImportFolder() / "charts" / "top.tgz").count("app/values.yaml"), 1u);
}

// A manifest path that cannot be imported fails before docker loads,
// tags or pushes anything.
TEST_F(EngineCommands, ArchiveLoadChecksEveryPathBeforeRunningDocker) {
  FakeDocker();
  // This image is valid and its file is in the archive for all cases, so the failure must come
  // from the other path. It is also what docker would load first if the paths were checked too
  // late.
  const nlohmann::json image = {{"image", "mycorp/app"}, {"tag", "1.0"}, {"archive", "images/app.tar"}};
  struct Case {
    std::string label;
    nlohmann::json manifest;
    std::vector<TestEntry> entries;  // besides the manifest and the image
    // Matched anywhere in the output. Cases with a path in the unpack folder leave out its random
    // part and start at the slash after it.
    std::string failure;             // found in the output
  } cases[] = {
      {"missing chart",
       {{"images", {image}}, {"charts", {{{"archive", "helm/app.tgz"}}}}},
       {},
       "/helm/app.tgz: no such file or directory\n"},
      {"chart that is a folder",
       {{"images", {image}}, {"charts", {{{"archive", "helm"}}}}},
       {{"helm/", '5', "", 0755}},
       "/helm: is a directory\n"},
      {"chart outside the archive",
       {{"images", {image}}, {"charts", {{{"archive", "../app.tgz"}}}}},
       {},
       "FAILED\nmanifest.json: archive path ../app.tgz leads outside the archive\n"},
      {"charts named alike",
       {{"images", {image}}, {"charts", {{{"archive", "charts/app.tgz"}}, {{"archive", "helm/app.tgz"}}}}},
       {{"charts/app.tgz", '0', "x"}, {"helm/app.tgz", '0', "x"}},
       "FAILED\nmanifest.json: charts 1 and 2 are both named app.tgz\n"},
      {"missing second image",
       {{"images", {image, {{"image", "mycorp/web"}, {"tag", "2"}, {"archive", "images/web.tar"}}}}},
       {},
       "/images/web.tar: no such file or directory\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Starts a case with no import folder, since the empty chart folder expected below would
    // otherwise depend on the case before.
    fs::remove_all(ImportFolder());
    std::vector<TestEntry> entries = {{"manifest.json", '0', c.manifest.dump()}, {"images/app.tar", '0', "image"}};
    entries.insert(entries.end(), c.entries.begin(), c.entries.end());
    ASSERT_TRUE(WriteTestTar((cwd_ / "bad.tar").string(), entries, false));
    RunResult result = RunWithPath({"kx-archive-load", "--archive", "bad.tar", "--namespace", kNamespace});
    EXPECT_EQ(result.code, 1);
    EXPECT_NE(result.out.find(c.failure), std::string::npos) << result.out;
    EXPECT_FALSE(fs::exists(work_ / "docker.log")) << ReadAll(work_ / "docker.log");
    ExpectUnpackFolderGone(result);
    // Two charts named alike would both become charts/app.tgz; the run has to stop before either
    // is written.
    EXPECT_EQ(Listing(ImportFolder() / "charts"), std::set<std::string>{});
  }
}

TEST_F(EngineCommands, ArchiveLoadShowsUnpackingProgressOnATerminalOnly) {
  // Run sends output to files, so it cannot show what appears on a terminal. `script` gives the
  // command a pseudo-terminal and passes on what it prints.
  const std::string script = FindTool("script");
  if (script.empty()) GTEST_SKIP() << "no script program (Debian package bsdutils) to give a terminal";
  FakeDocker();
  // 6 MiB of pseudo-random bytes, which gzip can hardly shrink, so both the archive and the
  // unpacked data are large enough for progress to show. The fixed start value gives the same
  // bytes in all runs.
  std::string noise(6 << 20, '\0');
  uint32_t state = 12345;
  for (char& c : noise) {
    state = state * 1664525u + 1013904223u;
    // Takes the top 8 bits: in a generator modulo a power of two the low bits repeat after short
    // periods and would compress well.
    c = static_cast<char>(state >> 24);
  }
  ASSERT_TRUE(WriteTestTar((cwd_ / "big.tgz").string(),
                           {{"manifest.json", '0', R"({"images":[]})"}, {"noise.bin", '0', noise}}, true));
  // Standard output and standard error on a terminal that `script` records.
  const std::string command =
      "env -i LANG=en_US.UTF-8 PATH=" + bin_.string() + ":" + SystemPath() +
      " ORVANECLOUD_CONFIG_HOME=" + ConfigHome().string() + " SSL_CERT_FILE=" + emulator_->CAFile() +
      " SB_REGIONS_URL=" + emulator_->RegionsURL() + " IAM_ENDPOINT=" + emulator_->BaseURL() +
      " ORVANECLOUD_COLOR=false " + (fs::path(std::getenv("SB_BUILD_DIR") ? std::getenv("SB_BUILD_DIR") : ".") /
                                     "stowbay").string() +
      " kx-archive-load --archive big.tgz --namespace " + kNamespace;
  // -q drops the start and end messages, -e returns the exit code of the command, which the check
  // on std::system needs, and -c names the command. The recording file is /dev/null because the
  // output is taken from standard output.
  const std::string shell = "cd '" + cwd_.string() + "' && '" + script + "' -qec \"" + command + "\" /dev/null > '" +
                            (work_ / "terminal").string() + "' 2>&1 < /dev/null";
  EXPECT_EQ(std::system(shell.c_str()), 0);
  const std::string seen = ReadAll(work_ / "terminal");
  // Progress is redrawn in place, so the figure follows a carriage return and not a newline. It
  // has to reach 100%.
  EXPECT_NE(seen.find("\r  100%"), std::string::npos) << seen;
  EXPECT_NE(seen.find("Found 0 images and 0 charts to import."), std::string::npos) << seen;

  // Redirected, the same run shows nothing but the messages.
  RunResult redirected = RunWithPath({"kx-archive-load", "--archive", "big.tgz", "--namespace", kNamespace});
  EXPECT_EQ(redirected.code, 0);
  EXPECT_EQ(redirected.err, "");
  EXPECT_EQ(redirected.out.find('%'), std::string::npos);
}

TEST_F(EngineCommands, ArchiveLoadAsksForTheChartMuseumPassword) {
  emulator::Options options;
  // These options make the emulator demand a login for charts. They take effect at its start,
  // hence the restart, and it has to come before BaseURL is used in the arguments.
  options.chartmuseum_user = "charts";
  options.chartmuseum_password = "hidden pass";
  RestartEmulator(options);
  FakeDocker();
  WriteProduct();
  // A user without a password option makes the command ask. The answer comes from standard input,
  // as one line with a blank in it, which must not cut the password short.
  RunResult result = RunWithPath({"kx-archive-load", "--archive", "product.tgz", "--namespace", kNamespace,
                                  "--chartmuseum-uri", emulator_->BaseURL(), "--chartmuseum-user", "charts"},
                                 {"ORVANECLOUD_TRACE=true"}, "hidden pass\n");
  EXPECT_EQ(result.code, 0) << result.out;
  EXPECT_EQ(result.out.rfind("ChartMuseum password", 0), 0u) << result.out;
  EXPECT_EQ(emulator_->Snapshot().charts, (std::vector<std::string>{"app-1.0.0"}));
  // The trace is on and shows the requests, so this checks that the password is kept out of it.
  EXPECT_EQ(result.err.find("hidden pass"), std::string::npos);

  // With the password option there is nothing to ask for, and no input is given. The wrong one
  // must show up as the 401 of ChartMuseum.
  RunResult wrong = RunWithPath({"kx-archive-load", "--archive", "product.tgz", "--namespace", kNamespace,
                                 "--chartmuseum-uri", emulator_->BaseURL(), "--chartmuseum-user", "charts",
                                 "--chartmuseum-password", "guess"});
  EXPECT_EQ(wrong.code, 1);
  EXPECT_NE(wrong.out.find("Error from ChartMuseum: 401 Unauthorized"), std::string::npos) << wrong.out;
}

TEST_F(EngineCommands, ArchiveLoadFailures) {
  FakeDocker();
  WriteProduct();
  // Has a repository at the top level but none below `image`, so a search for the bare key would
  // wrongly accept this chart.
  WriteProduct("replicaCount: 1\nrepository: top/level\n", "norepo.tgz");
  // An archive without a manifest.
  ASSERT_TRUE(WriteTestTar((cwd_ / "nomanifest.tar").string(), {{"images/x.tar", '0', "x"}}, false));
  // A manifest whose chart path climbs out of the archive.
  ASSERT_TRUE(WriteTestTar((cwd_ / "climbing.tar").string(),
                           {{"manifest.json", '0', R"({"charts":[{"archive":"../../../outside.tgz"}]})"}}, false));
  // Two bytes that are neither a tar nor a gzip header. The file has to be judged by its content,
  // and the run still gets as far as naming an unpack folder.
  std::ofstream(cwd_ / "product.zip") << "PK";
  // A manifest whose image name would read as an option of docker.
  ASSERT_TRUE(WriteTestTar((cwd_ / "option.tar").string(),
                           {{"manifest.json", '0', R"({"images":[{"image":"--debug","tag":"1","archive":"a.tar"}]})"}},
                           false));
  // A manifest whose image has no archive.
  ASSERT_TRUE(WriteTestTar((cwd_ / "noarchive.tar").string(),
                           {{"manifest.json", '0', R"({"images":[{"image":"a","tag":"1","archive":null}]})"}}, false));
  // Archives that are no files: a folder, and a FIFO that nobody writes.
  fs::create_directories(cwd_ / "folder.tar");
  // Opening a FIFO for reading blocks until somebody writes. The command must look at the kind of
  // file first, or this case would hang instead of failing.
  ASSERT_EQ(mkfifo((cwd_ / "fifo.tgz").c_str(), 0600), 0);

  const std::string ns = kNamespace;
  struct Case {
    std::string label;
    std::vector<std::string> args;
    // Compared with the start of the text after "FAILED\n", so a case can stop before a part that
    // varies. The one for a missing manifest ends at the slash before the random folder name.
    std::string failure;  // the text after FAILED
    // Whether the run gets as far as unpacking. Where it is false the output must not mention
    // unpacking; where it is true the named folder must be gone.
    bool unpacked;
  } cases[] = {
      {"zip", {"--archive", "product.zip", "--namespace", ns}, "archive was not a tar or tar.gz", true},
      {"no manifest",
       {"--archive", "nomanifest.tar", "--namespace", ns},
       "open " + ImportFolder().string() + "/", true},
      {"climbing manifest",
       {"--archive", "climbing.tar", "--namespace", ns},
       "manifest.json: archive path ../../../outside.tgz leads outside the archive", true},
      {"image name as an option",
       {"--archive", "option.tar", "--namespace", ns},
       "The supplied image name was invalid.\nCorrect the image name, and try again.", true},
      {"image without an archive",
       {"--archive", "noarchive.tar", "--namespace", ns},
       "manifest.json: image 1 has no archive path\n", true},
      {"archive is a folder", {"--archive", "folder.tar", "--namespace", ns}, "read folder.tar: is a directory\n", true},
      {"archive is a FIFO", {"--archive", "fifo.tgz", "--namespace", ns}, "read fifo.tgz: not a regular file\n", true},
      {"no repository key",
       {"--archive", "norepo.tgz", "--namespace", ns},
       "Did not find a values.yaml file containing image.repository attribute", true},
      {"foreign namespace",
       {"--archive", "product.tgz", "--namespace", "theirs"},
       "You are not authorized to access namespace 'theirs' in registry '" + emulator_->RegistryHost() + "'.",
       false},
      {"ChartMuseum unreachable",
       {"--archive", "product.tgz", "--namespace", ns, "--chartmuseum-uri", "https://127.0.0.1:1/some/path"},
       "There was a problem connecting to ChartMuseum at URI: https://127.0.0.1:1/some/path. Ensure that "
       "ChartMuseum is running and try again.",
       false},
      // The password holds "/" and "@", as one pasted unescaped would.
      {"ChartMuseum unreachable, with a password in the URI",
       {"--archive", "product.tgz", "--namespace", ns, "--chartmuseum-uri",
        "https://admin:SE/CR@ET@127.0.0.1:1/some/path"},
       "There was a problem connecting to ChartMuseum at URI: https://[PRIVATE DATA HIDDEN]@127.0.0.1:1/some/path. "
       "Ensure that ChartMuseum is running and try again.",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    fs::remove_all(ImportFolder());
    std::vector<std::string> args = {"kx-archive-load"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    RunResult result = RunWithPath(args);
    EXPECT_EQ(result.code, 1);
    const size_t failed = result.out.find("FAILED\n");
    ASSERT_NE(failed, std::string::npos) << result.out;
    // 7 is the length of "FAILED\n", so the comparison starts with the first character of the
    // message.
    EXPECT_EQ(result.out.substr(failed + 7, c.failure.size()), c.failure) << result.out;
    for (const std::string& output : {result.out, result.err}) {
      // Pieces of the password SE/CR@ET and the user name. Cutting the address at the first slash
      // or the first @ would leave some of them behind, so they are looked for one by one in both
      // outputs.
      for (const char* secret : {"SE/", "CR@", "admin"}) EXPECT_EQ(output.find(secret), std::string::npos) << output;
    }
    // The namespace check comes after the chart folder is made.
    if (c.label == "foreign namespace") {
      EXPECT_TRUE(fs::is_directory(ImportFolder() / "charts"));
    }
    if (c.unpacked) {
      ExpectUnpackFolderGone(result);
    } else {
      EXPECT_EQ(result.out.find("Unpacking"), std::string::npos);
    }
  }
  // From the unpack folder, ../../../outside.tgz leads through kx-import and cwd to the work
  // folder, which is where a file would have appeared.
  EXPECT_FALSE(fs::exists(work_ / "outside.tgz"));

  // A refused push shows docker's own line first and then the advice to log in.
  FakeDocker("push");
  fs::remove_all(ImportFolder());
  RunResult push = RunWithPath({"kx-archive-load", "--archive", "product.tgz", "--namespace", ns});
  EXPECT_EQ(push.code, 1);
  EXPECT_NE(push.out.find("push refused: denied\nFAILED\nFailed to push image to registry. Run 'orvanecloud sb "
                          "login' and try again.\n\n\n"),
            std::string::npos)
      << push.out;
  ExpectUnpackFolderGone(push);

  // A failed load gets no such advice; docker's output is followed by its exit status.
  FakeDocker("load");
  RunResult load = RunWithPath({"kx-archive-load", "--archive", "product.tgz", "--namespace", ns});
  EXPECT_EQ(load.code, 1);
  EXPECT_NE(load.out.find("load refused: denied\nFAILED\nexit status 1\n\n\n"), std::string::npos) << load.out;

  // A missing namespace, a missing archive and a surplus argument. Each must be answered with the
  // usage text, before the archive matters.
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"--archive", "product.tgz"}, {"--namespace", ns}, {"--archive", "product.tgz", "--namespace", ns, "x"}}) {
    std::vector<std::string> full = {"kx-archive-load"};
    full.insert(full.end(), args.begin(), args.end());
    RunResult usage = RunWithPath(full);
    EXPECT_EQ(usage.code, 1);
    EXPECT_EQ(usage.out.rfind("FAILED\nIncorrect Usage\n", 0), 0u) << usage.out;
  }
}

TEST_F(EngineCommands, ArchiveLoadRefusesHostileArchives) {
  FakeDocker();
  // Lies beside cwd_ and holds one known file, so both a new file and a change to the existing one
  // can be seen after a run.
  const fs::path outside = work_ / "outside";
  fs::create_directories(outside);
  WriteAll(outside / "target", "keep");
  const std::string manifest = R"({"images":[],"charts":[]})";
  struct Case {
    std::string label;
    std::vector<TestEntry> entries;
  } cases[] = {
      {"dot-dot", {{"manifest.json", '0', manifest}, {"charts/../../../outside/evil", '0', "x"}}},
      {"absolute", {{"manifest.json", '0', manifest}, {(outside / "evil").string(), '0', "x"}}},
      {"escaping link", {{"manifest.json", '0', manifest}, {"link", '2', "../../outside"}, {"link/evil", '0', "x"}}},
      {"absolute link", {{"manifest.json", '0', manifest}, {"link", '2', outside.string()}}},
      {"hard link", {{"manifest.json", '0', manifest}, {"hard", '1', (outside / "target").string()}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    fs::remove_all(ImportFolder());
    ASSERT_TRUE(WriteTestTar((cwd_ / "hostile.tar").string(), c.entries, false));
    RunResult result = RunWithPath({"kx-archive-load", "--archive", "hostile.tar", "--namespace", kNamespace});
    EXPECT_EQ(result.code, 1);
    EXPECT_NE(result.out.find("FAILED\n"), std::string::npos) << result.out;
    ExpectUnpackFolderGone(result);
    // Catches what the absolute paths and links could do: a file added to the folder, or the
    // target removed.
    EXPECT_EQ(Listing(outside), (std::set<std::string>{"target"}));
    EXPECT_EQ(ReadAll(outside / "target"), "keep");
    // Watches the relative paths. From work/cwd/kx-import/<id>, two levels up is cwd, so both
    // "charts/../../../outside/evil" and the link "../../outside" would make an "outside" entry
    // here and not in the folder above.
    EXPECT_EQ(Listing(cwd_), (std::set<std::string>{"hostile.tar", "kx-import"}));
  }
}

TEST_F(EngineCommands, InterruptsReachDockerAndTheUnpackFolderGoes) {
  // The load and the login name their parent, the plugin, and themselves;
  // they note the signals they get and end a while after one (or after half
  // a minute without), ignoring the one named in FAKE_DOCKER_IGNORES.
  const fs::path marks = work_ / "marks";
  // The traps are set before plugin.pid is written, so once the test sees that file a signal
  // cannot arrive too early. The shell runs a trap after the current command has ended, hence many
  // sleeps of 0.05 s: 600 of them make the 30 seconds. "ended" is written 0.2 s after the signal
  // and so appears only if the plugin waits for docker instead of leaving or killing it at once.
  FakeDocker("", "case \"$1\" in load|login) for s in INT TERM HUP; do trap \"echo got $s >> '" + marks.string() +
                     "'; sleep 0.2; echo ended >> '" + marks.string() +
                     "'; exit 1\" $s; done; if [ -n \"$FAKE_DOCKER_IGNORES\" ]; then trap '' $FAKE_DOCKER_IGNORES; fi; "
                     "echo $PPID > '" + (work_ / "plugin.pid").string() + "'; echo $$ > '" +
                     (work_ / "docker.pid").string() + "'; i=0; while [ $i -lt 600 ]; do sleep 0.05; i=$((i+1)); done; "
                     "echo ended by itself >> '" + marks.string() + "'; exit 1;; esac\n");
  WriteProduct();
  const std::vector<std::string> load = {"kx-archive-load", "--archive", "product.tgz", "--namespace", kNamespace};
  struct Case {
    std::string label;
    std::vector<std::string> args;
    int signal_number;
    std::vector<std::string> environment;
    std::string marks;
    // 128 plus the signal number: 130 for SIGINT (2), 143 for SIGTERM (15), 129 for SIGHUP (1).
    int code;  // the shell's code for a process ended by the signal
  } cases[] = {
      {"load, interrupt", load, SIGINT, {}, "got INT\nended\n", 130},
      {"load, termination", load, SIGTERM, {}, "got TERM\nended\n", 143},
      {"load, hangup", load, SIGHUP, {}, "got HUP\nended\n", 129},
      // Killed once its time to stop has passed.
      {"load, docker ignores it", load, SIGTERM, {"FAKE_DOCKER_IGNORES=TERM", "SB_DOCKER_STOP_TIMEOUT=300ms"}, "", 143},
      {"login, interrupt", {"login"}, SIGINT, {}, "got INT\nended\n", 130},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const bool unpacks = c.args.front() == "kx-archive-load";
    fs::remove_all(ImportFolder());
    // A pid left by the case before would end the wait below at once, and the signal would go to a
    // process that is gone.
    fs::remove(work_ / "plugin.pid");
    fs::remove(marks);
    RunResult result;
    // Run blocks until the program ends, so it gets a thread of its own while this one sends the
    // signal. `result` must not be read before the join.
    std::thread run([&] { result = RunWithPath(c.args, c.environment); });
    pid_t plugin = 0;
    // Up to 400 tries 25 ms apart, about 10 seconds. Until the file is there ReadAll gives an
    // empty string and atoi makes it 0, which keeps the loop going.
    for (int attempt = 0; attempt < 400 && plugin == 0; ++attempt) {
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
      plugin = std::atoi(ReadAll(work_ / "plugin.pid").c_str());
    }
    std::set<std::string> during;
    // Without a pid nothing may be sent: kill with 0 would signal the test's own process group.
    if (plugin > 0) {
      during = Listing(ImportFolder());
      // To the plugin alone, as a service manager or `kill` sends it.
      kill(plugin, c.signal_number);
    }
    run.join();
    // Stands after the join on purpose. A fatal assertion leaves the function, and destroying a
    // thread that has not been joined ends the whole test program.
    ASSERT_GT(plugin, 0) << result.out << result.err;
    EXPECT_EQ(result.code, c.code) << result.out;
    // Docker got the signal, and the plugin waited for it to end.
    EXPECT_EQ(ReadAll(marks), c.marks);
    const pid_t docker = std::atoi(ReadAll(work_ / "docker.pid").c_str());
    // Signal 0 sends nothing and just tells whether the process exists. One that is left over is
    // reported and then killed, so that it does not outlive the test.
    if (docker > 0 && kill(docker, 0) == 0) {
      ADD_FAILURE() << "docker still runs";
      kill(docker, SIGKILL);
    }
    if (unpacks) {
      // Taken just before the signal, so the unpack folder was there while docker ran; the check
      // after it shows that the signal handling removed it.
      EXPECT_EQ(during.size(), 2u) << "charts and the unpack folder while loading";
      ExpectUnpackFolderGone(result);
    }
  }
}

// A ChartMuseum on a free loopback port that answers the health check and
// holds every upload until `Release`.
class HoldingChartMuseum {
 public:
  HoldingChartMuseum() {
    server_.Get("/health", [](const httplib::Request&, httplib::Response& response) { response.status = 200; });
    server_.Post("/api/charts", [this](const httplib::Request&, httplib::Response& response) {
      // Runs on a thread of the server. The wait gives the mutex back, so Release can take it, and
      // the answer is sent only once released_ is set.
      std::unique_lock lock(mutex_);
      uploading_ = true;
      changed_.notify_all();
      changed_.wait(lock, [this] { return released_; });
      response.status = 201;
    });
    // Binding happens here and listening on the thread, so the port is known when the constructor
    // returns and URL is usable at once.
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  ~HoldingChartMuseum() {
    // Must come first: a handler still waiting would keep the server from finishing, and the join
    // below would not return.
    Release();
    server_.stop();
    thread_.join();
  }

  std::string URL() const { return "http://127.0.0.1:" + std::to_string(port_); }

  // Wait until an upload has arrived; false when none came within a minute.
  bool WaitForUpload() {
    std::unique_lock lock(mutex_);
    // The condition is checked before waiting, so an upload that came in earlier is not missed.
    return changed_.wait_for(lock, std::chrono::minutes(1), [this] { return uploading_; });
  }

  void Release() {
    // May be called again, as the destructor does after the test has. released_ stays set, so
    // later uploads are answered without a wait.
    std::lock_guard lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }

 private:
  // The handlers use the members below from the server's threads. The thread is started in the
  // constructor body, when all of them exist.
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable changed_;
  // Both flags are read and written under mutex_; changed_ is notified whenever one of them is
  // set.
  bool uploading_ = false;
  bool released_ = false;
};

TEST_F(EngineCommands, ArchiveLoadKeepsItsOutputWhenInterrupted) {
  // Writes the parent's pid on each docker call. The images are handled before the chart is
  // uploaded, so the file is there by the time the upload arrives.
  FakeDocker("", "echo $PPID > '" + (work_ / "plugin.pid").string() + "'\n");
  WriteProduct();
  HoldingChartMuseum chartmuseum;
  RunResult result;
  std::thread run([&] {
    result = RunWithPath(
        {"kx-archive-load", "--archive", "product.tgz", "--namespace", kNamespace, "--chartmuseum-uri", chartmuseum.URL()});
  });
  const bool uploading = chartmuseum.WaitForUpload();
  const pid_t plugin = std::atoi(ReadAll(work_ / "plugin.pid").c_str());
  // The signal goes out before Release. The other way round the upload could finish and the
  // command end normally with code 0.
  if (uploading && plugin > 0) kill(plugin, SIGINT);
  chartmuseum.Release();
  run.join();
  // After the join for the same reason as in the test above: leaving the function with a running
  // thread would end the program.
  ASSERT_TRUE(uploading) << result.out;
  EXPECT_EQ(result.code, 130) << result.out;
  // Standard output is a file here: what was written before the signal is
  // in it, up to the last line.
  const std::string last = "\nExtracting chart 'charts/app-1.0.0.tgz' to '" + ImportFolder().string() +
                           "/charts'.\nUploading chart 'charts/app-1.0.0.tgz' to ChartMuseum...\n";
  ASSERT_GE(result.out.size(), last.size()) << result.out;
  // Compares the end of the output, so neither "OK" nor "FAILED" may follow the upload line.
  // Output to a file is usually collected in a buffer, so the line is present only if it was
  // written out before the process ended.
  EXPECT_EQ(result.out.substr(result.out.size() - last.size()), last) << result.out;
  ExpectUnpackFolderGone(result);
}

TEST_F(EngineCommands, ArchiveLoadSaysWhyAWriteFailed) {
  FakeDocker();
  // 8 MiB of zeros, which compress to a small archive but exceed the limit once unpacked.
  ASSERT_TRUE(WriteTestTar((cwd_ / "bomb.tgz").string(),
                           {{"manifest.json", '0', R"({"images":[]})"}, {"bomb.bin", '0', std::string(8 << 20, '\0')}},
                           true));
  // A file size limit stands in for a full disk; the signal it would send
  // is ignored, so that the write fails instead.
  run_prefix_ += "trap '' XFSZ && ulimit -f 1024 && ";
  RunResult result = RunWithPath({"kx-archive-load", "--archive", "bomb.tgz", "--namespace", kNamespace});
  EXPECT_EQ(result.code, 1);
  std::smatch match;
  ASSERT_TRUE(std::regex_search(result.out, match, std::regex("Unpacking archive to '([^']+)'"))) << result.out;
  EXPECT_NE(result.out.find("FAILED\nwrite " + match[1].str() + "/bomb.bin: file too large\n"), std::string::npos)
      << result.out;
  ExpectUnpackFolderGone(result);
}

// Archives whose links lead out of the unpack folder through a chain: each
// link alone stays inside by its text, but one of them is the unpack folder
// itself (or the chart's folder), and the ".." after it climb out.
TEST_F(EngineCommands, ArchiveLoadRefusesLinkChainsOutOfTheArchive) {
  FakeDocker();
  // The unpack folder is work/cwd/kx-import/<id>: three levels below work.
  const fs::path outside = work_ / "outside";
  fs::create_directories(outside);
  // These files are usable as they are. A link that was followed would therefore lead to a
  // successful load or a rewritten chart, not to some unrelated error that hides it.
  WriteAll(outside / "secret.tar", "outside image");
  WriteAll(outside / "manifest.json",
           R"({"images":[{"image":"outside/image","tag":"1","archive":"d1/d2/r/../../../outside/secret.tar"}]})");
  WriteAll(outside / "values.yaml", "image:\n  repository: outside/values\n");
  // The link r in d1/d2 with this target is the unpack folder itself. Read as text,
  // d1/d2/r/../../../outside/secret.tar stays inside, since three steps up from r reach the top of
  // the archive. Followed on disk, the three steps start at the unpack folder and pass kx-import
  // and cwd to work, where outside/secret.tar exists.
  const std::string to_unpack_folder = "../..";  // from d1/d2
  const std::string image_link = "d1/d2/r/../../../outside/secret.tar";
  const std::string manifest_link = "d1/d2/r/../../../outside/manifest.json";
  // In a chart, from app/d1/d2/d3 to the chart's work folder, and from there
  // four levels up to work.
  const std::string values_link = "d1/d2/d3/r/../../../../outside/values.yaml";
  const std::string one_image = R"({"images":[{"image":"mycorp/app","tag":"1","archive":"app.tar"}]})";
  const std::string one_chart = R"({"charts":[{"archive":"charts/app.tgz"}]})";
  struct Case {
    std::string label;
    std::vector<TestEntry> entries;
    // The whole message, not just its start; it names the entry whose link leads out, not the link
    // r it passes through.
    std::string failure;
  } cases[] = {
      {"image archive",
       {{"manifest.json", '0', one_image}, {"d1/d2/r", '2', to_unpack_folder}, {"app.tar", '2', image_link}},
       "app.tar: link target " + image_link + " leads outside the destination folder"},
      {"image archive, the link to the folder unpacked last",
       {{"manifest.json", '0', one_image}, {"app.tar", '2', image_link}, {"d1/d2/r", '2', to_unpack_folder}},
       "app.tar: link target " + image_link + " leads outside the destination folder"},
      {"manifest",
       {{"d1/d2/r", '2', to_unpack_folder}, {"manifest.json", '2', manifest_link}},
       "manifest.json: link target " + manifest_link + " leads outside the destination folder"},
      {"chart values file",
       {{"manifest.json", '0', one_chart},
        {"charts/app.tgz", '0',
         TarBytes(work_, {{"app/Chart.yaml", '0', "name: app\n"},
                          {"app/d1/d2/d3/r", '2', "../../../.."},
                          {"app/values.yaml", '2', values_link}}, true)}},
       "app/values.yaml: link target " + values_link + " leads outside the destination folder"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    fs::remove_all(ImportFolder());
    // Removed so that the log shows this case alone. The check below reads it with ReadAll, which
    // gives an empty string for a file that was not created.
    fs::remove(work_ / "docker.log");
    ASSERT_TRUE(WriteTestTar((cwd_ / "chained.tar").string(), c.entries, false));
    RunResult result = RunWithPath({"kx-archive-load", "--archive", "chained.tar", "--namespace", kNamespace,
                                    "--chartmuseum-uri", emulator_->BaseURL()});
    EXPECT_EQ(result.code, 1);
    const size_t failed = result.out.find("FAILED\n");
    ASSERT_NE(failed, std::string::npos) << result.out;
    // Compares the rest of the output to its end, so nothing may be printed after the message but
    // the closing newlines.
    EXPECT_EQ(result.out.substr(failed + 7), c.failure + "\n\n\n");
    // Nothing outside was loaded, pushed, rewritten or uploaded.
    EXPECT_EQ(ReadAll(work_ / "docker.log"), "");
    EXPECT_EQ(Listing(ImportFolder() / "charts"), std::set<std::string>{});
    EXPECT_EQ(emulator_->Snapshot().charts, std::vector<std::string>{});
    ExpectUnpackFolderGone(result);
  }
  EXPECT_EQ(ReadAll(outside / "values.yaml"), "image:\n  repository: outside/values\n");
  EXPECT_EQ(Listing(outside), (std::set<std::string>{"manifest.json", "secret.tar", "values.yaml"}));
}

// kx-archive-load with podman as `docker` and a real registry behind the
// emulator's registry host.

TEST_F(EngineCommands, ArchiveLoadWithPodmanIntoARealRegistry) {
  const std::string podman = FindTool("podman");
  if (podman.empty()) GTEST_SKIP() << "no podman (Debian package podman)";
  // Started with the token of the session SetUp logged in, before the emulator is replaced,
  // because the emulator needs the registry's address at its own start.
  RegistryServer registry(work_ / "registry", tokens_.refresh_token);
  if (!registry.missing().empty()) GTEST_SKIP() << registry.missing();
  // The registry knows the refresh token of the first session: keep it.
  const std::string password = tokens_.refresh_token;
  emulator::Options options;
  options.registry_upstream = registry.URL();
  RestartEmulator(options);
  // The restart has issued new tokens. The session takes its access token from them but goes back
  // to the old refresh token, the one password the registry accepts.
  testing::HostSession session = Session();
  session.iam_refresh_token = password;
  Login(session);
  // Registry and images go below the work folder; TLS is not checked, as the
  // emulator's certificate comes from a CA of its own.
  const fs::path storage = work_ / "podman";
  // Wraps podman so that the plugin can call it as `docker`. The verb is taken off first because
  // the storage options belong before it and --tls-verify after it. REGISTRY_AUTH_FILE lets a push
  // find what an earlier login stored. The vfs driver and cgroupfs need neither overlay mounts nor
  // systemd, so it runs in more places.
  WriteExecutable(bin_ / "docker", "#!/bin/sh\ncommand=$1; shift\nexport REGISTRY_AUTH_FILE='" +
                                       (storage / "auth.json").string() +
                                       "'\ncase $command in push|login) set -- --tls-verify=false \"$@\";; esac\n"
                                       "exec '" + podman + "' --storage-driver vfs --root '" +
                                       (storage / "root").string() + "' --runroot '" + (storage / "run").string() +
                                       "' --cgroup-manager cgroupfs --events-backend none \"$command\" \"$@\"\n");
  WriteProduct();
  // Podman may be installed and still not work, for example in a container. A harmless command
  // finds that out, and the test is skipped with podman's own words instead of failing.
  const std::string probe = "'" + (bin_ / "docker").string() + "' images >'" + (work_ / "probe.log").string() + "' 2>&1";
  if (std::system(probe.c_str()) != 0) {
    GTEST_SKIP() << "podman cannot run here: " << ReadAll(work_ / "probe.log");
  }

  // Without a login the registry refuses the push.
  RunResult refused = RunWithPath({"kx-archive-load", "--archive", "product.tgz", "--namespace", kNamespace});
  EXPECT_EQ(refused.code, 1) << refused.out << refused.err;
  EXPECT_NE(refused.out.find("FAILED\nFailed to push image to registry. Run 'orvanecloud sb login' and try again."),
            std::string::npos)
      << refused.out;
  ExpectUnpackFolderGone(refused);

  RunResult login = RunWithPath({"login"}, {"ORVANECLOUD_TRACE=true"});
  ASSERT_EQ(login.code, 0) << login.out << login.err;

  RunResult result = RunWithPath({"kx-archive-load", "--archive", "product.tgz", "--namespace", kNamespace,
                                  "--chartmuseum-uri", emulator_->BaseURL()});
  ASSERT_EQ(result.code, 0) << result.out << result.err;
  // Printed by podman itself, which shows that a real load took place and that its output is
  // passed on.
  EXPECT_NE(result.out.find("Loaded image"), std::string::npos) << result.out;
  // Asked from the registry directly and not through the emulator, so the images have really
  // arrived. The names carry the namespace but no host, and are sorted because their order is not
  // what is being tested.
  std::vector<std::string> catalog = registry.Catalog(password);
  std::sort(catalog.begin(), catalog.end());
  EXPECT_EQ(catalog, (std::vector<std::string>{"ns1/mycorp/app", "ns1/mycorp/web"}));
  const std::string host = emulator_->RegistryHost();
  // The chart names the emulator's host, which the plugin knows, and not the address of the
  // registry behind it.
  const auto entries = ReadTarGz(ImportFolder() / "charts" / "app-1.0.0.tgz");
  ASSERT_EQ(entries.count("app/values.yaml"), 1u);
  EXPECT_NE(entries.at("app/values.yaml").find("  repository: " + host + "/ns1/mycorp/app\n"), std::string::npos);
  EXPECT_NE(entries.at("app/values.yaml").find("    repository: \"" + host + "/ns1/mycorp/web\""), std::string::npos);
  EXPECT_EQ(emulator_->Snapshot().charts, (std::vector<std::string>{"app-1.0.0"}));
  ExpectUnpackFolderGone(result);
}

}  // namespace
}  // namespace stowbay::e2e
