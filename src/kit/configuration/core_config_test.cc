/*
 * Runs the core configuration against real files in temporary directories and compares file text,
 * permission bits and error messages exactly. The fixture points the configuration home at its own
 * directory and gathers what the error handler receives in errors_, so a test can check that
 * nothing was reported as well as what was. A store loads its file on first use, so a test
 * prepares the file before its first getter or setter; a file changed after that serves to show
 * what a write picks up and what a read does not.
 */
#include "kit/configuration/core_config.h"

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <filesystem>
#include <functional>
#include <vector>

#include <gtest/gtest.h>

#include "kit/configuration/config_dir.h"
#include "kit/configuration/json_encoding.h"
#include "kit/configuration/test_support.h"

namespace stowbay::kit::configuration {
namespace {

using testing::Mode;
using testing::ReadText;
using testing::ScopedEnv;
using testing::TempDir;
using testing::WriteText;

// The exact text of a newly created host file: fields in record order, two spaces of indentation
// and no line feed at the end. SDKVersion is empty because creating the file is not a whole-record
// write, which would stamp it. One test also edits a copy of this text to build its expectation,
// so a change here affects that test too.
constexpr const char* kDefaultHostFile = R"({
  "APIEndpoint": "",
  "ConsoleEndpoint": "",
  "CloudType": "",
  "CloudName": "",
  "Region": "",
  "RegionID": "",
  "IAMEndpoint": "",
  "IAMToken": "",
  "IAMRefreshToken": "",
  "Account": {
    "GUID": "",
    "Name": "",
    "Owner": ""
  },
  "ResourceGroup": {
    "GUID": "",
    "Name": "",
    "State": "",
    "Default": false,
    "QuotaID": ""
  },
  "CFEETargeted": false,
  "CFEEEnvID": "",
  "PluginRepos": null,
  "SSLDisabled": false,
  "Locale": "",
  "Trace": "",
  "ColorEnabled": "",
  "HTTPTimeout": 0,
  "CLIInfoEndpoint": "",
  "CheckCLIVersionDisabled": false,
  "UsageStatsDisabled": false,
  "SDKVersion": "",
  "UpdateCheckInterval": 0,
  "UpdateRetryCheckInterval": 0,
  "UpdateNotificationInterval": 0
})";

// Three defaults are not blank here: the config version 3, the client name "cf" and the community
// repository. The last appears because the file did not exist when the configuration was built.
constexpr const char* kDefaultCFFile = R"({
  "ConfigVersion": 3,
  "Target": "",
  "APIVersion": "",
  "AuthorizationEndpoint": "",
  "LoggregatorEndpoint": "",
  "DopplerEndpoint": "",
  "UaaEndpoint": "",
  "RoutingAPIEndpoint": "",
  "AccessToken": "",
  "RefreshToken": "",
  "UAAOAuthClient": "cf",
  "UAAOAuthClientSecret": "",
  "SSHOAuthClient": "",
  "OrganizationFields": {
    "GUID": "",
    "Name": "",
    "QuotaDefinition": {
      "name": "",
      "memory_limit": 0,
      "instance_memory_limit": 0,
      "total_routes": 0,
      "total_services": 0,
      "non_basic_services_allowed": false,
      "app_instance_limit": 0
    }
  },
  "SpaceFields": {
    "GUID": "",
    "Name": "",
    "AllowSSH": false
  },
  "SSLDisabled": false,
  "AsyncTimeout": 0,
  "Trace": "",
  "ColorEnabled": "",
  "Locale": "",
  "PluginRepos": [
    {
      "Name": "CF-Community",
      "URL": "https://plugins.cloudfoundry.org"
    }
  ],
  "MinCLIVersion": "",
  "MinRecommendedCLIVersion": ""
})";

// A core configuration under a temporary configuration home, collecting
// the errors its handler receives.
class CoreConfigTest : public ::testing::Test {
 protected:
  // The variable must be set first, because NewCoreConfig works out its paths when it is called.
  CoreConfigTest() {
    env_.Set("ORVANECLOUD_CONFIG_HOME", home_.Path("home"));
    config_ = NewCoreConfig([this](const base::Error& e) { errors_.push_back(e.message); });
  }

  std::string HostFile() const { return home_.Path("home/config.json"); }
  std::string CFFile() const { return home_.Path("home/.cf/config.json"); }

