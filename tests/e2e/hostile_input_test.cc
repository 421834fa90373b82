// The built executable against what a damaged disk, a broken proxy or a
// hostile server can produce: every run ends with a clear error or the
// documented fall-back, exit code 0 or 1, no signal, within its time limit
// and memory bound, and never shows a planted secret.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <re2/re2.h>

#include "kit/rest/test_server.h"
#include "tests/e2e/e2e_fixture.h"

namespace stowbay::e2e {
namespace {

namespace fs = std::filesystem;

// A token-like secret planted in files and values; it must never be shown.
const std::string kPlanted = "eyJhbGciOiJSUzI1NiJ9.cGxhbnRlZC1zZWNyZXQ.UExBTlRFRA";

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

class HostileInput : public EmulatorTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(emulator_);
    // A run that hangs is killed (exit code 137); one that needs more than
    // 1 GiB fails. Sanitizers reserve far more address space than that.
    run_prefix_ = "timeout -s KILL 60 ";
    if (!kSanitized) run_prefix_ = "ulimit -v 1048576; " + run_prefix_;
    Login(Session());
  }

  std::string Host() const { return emulator_->RegistryHost(); }

  // Fail unless `result` ended on its own with `code`, showing nothing of
  // the planted secret.
  static void ExpectCleanEnd(const RunResult& result, int code) {
    EXPECT_EQ(result.code, code) << result.out << result.err;
    EXPECT_EQ(result.out.find(kPlanted), std::string::npos) << result.out;
    EXPECT_EQ(result.err.find(kPlanted), std::string::npos) << result.err;
    EXPECT_EQ(result.out.find("Out of memory"), std::string::npos);
  }

  // The region list cached in the plugin settings.
  std::string CachedRegionList() const { return PluginSettings().value("registry-config-vex-regions-list", ""); }
};

// `depth` nested arrays under the key "Deep" of an object.
std::string DeeplyNested(size_t depth) {
  return "{\"Deep\": " + std::string(depth, '[') + std::string(depth, ']') + "}";
}

TEST_F(HostileInput, HostileConfigurationFilesEndWithAClearError) {
  struct File {
    std::string name;
    fs::path path;
    std::string token_key;  // where a broken string plants the secret
  };
  const File files[] = {
      {"host configuration", ConfigHome() / "config.json", "IAMToken"},
      {"CF configuration", ConfigHome() / ".cf" / "config.json", "AccessToken"},
      {"plugin settings", PluginDir() / "config.json", "registry-config-region"},
  };
  struct Kind {
    std::string name;
    std::function<void(const fs::path&)> make;
    std::string message;  // expected in the output, "{path}" standing for the file
  };
  auto replace = [](const fs::path& path) {
    fs::remove(path);
    fs::create_directories(path.parent_path());
  };
  std::string token_key;
  const Kind kinds[] = {
      {"nesting 60000 deep", [](const fs::path& path) { WriteAll(path, DeeplyNested(60000)); },
       "{path}: parse error at line 1, column 10009: exceeded max depth of 10000"},
      {"a link to /dev/zero",
       [&](const fs::path& path) {
         replace(path);
         fs::create_symlink("/dev/zero", path);
       },
       "read {path}: not a regular file"},
      {"a FIFO",
       [&](const fs::path& path) {
         replace(path);
         ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
       },
       "read {path}: not a regular file"},
      {"larger than 64 MiB",
       [](const fs::path& path) {
         WriteAll(path, "{}");
         fs::resize_file(path, (64 << 20) + 1);
       },
       "read {path}: file larger than 67108864 bytes"},
      {"a broken string holding a token",
       [&](const fs::path& path) {
         WriteAll(path, "{\n  \"" + token_key + "\": \"Bearer " + kPlanted + "\n}\n");
       },
       "{path}: parse error at line 2, column "},
  };
  for (const File& file : files) {
    token_key = file.token_key;
    for (const Kind& kind : kinds) {
      SCOPED_TRACE(file.name + ", " + kind.name);
      fs::remove_all(ConfigHome());
      Login(Session());
      kind.make(file.path);
      RunResult result = Run({"info", "--verbose"});
      ExpectCleanEnd(result, 1);
      std::string message = kind.message;
      message.replace(message.find("{path}"), 6, file.path.string());
      EXPECT_NE((result.out + result.err).find(message), std::string::npos) << result.out << result.err;
      // The metadata request reads no file.
      ExpectCleanEnd(Run({"SendMetadata"}), 0);
      // A damaged file is left for the user to repair.
      EXPECT_TRUE(fs::exists(fs::symlink_status(file.path)));
    }
  }
}

