/*
 * Tests message lookup from the host's configured locale through the embedded catalogues to the
 * finished text. Tests that depend on the environment set it through ScopedEnv and
 * ScopedConfigHome, which undo their changes when the test ends. The catalogue tests check IDs,
 * parameter names and wording against a reference list and against US English. T keeps one lookup
 * for the whole process, so the locale has to be pinned before its first use.
 */
#include "i18n/i18n.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <re2/re2.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <set>

#include "i18n/catalogues.h"
#include "i18n/host_locale.h"
#include "kit/i18n/catalogue_set.h"
#include "kit/i18n/message_catalogue.h"
#include "platform/environment.h"

namespace stowbay::i18n {
namespace {

using kit::i18n::Messages;
using kit::i18n::Translator;

// `FindAndConsume` moves `input` past each match, so the loop ends after the last parameter. A set
// keeps each name once: a translation may repeat or reorder parameters and still compare equal.
std::set<std::string> ParameterNames(const std::string& text) {
  std::set<std::string> names;
  re2::StringPiece input(text);
  std::string name;
  while (RE2::FindAndConsume(&input, R"(\{\{\.([A-Za-z0-9]+)\}\})", &name)) names.insert(name);
  return names;
}

// A missing asset gives a null JSON value, which the callers' `is_array` assertions then report;
// malformed JSON makes `parse` throw and fails the test.
nlohmann::json EmbeddedCatalogue(std::string_view locale) {
  auto bytes = PluginCatalogues().Asset(PluginCatalogues().AssetName(locale));
  if (!bytes) return nullptr;
  return nlohmann::json::parse(*bytes);
}

// Sets environment variable `name` for one scope and restores it afterwards.
class ScopedEnv {
 public:
  // `name_` is declared before `old_` and so is set first, which the lookup for `old_` relies on.
  // The old value is read before the body overwrites it.
  ScopedEnv(std::string name, const std::string& value)
      : name_(std::move(name)), old_(platform::LookupEnv(name_)) {
    EXPECT_TRUE(platform::SetEnv(name_, value));
  }
  ~ScopedEnv() {
    if (old_) {
      EXPECT_TRUE(platform::SetEnv(name_, *old_));
    } else {
      // A variable that was unset is removed again instead of being left empty.
      EXPECT_TRUE(platform::UnsetEnv(name_));
    }
  }