  // Members are destroyed in reverse order, so the fixture gives up config_ before errors_, which
  // its handler writes to.
  TempDir home_;
  ScopedEnv env_;
  std::vector<std::string> errors_;
  std::shared_ptr<ReadWriter> config_;
};

// Not even the directory appears. Construction asks whether the Cloud Foundry file exists, but
// loading and creating wait for the first access.
TEST_F(CoreConfigTest, BuildingReadsAndWritesNothing) {
  EXPECT_FALSE(std::filesystem::exists(home_.Path("home")));
}

TEST_F(CoreConfigTest, MissingHostFileIsCreatedWithDefaults) {
  // A plain getter is enough to create the file, since the first access loads the record and a
  // missing file is then written with the defaults.
  EXPECT_EQ(config_->APIEndpoint(), "");
  EXPECT_EQ(ReadText(HostFile()), kDefaultHostFile);
  // Only the owner may enter the directory or read the file, which holds login tokens.
  EXPECT_EQ(Mode(home_.Path("home")), 0700u);
  EXPECT_EQ(Mode(HostFile()), 0600u);
  // The Cloud Foundry file is only created when a Cloud Foundry value is read.
  EXPECT_FALSE(std::filesystem::exists(CFFile()));
  EXPECT_TRUE(errors_.empty());
}

TEST_F(CoreConfigTest, MissingCFFileIsCreatedWithDefaults) {
  // Reading through CFConfig() is what creates the second file; the host getters leave it alone.
  EXPECT_EQ(config_->CFConfig().UAAOAuthClient(), "cf");
  EXPECT_EQ(ReadText(CFFile()), kDefaultCFFile);
  EXPECT_EQ(Mode(home_.Path("home/.cf")), 0700u);
  EXPECT_EQ(Mode(CFFile()), 0600u);
  auto repos = config_->CFConfig().PluginRepos();
  ASSERT_TRUE(repos.has_value());
  ASSERT_EQ(repos->size(), 1u);
  // Checks the address by its length: 8 for the scheme with its slashes, 8 for "plugins.", 12 for
  // "cloudfoundry" and 4 for ".org" make 32.
  EXPECT_EQ((*repos)[0].URL.size(), 32u);
}

// The file has to exist before the configuration is built, because the constructor decides then
// whether the community repository is a default. The client name is still "cf", as a missing key
// keeps the default of its field.
TEST(CFConfigStore, ExistingFileGetsNoCommunityRepository) {
  TempDir dir;
  WriteText(dir.Path("cf.json"), R"({"ConfigVersion": 3, "Target": "https://api.example"})");
  auto config = NewCoreConfigFromPath(dir.Path("cf.json"), dir.Path("tw.json"), nullptr);
  EXPECT_EQ(config->CFConfig().APIEndpoint(), "https://api.example");
  EXPECT_EQ(config->CFConfig().PluginRepos(), std::nullopt);
  EXPECT_EQ(config->CFConfig().UAAOAuthClient(), "cf");
}

TEST(CFConfigStore, OtherConfigVersionReadsEmptyAndIsNotRewritten) {
  TempDir dir;
  // Each key here has a value that would show up in a getter if the record were taken over from a
  // file of version 2.
  const std::string v2 =
      R"({"ConfigVersion": 2, "Target": "https://api.old", "APIVersion": "2.0", )"
      R"("AccessToken": "bearer x", "UAAOAuthClient": "mine"})";
  WriteText(dir.Path("cf.json"), v2);
  std::vector<std::string> errors;
  auto config = NewCoreConfigFromPath(dir.Path("cf.json"), dir.Path("tw.json"),
                                      [&](const base::Error& e) { errors.push_back(e.message); });
  EXPECT_EQ(config->CFConfig().APIEndpoint(), "");
  EXPECT_EQ(config->CFConfig().UAAToken(), "");
  // Neither "mine" from the file nor the usual default "cf": the record is emptied altogether.
  EXPECT_EQ(config->CFConfig().UAAOAuthClient(), "");
  EXPECT_FALSE(config->CFConfig().HasAPIEndpoint());
  EXPECT_FALSE(config->IsLoggedIn());
  // Reading must leave the old file byte for byte as it was, so the program that wrote it can go
  // on using it.
  EXPECT_EQ(ReadText(dir.Path("cf.json")), v2);
  EXPECT_TRUE(errors.empty());
}

// The input has its keys out of order at both levels and numbers in several spellings, to pin down
// how a raw object is written back.
TEST_F(CoreConfigTest, TokenWriteKeepsUnknownKeysAndSortsThem) {
  WriteText(HostFile(), R"({
    "Region": "us-south",
    "Unknown": {"b": 1.50, "a": [3.0, 1e21, 1e-7, "<&>"]},
    "IAMToken": "old",
    "HTTPTimeout": 30,
    "SDKVersion": "0.1.0"
  })");
  config_->SetIAMToken("Bearer a<b>&c");
  EXPECT_EQ(ReadText(HostFile()), R"({
  "HTTPTimeout": 30,
  "IAMToken": "Bearer a\u003cb\u003e\u0026c",
  "Region": "us-south",
  "SDKVersion": "0.1.0",
  "Unknown": {
    "a": [
      3,
      1e+21,
      1e-7,
      "\u003c\u0026\u003e"
    ],
    "b": 1.5
  }
})");
  // The escapes belong to the file; the getter returns the token as it was given.
  EXPECT_EQ(config_->IAMToken(), "Bearer a<b>&c");
  EXPECT_EQ(config_->SDKVersion(), "0.1.0");

  // This key was not in the file, so the write has to add it, and the unknown key must survive a
  // second token write as well.
  config_->SetIAMRefreshToken("refresh");
  std::string file = ReadText(HostFile());
  EXPECT_NE(file.find(R"("IAMRefreshToken": "refresh",)"), std::string::npos) << file;
  EXPECT_NE(file.find(R"("Unknown": {)"), std::string::npos) << file;
  EXPECT_TRUE(errors_.empty());
}