// Serves a region list whose body never ends.
class EndlessRegionList {
 public:
  EndlessRegionList() {
    server_.Get("/regions.json", [](const httplib::Request&, httplib::Response& response) {
      response.set_chunked_content_provider("application/json", [](size_t, httplib::DataSink& sink) {
        static const std::string kChunk = "[" + std::string(64 * 1024, ' ');
        return sink.write(kChunk.data(), kChunk.size());
      });
    });
    runner_ = std::make_unique<kit::rest::testing::ServerRunner>(server_);
  }
  std::string URL() const { return "http://127.0.0.1:" + std::to_string(runner_->port()) + "/regions.json"; }

 private:
  httplib::Server server_;
  std::unique_ptr<kit::rest::testing::ServerRunner> runner_;
};

nlohmann::json RegionJSON(const std::string& name, const std::vector<std::string>& hosts,
                          const std::vector<std::string>& aliases = {}) {
  return {{"name", name}, {"registryUrls", hosts}, {"aliases", aliases}, {"primaryDomain", "example"}};
}

TEST_F(HostileInput, OversizeOrEndlessRegionListFallsBack) {
  EndlessRegionList endless;
  struct Case {
    std::string name;
    std::vector<std::string> environment;
    std::function<void()> prepare;
  };
  const Case cases[] = {
      {"endless body", {"SB_REGIONS_URL=" + endless.URL()}, [] {}},
      {"a valid list of 8 MB",
       {},
       [this] {
         nlohmann::json list = nlohmann::json::array();
         std::vector<std::string> aliases(100000, std::string(70, 'a'));
         list.push_back(RegionJSON("us-south", {Host()}, aliases));
         emulator_->Update([text = list.dump()](emulator::State& state) { state.region_document = text; });
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(PluginDir());
    c.prepare();
    RunResult result = Run({"region"}, c.environment);
    ExpectCleanEnd(result, 0);
    EXPECT_EQ(result.out, "You are targeting region 'us-south', the registry is 'us.stowbay.orvane.example'.\n\nOK\n");
    const std::string cached = CachedRegionList();
    EXPECT_NE(cached.find("registry.ng.orvane.example"), std::string::npos);
    EXPECT_LT(cached.size(), 4096u);
    EXPECT_LT(fs::file_size(PluginDir() / "config.json"), 8192u);
  }
}

TEST_F(HostileInput, RegionNamesWithControlCharactersAreDropped) {
  nlohmann::json list = nlohmann::json::array();
  list.push_back(RegionJSON("us-south", {Host(), "evil.example\r\nX-Injected: 1"}, {"dallas", "\x1b]0;pwned\x07"}));
  list.push_back(RegionJSON("eu-central", {Host()}));
  list.push_back(RegionJSON("eu\r\nX-Injected: 1", {Host()}));
  list.push_back(RegionJSON("\x1b[2J\x1b[Hcleared", {Host()}));
  list.push_back(RegionJSON("ap-\xC2\x9B" "31mred", {Host()}));
  emulator_->Update([text = list.dump()](emulator::State& state) { state.region_document = text; });

  RunResult menu = Run({"region-set"}, {}, "1\n");
  ExpectCleanEnd(menu, 0);
  EXPECT_EQ(menu.out.rfind("Choose a region\n1. eu-central ('" + Host() + "')\n2. us-south ('" + Host() + "')\n", 0),
            0u)
      << menu.out;
  const std::string cached = CachedRegionList();
  for (const char* dropped : {"X-Injected", "pwned", "cleared", "31mred"}) {
    EXPECT_EQ(cached.find(dropped), std::string::npos) << dropped << " in " << cached;
  }

  for (const std::string& name : {std::string("eu\nX-Injected: 1"), std::string("\x1b[2J\x1b[Hcleared")}) {
    SCOPED_TRACE(name);
    RunResult set = Run({"region-set", name});
    ExpectCleanEnd(set, 1);
    EXPECT_EQ(set.out.find('\x1b'), std::string::npos) << set.out;
    EXPECT_NE(PluginSettings().value("registry-config-region", ""), name);
  }
  // Later requests carry only plain headers.
  emulator_->ClearRequests();
  ExpectCleanEnd(Run({"info"}), 0);
  for (const auto& request : emulator_->RequestsTo("/messages")) {
    EXPECT_EQ(request.Header("X-Injected"), "");
    EXPECT_EQ(request.Header("X-Region"), "eu-central");
  }
}

TEST_F(HostileInput, LineBreaksInHeaderValuesStopTheRequestBeforeItIsSent) {
  struct Case {
    std::string name;
    std::function<void(testing::HostSession&)> change;
    std::vector<std::string> environment;
  };
  const Case cases[] = {
      {"token",
       [](testing::HostSession& session) { session.iam_token = "Bearer " + kPlanted + "\r\nX-Injected: 1"; },
       {}},
      {"locale", [](testing::HostSession& session) { session.locale = "en_US\r\nX-Injected: 1"; }, {}},
      {"region override", [](testing::HostSession&) {}, {"registry-config-region=us-south\r\nX-Injected: 1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(ConfigHome());
    testing::HostSession session = Session();
    c.change(session);
    Login(session);
    emulator_->ClearRequests();
    for (const char* trace : {"false", "true"}) {
      std::vector<std::string> environment = c.environment;
      environment.push_back(std::string("ORVANECLOUD_TRACE=") + trace);
      // "info" shows what it knows without the service's message, whose
      // request is refused.
      RunResult result = Run({"info"}, environment);
      ExpectCleanEnd(result, 0);
      EXPECT_EQ(result.out.find("X-Injected"), std::string::npos) << result.out;
      EXPECT_EQ(result.err.find("X-Injected"), std::string::npos) << result.err;
    }
    EXPECT_TRUE(emulator_->RequestsTo("/messages").empty());
  }
}

TEST_F(HostileInput, EndlessPromptInputFailsAtTheLengthLimit) {
  // Standard input from /dev/zero: one endless line.
  run_prefix_ += "sh -c 'exec \"$0\" \"$@\" </dev/zero' ";
  RunResult result = Run({"region-set"});
  ExpectCleanEnd(result, 1);
  EXPECT_EQ(result.out.find(std::string(1, '\0') + std::string(1, '\0')), std::string::npos);
  EXPECT_NE(result.out.find("FAILED"), std::string::npos) << result.out;
}

TEST_F(HostileInput, OutOfMemoryIsAnErrorNotAnAbort) {
  if (kSanitized) GTEST_SKIP() << "sanitizers reserve more address space than the limit";
  // A valid file near its size limit needs more memory than the limit gives.
  std::string big = "{\"Huge\": [";
  for (int i = 0; i < 6 * 1000 * 1000; ++i) big += "1,";
  big += "1]}";
  WriteAll(PluginDir() / "config.json", big);
  run_prefix_ = "ulimit -v 262144; timeout -s KILL 60 ";
  RunResult result = Run({"region"});
  EXPECT_EQ(result.code, 1) << result.out << result.err;
  EXPECT_EQ(result.err, "FAILED\nOut of memory: the command was stopped.\n");
}

// Whether one segment of a raw request path, percent-decoded, is "." or "..":
// a server folds those with the segment before them.
bool IsDotSegment(std::string_view raw) {
  std::string decoded;
  for (size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] == '%' && i + 2 < raw.size()) {
      decoded += static_cast<char>(std::strtol(std::string(raw.substr(i + 1, 2)).c_str(), nullptr, 16));
      i += 2;
    } else {
      decoded += raw[i];
    }
  }
  return decoded == "." || decoded == "..";
}

// Values typed where a command puts them into a request path: each command
// sends its request to its own resource, or refuses the value and sends
// nothing, and no other resource changes.
TEST_F(HostileInput, TypedValuesStayOnTheirOwnResource) {
  const std::string values[] = {
      "../namespaces/victim", "..", ".", "a?namespace=victim", "a#b", "%2e%2e", "..%2fnamespaces%2fvictim",
      "%2F", "a b", "ns/./app", "ns//app", "ü", "ns/app/..", std::string(10000, 'x'),
  };
  struct Command {
    std::string name;
    std::function<std::vector<std::string>(const std::string&)> args;
    std::string method;  // the method of the command's request for the value
    std::string own;     // the raw paths that request may have
  };
  const Command commands[] = {
      {"token-get", [](const std::string& v) { return std::vector<std::string>{"token-get", v}; }, "GET",
       "/api/v1/tokens/[^/]+"},
      {"token-rm", [](const std::string& v) { return std::vector<std::string>{"token-rm", v, "-f"}; }, "DELETE",
       "/api/v1/tokens/[^/]+"},
      {"namespace-add", [](const std::string& v) { return std::vector<std::string>{"namespace-add", v}; }, "PUT",
       "/api/v1/namespaces/[^/]+"},
      {"namespace-rm", [](const std::string& v) { return std::vector<std::string>{"namespace-rm", v, "-f"}; },
       "DELETE", "/api/v1/namespaces/[^/]+"},
      {"image-rm", [](const std::string& v) { return std::vector<std::string>{"image-rm", v}; }, "DELETE",
       "/api/v1/images/.+"},
      {"image-inspect", [](const std::string& v) { return std::vector<std::string>{"image-inspect", v}; }, "GET",
       "/api/v1/images/.+/json"},
      {"image-tag",
       [this](const std::string& v) { return std::vector<std::string>{"image-tag", Host() + "/ns1/app:1", v}; },
       "POST", "/api/v1/images/tags"},
      {"exemption-add",
       [](const std::string& v) {
         return std::vector<std::string>{"exemption-add", "--scope", "ns1/app", "--issue-type", "cve", "--issue-id", v};
       },
       "POST", "/(?:va/)?api/v[0-9]+/exempt/image/ns1/app/issue/cve/[^/]+"},
      {"exemption-rm scope",
       [](const std::string& v) {
         return std::vector<std::string>{"exemption-rm", "--scope", v, "--issue-type", "cve", "--issue-id", "CVE-1"};
       },
       "DELETE", "/(?:va/)?api/v[0-9]+/exempt/image/.+/issue/cve/CVE-1"},
      {"exemption-list", [](const std::string& v) { return std::vector<std::string>{"exemption-list", "--scope", v}; },
       "GET", "/(?:va/)?api/v[0-9]+/exempt/image/.+"},
      {"va", [](const std::string& v) { return std::vector<std::string>{"va", v}; }, "GET",
       "/(?:va/)?api/v[0-9]+/report/image/.+"},
  };
  emulator_->Update([](emulator::State& state) {
    state.namespaces.push_back("victim");
    state.registry_tokens.push_back(emulator::RegistryToken{});
  });
  const emulator::State before = emulator_->Snapshot();
  static const RE2 kFixed("/static/vexregions/regions.json|/(?:va/)?api/v[0-9]+/(?:messages|exempt/types)");
  for (const Command& command : commands) {
    for (const std::string& value : values) {
      SCOPED_TRACE(command.name + " " + value.substr(0, 40));
      emulator_->ClearRequests();
      const RunResult result = Run(command.args(value));
      EXPECT_TRUE(result.code == 0 || result.code == 1) << result.code << result.out << result.err;
      for (const emulator::RecordedRequest& request : emulator_->Requests()) {
        SCOPED_TRACE(request.method + " " + request.raw_path.substr(0, 80) + "?" + request.query.substr(0, 80));
        std::string_view rest = request.raw_path;
        while (!rest.empty()) {
          rest.remove_prefix(1);
          const std::string_view segment = rest.substr(0, rest.find('/'));
          EXPECT_FALSE(IsDotSegment(segment));
          rest.remove_prefix(segment.size());
        }
        // Requests of the command's method go to its resource, or to the
        // fixed addresses every command may read (region list, notice,
        // exemption types).
        if (request.method != command.method || RE2::FullMatch(request.raw_path, kFixed)) continue;
        EXPECT_TRUE(RE2::FullMatch(request.raw_path, command.own));
        for (const auto& [key, param] : request.params) EXPECT_TRUE(key == "fromimage" || key == "toimage") << key;
      }
      const emulator::State after = emulator_->Snapshot();
      EXPECT_EQ(after.namespaces, before.namespaces);
      EXPECT_EQ(after.registry_tokens.size(), before.registry_tokens.size());
    }
  }
}

TEST_F(HostileInput, OutOfMemoryWhileAnAnswerArrivesIsTheSameError) {
  if (kSanitized) GTEST_SKIP() << "sanitizers reserve more address space than the limit";
  // Rows from an endless image list fill the memory the limit gives long
  // before they reach their own bound.
  emulator_->InjectFault(emulator::Fault::EndlessBody("/images", R"({"DigestTags":{"sha256:d":["h/n/a:1"]}})"));
  run_prefix_ = "ulimit -v 262144; timeout -s KILL 60 ";
  RunResult result = Run({"image-list", "-q"});
  EXPECT_EQ(result.code, 1) << result.out << result.err;
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "FAILED\nOut of memory: the command was stopped.\n");
}

}  // namespace
}  // namespace stowbay::e2e
