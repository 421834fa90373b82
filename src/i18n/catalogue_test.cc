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

#include "i18n/catalogues.h"
#include "kit/i18n/catalogue_set.h"
#include "kit/i18n/message_catalogue.h"

namespace stowbay::i18n {
namespace {

using kit::i18n::EmbeddedCatalogue;
using kit::i18n::EmbeddedMessage;
using kit::i18n::ParseCatalogue;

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
    std::string name = PluginCatalogues().AssetName(locale);
    SCOPED_TRACE(name);

    auto json = PluginCatalogues().Asset(name);
    ASSERT_TRUE(json) << json.error().message;
    auto parsed = ParseCatalogue(*json);
    ASSERT_TRUE(parsed) << parsed.error().message;

    const EmbeddedCatalogue* table = nullptr;
    for (const EmbeddedCatalogue& catalogue : PluginCatalogues().catalogues) {
      if (name == catalogue.name) table = &catalogue;
    }
    ASSERT_NE(table, nullptr) << "no table was built for this file";
    EXPECT_EQ(table->entries.size(), parsed->size());
    for (size_t i = 0; i < table->entries.size(); ++i) {
      const EmbeddedMessage& entry = table->entries[i];
      SCOPED_TRACE(std::string(table->Id(entry)));
      if (i > 0) {
        EXPECT_LT(table->Id(table->entries[i - 1]), table->Id(entry)) << "the table is not sorted by ID, one per ID";
      }
      auto found = parsed->find(std::string(table->Id(entry)));
      ASSERT_NE(found, parsed->end());
      EXPECT_EQ(found->second, table->Translation(entry));
    }

    auto loaded = PluginCatalogues().Load(locale);
    ASSERT_TRUE(loaded) << loaded.error().message;
    EXPECT_EQ(*loaded, *parsed);
  }
  EXPECT_GT(locale_files, 0u);
  EXPECT_EQ(PluginCatalogues().catalogues.size(), locale_files);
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

  for (std::string_view locale : PluginCatalogues().locales) {
    if (locale == kit::i18n::kFallbackLocale) continue;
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