// Another program (the host CLI, a second run of the plugin) writes the
// file after this process read it: a write here changes only its own keys.
TEST_F(CoreConfigTest, WriteKeepsWhatAnotherWriterSavedSinceTheLoad) {
  // One row for each kind of write. Both must pick up the other program's region, but only the
  // token write keeps a key that the record has no field for.
  struct Case {
    std::string name;
    std::function<void(ReadWriter&)> write;
    std::string own_key, own_value;
    bool keeps_unknown_keys;
  };
  const Case cases[] = {
      {"token write", [](ReadWriter& c) { c.SetIAMToken("Bearer mine"); }, "IAMToken", "Bearer mine", true},
      {"whole-record write", [](ReadWriter& c) { c.SetCloudName("mine"); }, "CloudName", "mine", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteText(HostFile(), R"({"Region": "us-south", "IAMToken": "Bearer old"})");
    // Each case needs a new configuration, because one that has already loaded would not read the
    // file written for this case.
    auto config = NewCoreConfig([this](const base::Error& e) { errors_.push_back(e.message); });
    ASSERT_EQ(config->CurrentRegion().Name, "us-south");
    // Stands for the other program: the region differs from the loaded one and a key has been
    // added.
    WriteText(HostFile(), R"({"Region": "eu-de", "IAMToken": "Bearer old", "Theirs": "kept"})");
    c.write(*config);
    const auto file = *ParseJSON(ReadText(HostFile()));
    // The write starts from the file as it is now. Had it started from the record in memory, this
    // would be "us-south" again.
    EXPECT_EQ(file["Region"], "eu-de");
    EXPECT_EQ(file[c.own_key], c.own_value);
    EXPECT_EQ(file.contains("Theirs"), c.keeps_unknown_keys);
    // The reads that follow see the file as saved.
    EXPECT_EQ(config->CurrentRegion().Name, "eu-de");
  }
  EXPECT_TRUE(errors_.empty());
}

// The very first access is a write. The defaults have to be in the raw object by then, or the file
// would hold the token and nothing else. A search by rfind from position 0 tests whether the text
// begins with the pattern.
TEST_F(CoreConfigTest, TokenWriteAfterCreatingTheFileKeepsEveryKey) {
  config_->SetIAMToken("Bearer t");
  std::string file = ReadText(HostFile());
  // Keys sort by byte value: "APIEndpoint" before "Account".
  EXPECT_EQ(file.rfind(R"({
  "APIEndpoint": "",
  "Account": {)", 0), 0u) << file;
  EXPECT_NE(file.find(R"("IAMToken": "Bearer t",)"), std::string::npos) << file;
  EXPECT_NE(file.find(R"("UpdateRetryCheckInterval": 0)"), std::string::npos) << file;
}

TEST_F(CoreConfigTest, WholeRecordWriteSavesEveryFieldAndTheKitVersion) {
  // The unknown key is there to be dropped; the other two must be carried into the full record.
  WriteText(HostFile(), R"({"Unknown": true, "Region": "eu-de", "IAMToken": "t"})");
  config_->SetAccount({"guid-1", "Acme & Co", "owner@example.com"});
  std::string expected = kDefaultHostFile;
  // Replaces the first match only. The assertion stops a replacement whose pattern is missing from
  // the default text, but it leaves just the lambda and not the test.
  auto replace = [&](const std::string& from, const std::string& to) {
    size_t at = expected.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    expected.replace(at, from.size(), to);
  };
  replace(R"("Region": "")", R"("Region": "eu-de")");
  replace(R"("IAMToken": "")", R"("IAMToken": "t")");
  // The pattern runs on to "Owner" because ResourceGroup also begins with an empty GUID and Name;
  // this way it can match only the account.
  replace(R"("GUID": "",
    "Name": "",
    "Owner": "")",
          R"("GUID": "guid-1",
    "Name": "Acme \u0026 Co",
    "Owner": "owner@example.com")");
  replace(R"("SDKVersion": "")", R"("SDKVersion": "0.2.1")");
  EXPECT_EQ(ReadText(HostFile()), expected);

  // A later token write saves the record's own fields, not the dropped key.
  config_->SetIAMToken("u");
  // The whole-record write rebuilt the raw object, so the key cannot return from what was loaded
  // at the start.
  EXPECT_EQ(ReadText(HostFile()).find("Unknown"), std::string::npos);
}

// The first getter creates and loads the file. The text written afterwards goes unseen by the next
// getter, while SetLocale updates both records.
TEST_F(CoreConfigTest, StoresLoadOnceAndWriteThroughBothRecords) {
  EXPECT_EQ(config_->Locale(), "");
  // Changes made by other programs after the first read are not seen.
  WriteText(HostFile(), R"({"Locale": "de_DE"})");
  EXPECT_EQ(config_->Locale(), "");

  config_->SetLocale("fr_FR");
  EXPECT_EQ(config_->Locale(), "fr_FR");
  EXPECT_EQ(config_->CFConfig().Locale(), "fr_FR");
  EXPECT_NE(ReadText(CFFile()).find(R"("Locale": "fr_FR")"), std::string::npos);
  // A second configuration has to read the files itself, which proves that the value was saved and
  // not just remembered. It also shows that a null handler is accepted.
  auto reread = NewCoreConfig(nullptr);
  EXPECT_EQ(reread->Locale(), "fr_FR");
  EXPECT_EQ(reread->SDKVersion(), "0.2.1");
}

TEST_F(CoreConfigTest, DerivedAnswers) {
  WriteText(HostFile(), R"({
    "Region": "us-south", "RegionID": "orvane:us-south",
    "Account": {"GUID": "a1", "Name": "acct"},
    "ResourceGroup": {"GUID": "g1", "Name": ""},
    "PluginRepos": [{"Name": "Main", "URL": "https://one"}, {"Name": "MAIN", "URL": "https://two"}]
  })");
  EXPECT_EQ(config_->CurrentRegion(), (Region{"orvane:us-south", "us-south"}));
  EXPECT_TRUE(config_->HasTargetedRegion());
  EXPECT_TRUE(config_->HasTargetedAccount());
  // The group has a GUID but an empty name, and both are required. For the account the GUID alone
  // is enough.
  EXPECT_FALSE(config_->HasTargetedResourceGroup());
  EXPECT_FALSE(config_->HasAPIEndpoint());
  EXPECT_FALSE(config_->IsLoggedIn());
  ASSERT_TRUE(config_->PluginRepo("main").has_value());
  // Both repositories match "main" when case is ignored, so the order in the file decides.
  EXPECT_EQ(config_->PluginRepo("main")->URL, "https://one");
  // Removes one entry per call: "MAIN" also matches but stays, as the next two checks show.
  config_->UnsetPluginRepo("mAiN");
  ASSERT_EQ(config_->PluginRepos()->size(), 1u);
  EXPECT_EQ(config_->PluginRepos()->front().URL, "https://two");
}

TEST_F(CoreConfigTest, FileThatIsNotJSONIsReportedAndKept) {
  WriteText(HostFile(), "this is not json");
  EXPECT_EQ(config_->CurrentRegion().Name, "");
  ASSERT_EQ(errors_.size(), 1u);
  // The parser takes the "t" for the start of true and stops at the "h", the second character.
  // Only the beginning of the message is compared, so the rest of the wording is free to change.
  EXPECT_EQ(errors_[0].rfind(HostFile() + ": parse error at line 1, column 2", 0), 0u)
      << errors_[0];
  // Text that cannot be parsed is not replaced by the defaults, unlike an empty file.
  EXPECT_EQ(ReadText(HostFile()), "this is not json");
  // Reported once: the store does not load again.
  EXPECT_EQ(config_->CurrentRegion().Name, "");
  EXPECT_EQ(errors_.size(), 1u);
}

// Two values have the wrong type, HTTPTimeout and the account GUID, yet one error is expected:
// that of HTTPTimeout, which comes first in the file. The valid region is still read.
TEST_F(CoreConfigTest, ValueOfWrongTypeIsReported) {
  WriteText(HostFile(), R"({"Region": "eu-de", "HTTPTimeout": "soon", "Account": {"GUID": 7}})");
  EXPECT_EQ(config_->CurrentRegion().Name, "eu-de");
  ASSERT_EQ(errors_.size(), 1u);
  EXPECT_EQ(errors_[0], HostFile() +
                            ": json: cannot unmarshal string into Go struct field "
                            "TWConfigData.HTTPTimeout of type int");
}

// A file of zero bytes counts as a missing one: it is filled with the defaults and no error is
// reported.
TEST_F(CoreConfigTest, EmptyFileIsGivenTheDefaults) {
  WriteText(HostFile(), "");
  EXPECT_EQ(config_->Trace(), "");
  EXPECT_EQ(ReadText(HostFile()), kDefaultHostFile);
  EXPECT_TRUE(errors_.empty());
}

TEST_F(CoreConfigTest, UnreadableFileIsReported) {
  // A directory where the file should be cannot be read, even by root.
  std::filesystem::create_directories(HostFile());
  EXPECT_EQ(config_->IAMToken(), "");
  ASSERT_EQ(errors_.size(), 1u);
  // The message begins with the failed operation and then the path, whereas parse errors begin
  // with the path.
  EXPECT_EQ(errors_[0], "read " + HostFile() + ": is a directory");
}

#ifndef _WIN32
// Windows has no permission bits to take away.
TEST_F(CoreConfigTest, FileWithoutReadPermissionIsReported) {
  // For root the permission bits do not prevent reading, so the expected error would not occur.
  if (::geteuid() == 0) GTEST_SKIP() << "root reads any file";
  WriteText(HostFile(), "{}");
  std::filesystem::permissions(HostFile(), std::filesystem::perms::none);
  EXPECT_EQ(config_->IAMToken(), "");
  ASSERT_EQ(errors_.size(), 1u);
  EXPECT_EQ(errors_[0], "open " + HostFile() + ": permission denied");
}
#endif

TEST_F(CoreConfigTest, SaveErrorGoesToHandlerAndChangeStays) {
  // Loads the file while it is still sound, so that the failure below belongs to the write.
  EXPECT_EQ(config_->CurrentRegion().Name, "");
  // Replace the configuration directory by a file: the next write fails.
  std::filesystem::remove_all(home_.Path("home"));
  WriteText(home_.Path("home"), "");
  config_->SetIAMToken("kept in memory");
  ASSERT_EQ(errors_.size(), 1u);
  // The parent of the file is now itself a plain file, so the system refuses the path as a whole.
  EXPECT_EQ(errors_[0], "open " + HostFile() + ": not a directory");
  // The record keeps the new token although the save failed, so the running program can go on with
  // it.
  EXPECT_EQ(config_->IAMToken(), "kept in memory");
}

TEST_F(CoreConfigTest, RewriteLeavesTheFileReadableByItsOwnerAlone) {
  WriteText(HostFile(), R"({"Region": "us-south"})");
  // Sets the wide mode explicitly, so the starting point does not depend on the umask. Reading
  // leaves the file as it is, and the token write must narrow it to 0600.
  std::filesystem::permissions(HostFile(), std::filesystem::perms(0644));
  ASSERT_EQ(config_->CurrentRegion().Name, "us-south");
  config_->SetIAMToken("Bearer t");
  EXPECT_EQ(Mode(HostFile()), 0600u);
  EXPECT_NE(ReadText(HostFile()).find("\"Bearer t\""), std::string::npos);
  EXPECT_TRUE(errors_.empty());
}

// A file of `depth` nested arrays under the key "Deep".
std::string DeeplyNested(size_t depth) {
  // The text before the first bracket is 31 characters long, so bracket n stands in column 31 + n.
  // The enclosing object is level 1, which makes bracket 10000 level 10001, the first one over a
  // limit of 10000, in column 10031. The depths used below all lie beyond it and so give the same
  // message.
  return "{\"Region\": \"us-south\", \"Deep\": " + std::string(depth, '[') + std::string(depth, ']') + "}";
}

TEST_F(CoreConfigTest, HostileFilesEndWithAnErrorThatQuotesNothing) {
  // The expected columns depend on this text being 52 characters long. In the two-line case 15
  // characters precede it, so the raw line feed is character 15 + 52 + 1 = 68; in the one-line
  // case 14 precede it, and the control byte is character 67.
  const std::string token = "Bearer eyJhbGciOiJSUzI1NiJ9.cGxhbnRlZC1zZWNyZXQ.c2ln";
  struct Case {
    std::string name;
    bool cf_file;
    std::function<void(const std::string& path)> make;
    std::string want;  // after "<path>: " unless it starts with "read "
  };
  // Each row makes one bad file and gives the complete message. The two rows with a token break
  // the string right after it, where an error that quoted its surroundings would reveal it.
  const Case cases[] = {
      {"deep nesting in the host file", false, [](const std::string& path) { WriteText(path, DeeplyNested(60000)); },
       "parse error at line 1, column 10031: exceeded max depth of 10000"},
      {"deep nesting in the CF file", true, [](const std::string& path) { WriteText(path, DeeplyNested(40000)); },
       "parse error at line 1, column 10031: exceeded max depth of 10000"},
      {"broken string holding a token", false,
       [&](const std::string& path) { WriteText(path, "{\n  \"IAMToken\": \"" + token + "\n}\n"); },
       "parse error at line 2, column 68: syntax error while parsing value - invalid string: control character "
       "U+000A (LF) must be escaped to \\u000A or \\n"},
      {"stray control byte after a token", false,
       [&](const std::string& path) { WriteText(path, "{\"IAMToken\": \"" + token + "\x02\"}"); },
       "parse error at line 1, column 67: syntax error while parsing value - invalid string: control character "
       "U+0002 (STX) must be escaped to \\u0002"},
#ifndef _WIN32
      // Devices and FIFOs of POSIX systems.
      {"a link to /dev/zero", false,
       [](const std::string& path) {
         // The loop removes the whole configuration home before each case, so the directory has to
         // be made again before a link can be placed in it.
         std::filesystem::create_directories(std::filesystem::path(path).parent_path());
         // Reading this device never reaches an end, so it has to be turned down by its file type.
         std::filesystem::create_symlink("/dev/zero", path);
       },
       "read {path}: not a regular file"},
      {"a FIFO", true,
       [](const std::string& path) {
         std::filesystem::create_directories(std::filesystem::path(path).parent_path());
         // Opening a FIFO to read normally blocks until a writer appears, and there is none here;
         // code that simply opened it would hang the test.
         ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
       },
       "read {path}: not a regular file"},
#endif
      {"oversize", false,
       [](const std::string& path) {
         WriteText(path, "{}");
         // One byte over the limit: 64 * 1024 * 1024 is 67108864. Resizing extends the file
         // without the test having to write that much.
         std::filesystem::resize_file(path, 64 * 1024 * 1024 + 1);
       },
       "read {path}: file larger than 67108864 bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::error_code ignored;
    std::filesystem::remove_all(home_.Path("home"), ignored);
    errors_.clear();
    // A new configuration for each case, since a store that has loaded once would not look at the
    // next file.
    config_ = NewCoreConfig([this](const base::Error& e) { errors_.push_back(e.message); });
    const std::string path = c.cf_file ? CFFile() : HostFile();
    c.make(path);
    // The getter must belong to the store under test; the other store would create its own file
    // and report nothing.
    if (c.cf_file) {
      EXPECT_EQ(config_->CFConfig().UAAToken(), "");
    } else {
      EXPECT_EQ(config_->IAMToken(), "");
    }
    ASSERT_EQ(errors_.size(), 1u);
    std::string want = c.want;
    // Read errors carry the path inside the message, so the 6 characters of the placeholder are
    // replaced; parse errors get the path in front.
    if (want.rfind("read ", 0) == 0) {
      want.replace(want.find("{path}"), 6, path);
    } else {
      want = path + ": " + want;
    }
    EXPECT_EQ(errors_[0], want);
    // Looks for the start of the token's second word, which no message may contain whatever its
    // wording.
    EXPECT_EQ(errors_[0].find("eyJ"), std::string::npos);
  }
}

TEST_F(CoreConfigTest, KeysAndRepositoryNamesMatchInAnyCaseUpToZ) {
  // Names with a Z test the upper end of the range that is folded, where a comparison one letter
  // short would fail. Keys inside the list entries must match in any case too.
  WriteText(HostFile(), R"({"REGION": "zz-south", "pluginrepos": [{"NAME": "Zeta", "url": "https://z.example"}]})");
  WriteText(CFFile(), R"({"CONFIGVERSION": 3, "ORGANIZATIONFIELDS": {"guid": "z-1", "NAME": "Zed Org"}})");
  EXPECT_EQ(config_->CurrentRegion().Name, "zz-south");
  ASSERT_TRUE(config_->PluginRepo("zETA").has_value());
  EXPECT_EQ(config_->PluginRepo("ZETA")->URL, "https://z.example");
  // A name that is merely the beginning of another does not match.
  EXPECT_FALSE(config_->PluginRepo("Zet").has_value());
  EXPECT_EQ(config_->CFConfig().CurrentOrganization().Name, "Zed Org");
  EXPECT_EQ(config_->CFConfig().CurrentOrganization().GUID, "z-1");
  // The message after << is evaluated only on failure, when errors_ has at least one element, so
  // indexing it does no harm on success.
  EXPECT_TRUE(errors_.empty()) << errors_[0];
}

TEST(ConfigDir, Rules) {
  TempDir dir;
  // One base directory holds ".orvanecloud" and the other does not, so each case can choose the
  // branch of ConfigDir by its base.
  std::filesystem::create_directories(dir.Path("with/.orvanecloud"));
  std::filesystem::create_directories(dir.Path("without"));
  struct Case {
    const char* name;
    std::map<std::string, std::string> env;
    std::string want;
  } cases[] = {
      {"config home wins", {{"ORVANECLOUD_CONFIG_HOME", dir.Path("c")}, {"ORVANECLOUD_HOME", dir.Path("with")}}, dir.Path("c")},
      {".orvanecloud when it exists", {{"ORVANECLOUD_HOME", dir.Path("with")}}, dir.Path("with/.orvanecloud")},
      {".tarnwell otherwise", {{"ORVANECLOUD_HOME", dir.Path("without")}}, dir.Path("without/.tarnwell")},
      {"empty counts as unset", {{"ORVANECLOUD_HOME", ""}, {"TARNWELL_HOME", dir.Path("with")}}, dir.Path("with/.orvanecloud")},
      {"HOMEDRIVE and HOMEPATH", {{"HOMEDRIVE", "C:"}, {"HOMEPATH", "\\Users\\a"}}, "C:\\Users\\a/.tarnwell"},
      {"USERPROFILE", {{"USERPROFILE", dir.Path("with")}}, dir.Path("with/.orvanecloud")},
      {"HOME last", {{"HOME", dir.Path("without")}}, dir.Path("without/.tarnwell")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedEnv env;
    // Clears what the calling environment may have set; otherwise a variable of higher rank would
    // decide the result in place of the one being tested. HOME is consulted last, so it needs no
    // clearing for the cases that rank above it.
    for (const char* name : {"ORVANECLOUD_CONFIG_HOME", "ORVANECLOUD_HOME", "TARNWELL_HOME",
                             "HOMEDRIVE", "HOMEPATH", "USERPROFILE"})
      env.Unset(name);
    for (const auto& [name, value] : c.env) env.Set(name, value);
    EXPECT_EQ(ConfigDir(), c.want);
  }
  ScopedEnv env;
  // This directory need not exist: a configuration home that is set is returned without looking at
  // the disk, and the rest is joining names.
  env.Set("ORVANECLOUD_CONFIG_HOME", "/cfg");
  EXPECT_EQ(ConfigFilePath(), "/cfg/config.json");
  EXPECT_EQ(CFConfigFilePath(), "/cfg/.cf/config.json");
  EXPECT_EQ(PluginDir("stowbay"), "/cfg/plugins/stowbay");
}

}  // namespace
}  // namespace stowbay::kit::configuration