 private:
  std::string name_;
  std::optional<std::string> old_;
};

// A fresh, empty configuration directory named by ORVANECLOUD_CONFIG_HOME for
// one test, removed afterwards.
class ScopedConfigHome {
 public:
  // `dir_` must be declared before `env_`, whose value is built from it. The random suffix keeps
  // runs side by side from sharing a directory.
  ScopedConfigHome()
      : dir_(std::filesystem::temp_directory_path() /
             ("sb-i18n-" + std::to_string(std::random_device()()))),
        env_("ORVANECLOUD_CONFIG_HOME", dir_.string()) {
    std::filesystem::create_directories(dir_);
  }
  ~ScopedConfigHome() {
    // The `error_code` overload reports file errors without throwing, since an exception leaving a
    // destructor would end the process. `env_` is restored only after this body has run.
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
  const std::filesystem::path& dir() const { return dir_; }

 private:
  std::filesystem::path dir_;
  ScopedEnv env_;
};

TEST(HostLocale, ReadsTheHostConfiguration) {
  ScopedConfigHome home;
  EXPECT_EQ(HostLocale(), "");
  // The temporary stream closes at the end of the statement, so the file is complete when
  // HostLocale reads it. HostLocale makes a new configuration on each call, so it sees the later
  // rewrite too.
  std::ofstream(home.dir() / "config.json") << R"({"ConfigVersion": 3, "Locale": "ja_JP"})";
  EXPECT_EQ(HostLocale(), "ja_JP");
  std::ofstream(home.dir() / "config.json") << "not JSON";
  EXPECT_EQ(HostLocale(), "");
}

TEST(T, AnswersFromTheUSEnglishCatalogue) {
  // Pin the locale choice: no host setting, an English system locale.
  ScopedConfigHome home;
  ScopedEnv locale("LC_ALL", "en_US.UTF-8");
  // This call builds the process-wide lookup if nothing has yet; from then on a change of
  // environment no longer alters the locale.
  EXPECT_EQ(CurrentLocale(), "en_US");

  struct Case {
    std::string id;
    std::map<std::string, std::string> params;
    std::string want;
  };
  // The cases cover a filled parameter, a missing one, an unused one, texts without parameters,
  // two IDs whose text is empty, and texts that are no known ID, among them the empty one.
  const Case cases[] = {
      {"SBC0016E",
       {{"Command", "orvanecloud login"}},
       "You are not logged in to Orvane Cloud.\nLog in by running the 'orvanecloud login' command."},
      {"SBC0016E", {}, "You are not logged in to Orvane Cloud.\nLog in by running the '<no value>' command."},
      {"SBC0009I", {{"Namespace", "team-a"}, {"Unused", "x"}}, "Adding namespace 'team-a'..."},
      {"SBC0017I", {}, "FAILED"},
      {"SBN0010E", {}, "This action is not permitted during a read-only maintenance window. \nTry again later."},
      {"SBC0069I", {}, "SBC0069I"},
      {"SBC0075I", {}, "SBC0075I"},
      {"SBX0001E", {}, "SBX0001E"},
      {"--force, -f", {}, "--force, -f"},
      {"", {}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    EXPECT_EQ(T(c.id, c.params), c.want);
  }
}

TEST(Catalogue, USEnglishHoldsEveryReferenceText) {
  std::ifstream in(SB_MESSAGES_REFERENCE);
  ASSERT_TRUE(in) << "no reference list at " << SB_MESSAGES_REFERENCE;
  nlohmann::json reference = nlohmann::json::parse(in);
  ASSERT_TRUE(reference.is_array());
  ASSERT_FALSE(reference.empty());

  nlohmann::json catalogue = EmbeddedCatalogue("en_US");
  ASSERT_TRUE(catalogue.is_array());
  std::map<std::string, nlohmann::json> by_id;
  for (const auto& entry : catalogue) by_id[entry.at("id").get<std::string>()] = entry;

  for (const auto& want : reference) {
    const std::string id = want.at("id").get<std::string>();
    SCOPED_TRACE(id);
    auto found = by_id.find(id);
    ASSERT_NE(found, by_id.end());
    const std::string text = found->second.at("translation").get<std::string>();
    // A null in the reference leaves the wording open, so the catalogue only has to hold some
    // text.
    if (want.at("translation").is_null()) {
      EXPECT_FALSE(text.empty());
    } else if (want.contains("implementer_part")) {
      // The quoted text is followed by the part we supply.
      const std::string quoted = want.at("translation").get<std::string>();
      EXPECT_EQ(text.substr(0, quoted.size()), quoted);
      EXPECT_GT(text.size(), quoted.size());
    } else {
      EXPECT_EQ(text, want.at("translation").get<std::string>());
    }
    // An absent "rc" counts as 0 on both sides, so leaving it out equals writing 0.
    EXPECT_EQ(found->second.value("rc", 0), want.value("rc", 0));
  }
}

TEST(Catalogue, USEnglishIsWellFormed) {
  // The parameter names that the commands pass.
  const std::set<std::string> known_parameters = {
      "AccountName", "TwSbLogin", "Caution", "Chart", "ChartName", "ChartNoun", "Command", "Created",
      "DocLink", "DockerCmd", "DockerLoginCmd", "Endpoint", "Error", "Exempted", "ExemptedIssues",
      "FormatStr", "FromImage", "Global", "GlobalCommand", "Image", "ImageName", "ImageNoun",
      "IssueCount", "IssueID", "Issues", "LocalTag", "Location", "Namespace", "NoIssues", "NumCharts",
      "NumImages", "OneExemptedIssue", "OneIssue", "Parameter", "Parameter1", "Parameter2", "Plan",
      "PlanCommand", "PlanUpgradeCommand", "Quota", "QuotaDetails", "QuotaSetCommand", "Region",
      "Registry", "RegistryDNS", "RemoteTag", "Requested", "Safe", "Scanning", "Scope",
      "SupportedFormats", "Tag", "Time", "TmpDir", "ToImage", "Token", "TokenID", "URI", "Unlimited",
      "Value", "Version",
      // Our own messages'.
      "Count", "Deleted", "Failed", "Limit", "Package", "Packages", "Size", "Summary"};
  nlohmann::json catalogue = EmbeddedCatalogue("en_US");
  ASSERT_TRUE(catalogue.is_array());
  std::set<std::string> ids;
  for (const auto& entry : catalogue) {
    const std::string id = entry.at("id").get<std::string>();
    SCOPED_TRACE(id);
    // `FullMatch` needs the whole ID to fit: SBC0016E is SB, the letter C, four digits and a
    // closing E.
    EXPECT_TRUE(RE2::FullMatch(id, "SB[CGNITQP][0-9]{4}[IWE]"));
    EXPECT_TRUE(ids.insert(id).second) << "duplicate ID";
    const std::string text = entry.at("translation").get<std::string>();
    EXPECT_EQ(text.empty(), id == "SBC0069I" || id == "SBC0075I");
    for (const std::string& name : ParameterNames(text)) EXPECT_TRUE(known_parameters.count(name)) << name;
  }
}

TEST(Catalogue, TranslationsMatchUSEnglishIDsAndParameters) {
  auto english = PluginCatalogues().Load("en_US");
  ASSERT_TRUE(english) << english.error().message;
  for (std::string_view locale : PluginCatalogues().locales) {
    SCOPED_TRACE(std::string(locale));
    const std::string name = PluginCatalogues().AssetName(locale);
    auto bytes = PluginCatalogues().Asset(name);
    if (!bytes) {
      // A locale without a file answers in US English.
      EXPECT_EQ(bytes.error().message, "Asset " + name + " not found");
      continue;
    }
    auto messages = kit::i18n::ParseCatalogue(*bytes);
    ASSERT_TRUE(messages) << messages.error().message;
    // Only the locale's own IDs are walked, so a catalogue may lack messages that US English has.
    for (const auto& [id, text] : *messages) {
      SCOPED_TRACE(id);
      auto source = english->find(id);
      ASSERT_NE(source, english->end()) << "not in en_US";
      EXPECT_EQ(ParameterNames(text), ParameterNames(source->second));
    }
  }
}

TEST(Translator, MissingTranslationComesFromUSEnglish) {
  auto english = PluginCatalogues().Load("en_US");
  ASSERT_TRUE(english) << english.error().message;
  // One message per path: SBC0003I is answered by the French map, SBC0225I is absent there and
  // comes from US English, and SBC0069I is empty in both, so the ID comes back.
  Messages french = {{"SBC0003I", "Affichage des espaces de nom..."}, {"SBC0069I", ""}};
  Translator translator(std::move(french), std::move(english).value());
  EXPECT_EQ(translator.Translate("SBC0003I", {}), "Affichage des espaces de nom...");
  EXPECT_EQ(translator.Translate("SBC0225I", {}), "Optional: Force the command to run with no user prompts.");
  EXPECT_EQ(translator.Translate("SBC0069I", {}), "SBC0069I");

  // A locale without a catalogue file answers wholly in US English.
  for (std::string_view locale : {"en_US", "xx_XX", "fr-FR"}) {
    SCOPED_TRACE(std::string(locale));
    Translator loaded = kit::i18n::LoadTranslator(PluginCatalogues(), locale);
    EXPECT_EQ(loaded.Translate("SBC0003I", {}), "Listing namespaces...");
    EXPECT_EQ(loaded.Translate("SBC0009I", {{"Namespace", "n"}}), "Adding namespace 'n'...");
    EXPECT_EQ(loaded.Translate("SBC0069I", {}), "SBC0069I");
  }
}

}  // namespace
}  // namespace stowbay::i18n
