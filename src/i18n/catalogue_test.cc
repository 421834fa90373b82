#include "i18n/catalogue.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string_view>

#include "i18n/asset.h"
#include "i18n/embedded_files.h"
#include "i18n/locale_choice.h"

namespace stowbay::i18n {
namespace {

TEST(Render, FillsParameters) {
  const Messages messages = {
      {"SBC0009I", "Adding namespace '{{.Namespace}}'..."},
      {"SBC0015E", "Internal Error: the created namespace '{{.Created}}' does not match the requested namespace '{{.Requested}}'."},
      {"SBX0001I", "{{.A}}{{.A}} and {{ .B }}"},
      {"SBX0002I", "Use {{ or {{.}} or {{.Bad-Name}} or {{.Open as written."},
      {"SBX0003I", "50% done, {{.Name}}"},
      {"SBC0069I", ""},
      {"SBX0004I", "{{.Empty}}"},
      {"SBX0005I", "{{{.A}}} {{{{.A}}"},
  };
  struct Case {
    std::string id;
    Params params;
    std::string want;
  };
  const Case cases[] = {
      {"SBC0009I", {{"Namespace", "team-a"}}, "Adding namespace 'team-a'..."},
      {"SBC0009I", {{"Other", "x"}}, "Adding namespace '<no value>'..."},
      {"SBC0009I", {}, "Adding namespace '<no value>'..."},
      {"SBC0015E",
       {{"Created", "a"}, {"Requested", "b"}},
       "Internal Error: the created namespace 'a' does not match the requested namespace 'b'."},
      {"SBC0015E",
       {{"Requested", "b"}},
       "Internal Error: the created namespace '<no value>' does not match the requested namespace 'b'."},
      {"SBX0001I", {{"A", "x"}, {"B", "y"}}, "xx and y"},
      // A value is not read as a template again.
      {"SBX0001I", {{"A", "{{.B}}"}, {"B", "y"}}, "{{.B}}{{.B}} and y"},
      {"SBX0002I", {{"Bad", "x"}, {"Open", "x"}}, "Use {{ or {{.}} or {{.Bad-Name}} or {{.Open as written."},
      {"SBX0003I", {{"Name", "%s"}}, "50% done, %s"},
      {"SBX0005I", {{"A", "x"}}, "{x} {{x"},
      // Unknown IDs, empty texts and texts that render empty give the ID.
      {"SBC9999I", {{"Namespace", "x"}}, "SBC9999I"},
      {"Not a message ID", {}, "Not a message ID"},
      {"SBC0069I", {}, "SBC0069I"},
      {"SBX0004I", {{"Empty", ""}}, "SBX0004I"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    EXPECT_EQ(Render(messages, c.id, c.params), c.want);
  }
}

TEST(Translator, FallsBackToUSEnglishPerID) {
  Messages french = {
      {"SBC0003I", "Affichage des espaces de nom..."},
      {"SBC0009I", "Ajout de l'espace de nom '{{.Namespace}}'..."},
      {"SBC0069I", ""},
  };
  Messages english = {
      {"SBC0003I", "Listing namespaces..."},
      {"SBC0009I", "Adding namespace '{{.Namespace}}'..."},
      {"SBC0069I", ""},
      {"SBC0225I", "Optional: Force the command to run with no user prompts."},
      {"SBC0016E", "Log in by running the '{{.Command}}' command."},
  };
  Translator translator(std::move(french), std::move(english));
  struct Case {
    std::string id;
    Params params;
    std::string want;
  };
  const Case cases[] = {
      {"SBC0003I", {}, "Affichage des espaces de nom..."},
      {"SBC0009I", {{"Namespace", "n1"}}, "Ajout de l'espace de nom 'n1'..."},
      {"SBC0225I", {}, "Optional: Force the command to run with no user prompts."},
      {"SBC0016E", {{"Command", "orvanecloud login"}}, "Log in by running the 'orvanecloud login' command."},
      {"SBC0069I", {}, "SBC0069I"},
      {"SBC4242E", {}, "SBC4242E"},
      {"OK", {}, "OK"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    EXPECT_EQ(translator.Translate(c.id, c.params), c.want);
  }
}

TEST(ParseCatalogue, ReadsIDAndTranslationOnly) {
  auto messages = ParseCatalogue(R"([
    {"id": "SBG0001E", "translation": "An internal server error occurred. Try again later.", "rc": 500},
    {"id": "SBC0003I", "translation": "Line one\nline two", "whereused": "namespace-list", "notes": "keep short"}
  ])");
  ASSERT_TRUE(messages) << messages.error().message;
  EXPECT_EQ(messages->size(), 2u);
  EXPECT_EQ(messages->at("SBG0001E"), "An internal server error occurred. Try again later.");
  EXPECT_EQ(messages->at("SBC0003I"), "Line one\nline two");

  struct Case {
    std::string json, want;
  };
  const Case bad[] = {
      {"[{\"id\": \"SB\"", "the catalogue is not valid JSON"},
      {"{\"id\": \"SBC0001I\"}", "the catalogue is not a JSON array"},
      {"[1]", "a catalogue entry is not a JSON object"},
      {"[{\"id\": \"SBC0001I\"}]", "a catalogue entry lacks a text \"id\" or \"translation\""},
      {"[{\"id\": 7, \"translation\": \"x\"}]", "a catalogue entry lacks a text \"id\" or \"translation\""},
  };
  for (const Case& c : bad) {
    SCOPED_TRACE(c.json);
    auto result = ParseCatalogue(c.json);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, c.want);
  }
}

// The build writes each catalogue out as a table too; a lookup answers from
// the table, so it must hold exactly what the compressed file says.
TEST(EmbeddedCatalogues, AgreeWithTheirFiles) {
  const std::string_view suffix = ".all.json";
  size_t locale_files = 0;
  for (const auto& file : std::filesystem::directory_iterator(SB_CATALOGUE_DIR)) {
    std::string filename = file.path().filename().string();
    if (!std::string_view(filename).ends_with(suffix)) continue;
    ++locale_files;
    std::string locale = filename.substr(0, filename.size() - suffix.size());
    std::string name = CatalogueAssetName(locale);
    SCOPED_TRACE(name);

    auto json = Asset(name);
    ASSERT_TRUE(json) << json.error().message;
    auto parsed = ParseCatalogue(*json);
    ASSERT_TRUE(parsed) << parsed.error().message;

    const EmbeddedCatalogue* table = nullptr;
    for (const EmbeddedCatalogue& catalogue : EmbeddedCatalogues()) {
      if (name == catalogue.name) table = &catalogue;
    }
    ASSERT_NE(table, nullptr) << "no table was built for this file";
    EXPECT_EQ(table->entries.size(), parsed->size());
    for (size_t i = 0; i < table->entries.size(); ++i) {
      const CatalogueEntry& entry = table->entries[i];
      SCOPED_TRACE(std::string(table->Id(entry)));
      if (i > 0) {
        EXPECT_LT(table->Id(table->entries[i - 1]), table->Id(entry)) << "the table is not sorted by ID, one per ID";
      }
      auto found = parsed->find(std::string(table->Id(entry)));
      ASSERT_NE(found, parsed->end());
      EXPECT_EQ(found->second, table->Translation(entry));
    }

    auto loaded = LoadCatalogue(locale);
    ASSERT_TRUE(loaded) << loaded.error().message;
    EXPECT_EQ(*loaded, *parsed);
  }
  EXPECT_GT(locale_files, 0u);
  EXPECT_EQ(EmbeddedCatalogues().size(), locale_files);
}

// The `{{.Name}}` parameters of `text`, each as often as it occurs.
std::multiset<std::string> Parameters(std::string_view text) {
  std::multiset<std::string> names;
  for (size_t at = text.find("{{."); at != std::string_view::npos; at = text.find("{{.", at + 1)) {
    size_t end = at + 3;
    while (end < text.size() && std::isalnum(static_cast<unsigned char>(text[end]))) ++end;
    if (end > at + 3 && text.substr(end, 2) == "}}") names.emplace(text.substr(at + 3, end - at - 3));
  }
  return names;
}

// One message of a catalogue file.
struct FileEntry {
  std::string text;
  std::optional<int> rc;
};

// One catalogue file as written, by ID, checked for the shape the lookup and
// the translators' tools expect.
std::map<std::string, FileEntry> ReadCatalogueFile(const std::filesystem::path& path) {
  std::map<std::string, FileEntry> texts;
  std::ifstream in(path);
  EXPECT_TRUE(in) << "missing";
  if (!in) return texts;
  const nlohmann::json json = nlohmann::json::parse(in, nullptr, /*allow_exceptions=*/false);
  EXPECT_TRUE(json.is_array()) << "not a JSON array";
  if (!json.is_array()) return texts;
  for (const nlohmann::json& entry : json) {
    const bool well_formed = entry.is_object() && entry.contains("id") && entry["id"].is_string() &&
                             entry.contains("translation") && entry["translation"].is_string();
    EXPECT_TRUE(well_formed) << entry.dump();
    if (!well_formed) continue;
    FileEntry read{entry["translation"], std::nullopt};
    if (entry.contains("rc")) {
      EXPECT_TRUE(entry["rc"].is_number_integer()) << entry.dump();
      if (entry["rc"].is_number_integer()) read.rc = entry["rc"].get<int>();
    }
    const std::string id = entry["id"];
    EXPECT_TRUE(texts.emplace(id, std::move(read)).second) << "duplicate " << id;
  }
  return texts;
}

size_t LineBreaks(std::string_view text) {
  return static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
}

// Every translated catalogue against the US English one: the same IDs but
// the English-only ones, the same parameters, the same line breaks.
TEST(CatalogueFiles, TranslationsFollowUSEnglish) {
  const std::filesystem::path dir = SB_CATALOGUE_DIR;
  // Shown in US English in every locale, so that the fall-back shows.
  const std::set<std::string> english_only = {"SBC0155I", "SBC0156I", "SBC0157I", "SBC0158E", "SBC0159E",
                                              "SBC0225I", "SBI0300E", "SBI0301E", "SBI0302E"};
  // Empty in every catalogue; the lookup answers with the ID.
  const std::set<std::string> empty = {"SBC0069I", "SBC0075I"};
  // SBC0990E to SBC0999E/I/W are the plugin's own messages, added after the
  // catalogues were translated: until a translation lands, US English shows.
  auto own = [](const std::string& id) { return id.starts_with("SBC099"); };

  std::map<std::string, FileEntry> english;
  {
    SCOPED_TRACE("en_US");
    english = ReadCatalogueFile(dir / "en_US.all.json");
  }
  ASSERT_FALSE(english.empty());
  for (const std::string& id : english_only) EXPECT_TRUE(english.count(id)) << id;

  for (std::string_view locale : kCatalogueLocales) {
    if (locale == kFallbackLocale) continue;
    SCOPED_TRACE(std::string(locale));
    const std::map<std::string, FileEntry> texts = ReadCatalogueFile(dir / (std::string(locale) + ".all.json"));
    for (const auto& [id, entry] : texts) {
      const std::string& text = entry.text;
      SCOPED_TRACE(id);
      auto source = english.find(id);
      if (source == english.end()) {
        ADD_FAILURE() << "not in en_US";
        continue;
      }
      EXPECT_FALSE(english_only.count(id)) << "an English-only message";
      EXPECT_EQ(text.empty(), empty.count(id) == 1) << text;
      EXPECT_EQ(Parameters(text), Parameters(source->second.text)) << text;
      EXPECT_EQ(LineBreaks(text), LineBreaks(source->second.text)) << text;
      EXPECT_EQ(entry.rc, source->second.rc);
    }
    for (const auto& [id, unused] : english) {
      if (!english_only.count(id) && !own(id)) {
        EXPECT_TRUE(texts.count(id)) << "lacks " << id;
      }
    }
  }
}

TEST(CatalogueFiles, JapaneseFilesAgree) {
  auto read = [](std::string_view locale) {
    std::ifstream in(std::filesystem::path(SB_CATALOGUE_DIR) / (std::string(locale) + ".all.json"));
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
  };
  const std::string ja_ja = read("ja_JA");
  EXPECT_FALSE(ja_ja.empty());
  EXPECT_EQ(read("ja_JP"), ja_ja);
}

}  // namespace
}  // namespace stowbay::i18n
