// The built executable in other languages: the locale from the host
// configuration or the system, help, metadata and command output in that
// locale's catalogue, US English where it has no text, tables aligned by
// display width.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <sstream>

#include "kit/terminal/ui.h"
#include "tests/e2e/e2e_fixture.h"

namespace stowbay::e2e {
namespace {

using emulator::Fault;

class Locale : public EmulatorTest {
 protected:
  void SetUp() override { ASSERT_TRUE(emulator_); }

  // Log in with `host_locale` in the host configuration ("" for none).
  void LoginWithLocale(const std::string& host_locale) {
    testing::HostSession session = Session();
    session.locale = host_locale;
    Login(session);
  }

  // Run with the system locale `lang` (a POSIX locale name).
  RunResult RunIn(const std::string& lang, const std::vector<std::string>& args) {
    return Run(args, {"LANG=" + lang});
  }

  // The metadata command `name`, or null.
  nlohmann::json MetadataCommand(const nlohmann::json& metadata, const std::string& name) {
    for (const nlohmann::json& command : metadata.value("Commands", nlohmann::json::array())) {
      if (command.value("Name", "") == name) return command;
    }
    return nullptr;
  }
};

struct LocaleCase {
  std::string host_locale;  // in the host configuration
  std::string lang;         // the system's
  // Help of namespace-list from its first line to its usage.
  std::string help;
  // The progress line of namespace-list and the heading of its table.
  std::string listing;
};

// The locale choice of the whole executable: the host setting when it names
// a catalogue, else the system locale, else its language.
TEST_F(Locale, HelpAndOutputFollowTheChosenLocale) {
  const LocaleCase cases[] = {
      {"fr_FR", "en_US.UTF-8",
       "NOM :\nnamespace-list - Répertorie les espaces de nom de votre compte.\n\nSYNTAXE :\n"
       "   orvanecloud sb namespace-list\n",
       "Affichage de la liste des espaces de nom...\n\nEspace de nom"},
      // The host setting wins over the system's.
      {"fr_FR", "de_DE.UTF-8",
       "NOM :\nnamespace-list - Répertorie les espaces de nom de votre compte.\n",
       "Affichage de la liste des espaces de nom...\n"},
      {"ja_JP", "en_US.UTF-8",
       "名前:\nnamespace-list - アカウントの名前空間をリストします。\n\n使用法:\n   orvanecloud sb namespace-list\n",
       "名前空間をリストしています...\n\n名前空間"},
      {"", "zh_TW.UTF-8",
       "名稱：\nnamespace-list - 列出您帳戶的名稱空間。\n\n用法：\n   orvanecloud sb namespace-list\n",
       "正在列出名稱空間...\n\n名稱空間"},
      {"", "zh_HK.UTF-8", "名稱：\nnamespace-list - 列出您帳戶的名稱空間。\n", "正在列出名稱空間...\n"},
      {"", "zh_CN.UTF-8", "名称：\nnamespace-list - 列出账户的名称空间。\n", "正在列出名称空间...\n"},
      // No catalogue for Portugal: the language rule gives Brazilian
      // Portuguese, also when the host names pt_PT.
      {"", "pt_PT.UTF-8",
       "NOME:\nnamespace-list - Lista os namespaces da sua conta.\n\nUSO:\n   orvanecloud sb namespace-list\n",
       "Listando namespaces...\n\nNamespace"},
      {"pt_PT", "pt_PT.UTF-8", "NOME:\nnamespace-list - Lista os namespaces da sua conta.\n", "Listando namespaces...\n"},
      // de-AT is not in the list either: German by its language.
      {"", "de_AT.UTF-8",
       "NAME:\nnamespace-list - Listet die Namensbereiche Ihres Kontos auf.\n\nSYNTAX:\n"
       "   orvanecloud sb namespace-list\n",
       "Namensbereiche werden aufgelistet...\n\nNamensbereich"},
      {"", "ko_KR.UTF-8", "이름:\nnamespace-list - 계정의 네임스페이스를 나열합니다.\n", "네임스페이스 나열 중...\n"},
      {"", "es_ES.UTF-8", "NOMBRE:\nnamespace-list - Lista los espacios de nombres de su cuenta.\n",
       "Listando espacios de nombres...\n"},
      {"", "it_IT.UTF-8", "NOME:\nnamespace-list - Elenca gli spazi dei nomi del tuo account.\n",
       "Elenco degli spazi dei nomi in corso...\n"},
      {"", "nl_NL.UTF-8", "NAME:\nnamespace-list - List namespaces for your account.\n", "Listing namespaces...\n"},
  };
  emulator_->Update([](emulator::State& state) { state.namespaces = {"team-a"}; });
  for (const LocaleCase& c : cases) {
    SCOPED_TRACE("host '" + c.host_locale + "', system " + c.lang);
    LoginWithLocale(c.host_locale);
    RunResult help = RunIn(c.lang, {"namespace-list", "--help"});
    EXPECT_EQ(help.code, 0) << help.err;
    EXPECT_TRUE(help.out.starts_with(c.help)) << help.out;

    RunResult listed = RunIn(c.lang, {"namespace-list"});
    EXPECT_EQ(listed.code, 0) << listed.out << listed.err;
    EXPECT_TRUE(listed.out.starts_with(c.listing)) << listed.out;
  }
}

// The English-only texts and the texts that are no IDs come out as written,
// among translated ones.
TEST_F(Locale, EnglishOnlyMessagesFallBackToUSEnglish) {
  LoginWithLocale("fr_FR");
  RunResult help = RunIn("en_US.UTF-8", {"namespace-rm", "--help"});
  EXPECT_EQ(help.code, 0) << help.err;
  EXPECT_TRUE(help.out.starts_with("NOM :\nnamespace-rm - Supprime un espace de nom de votre compte, ainsi que "
                                   "toutes les images qu'il contient.\n\nSYNTAXE :\n"
                                   "   orvanecloud sb namespace-rm NAMESPACE [--force | -f]\n"
                                   "NAMESPACE est le nom de l'espace de nom à supprimer.\n\nOPTIONS :\n"))
      << help.out;
  EXPECT_NE(help.out.find("Optional: Force the command to run with no user prompts."), std::string::npos)
      << help.out;

  help = RunIn("en_US.UTF-8", {"image-tag", "--help"});
  EXPECT_TRUE(help.out.starts_with("NOM :\nimage-tag - Create a new tag, TARGET_IMAGE, that refers to a source "
                                   "image, SOURCE_IMAGE, in Orvane Cloud Stowbay.\n\nSYNTAXE :\n"))
      << help.out;

  // Command output: an English-only error among French progress texts.
  emulator_->Update([](emulator::State& state) { state.namespaces = {"team"}; });
  RunResult tagged = RunIn("en_US.UTF-8", {"image-tag", "team/web:1", "team/Web:2"});
  EXPECT_EQ(tagged.code, 1);
  EXPECT_NE(tagged.out.find("The supplied image name 'team/Web:2' is invalid.\nCorrect the image name, and try "
                            "again.\n"),
            std::string::npos)
      << tagged.out;
  RunResult removed = RunIn("en_US.UTF-8", {"image-rm", "abcdef123456"});
  EXPECT_TRUE(removed.out.starts_with("Suppression de l'image 'abcdef123456'...\n")) << removed.out;
  EXPECT_NE(removed.out.find("L'IMAGE indiquée 'abcdef123456' est peut-être un condensé complet ou tronqué.\n"
                             "IMAGE doit être au format <REPOSITORY>:<TAG>"),
            std::string::npos)
      << removed.out;
}

TEST_F(Locale, MetadataCarriesTheTranslatedDescriptions) {
  LoginWithLocale("ja_JP");
  RunResult result = RunIn("en_US.UTF-8", {"SendMetadata"});
  ASSERT_EQ(result.code, 0) << result.err;
  const nlohmann::json metadata = nlohmann::json::parse(result.out, nullptr, false);
  ASSERT_TRUE(metadata.is_object()) << result.out;

  ASSERT_TRUE(metadata.contains("Namespaces") && !metadata["Namespaces"].empty()) << result.out;
  EXPECT_EQ(metadata["Namespaces"][0].value("Description", ""), "Orvane Cloud Stowbay を操作するためのコマンド。");

  const nlohmann::json list = MetadataCommand(metadata, "namespace-list");
  ASSERT_TRUE(list.is_object());
  EXPECT_EQ(list.value("Description", ""), "アカウントの名前空間をリストします。");
  EXPECT_EQ(list.value("Usage", ""), "orvanecloud sb namespace-list");

  const nlohmann::json rm = MetadataCommand(metadata, "namespace-rm");
  ASSERT_TRUE(rm.is_object());
  EXPECT_EQ(rm.value("Usage", ""), "orvanecloud sb namespace-rm NAMESPACE [--force | -f]\n"
                                   "NAMESPACE は、削除する名前空間の名前です。");
  ASSERT_EQ(rm["Flags"].size(), 1u);
  EXPECT_EQ(rm["Flags"][0].value("Description", ""), "Optional: Force the command to run with no user prompts.");

  const nlohmann::json list_images = MetadataCommand(metadata, "image-list");
  ASSERT_TRUE(list_images.is_object());
  bool quiet_found = false;
  for (const nlohmann::json& flag : list_images["Flags"]) {
    if (flag.value("Name", "") != "quiet, q") continue;
    quiet_found = true;
    EXPECT_EQ(flag.value("Description", ""), "オプション: 出力を必須要素のみの表示に減らします。");
  }
  EXPECT_TRUE(quiet_found) << list_images.dump();

  const nlohmann::json tag = MetadataCommand(metadata, "image-tag");
  ASSERT_TRUE(tag.is_object());
  EXPECT_EQ(tag.value("Description", ""),
            "Create a new tag, TARGET_IMAGE, that refers to a source image, SOURCE_IMAGE, in Orvane Cloud Stowbay.");
}

// The display columns at which the cells of a table line begin: cells are
// set apart by at least three blanks.
std::vector<size_t> CellColumns(const std::string& line) {
  std::vector<size_t> columns;
  size_t at = 0;
  while (at < line.size()) {
    size_t start = line.find_first_not_of(' ', at);
    if (start == std::string::npos) break;
    columns.push_back(kit::terminal::DisplayWidth(line.substr(0, start)));
    size_t gap = line.find("   ", start);
    if (gap == std::string::npos) break;
    at = gap;
  }
  return columns;
}

TEST_F(Locale, TablesAlignWideCharacters) {
  struct Case {
    std::string host_locale;
    std::string heading;  // the first cells of the heading line
  };
  const Case cases[] = {
      {"ja_JP", "リポジトリー"},
      {"zh_Hant", "儲存庫"},
      {"ko_KR", "저장소"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host_locale);
    LoginWithLocale(c.host_locale);
    Fault listed;
    listed.kind = Fault::Kind::kErrorBody;
    listed.method = "GET";
    listed.path = "/images";
    listed.status = 200;
    listed.body = R"([
      {"DigestTags":{"sha256:0123456789abcdef":["us.icr.example/team/web:1.0","us.icr.example/team/web:latest"]},
       "Created":1,"Size":4321000,"Vulnerable":"true","IssueCount":0},
      {"DigestTags":{"sha256:feedfacecafe99":["us.icr.example/a:2"]},"Created":1,"Size":12,
       "Vulnerable":"true","IssueCount":3},
      {"DigestTags":{"sha256:aaaaaaaaaaaaaaaa":["us.icr.example/base:7"]},"Size":7,"Vulnerable":"pending"}
    ])";
    emulator_->InjectFault(listed);
    RunResult result = RunIn("en_US.UTF-8", {"image-list"});
    ASSERT_EQ(result.code, 0) << result.out << result.err;

    std::istringstream lines(result.out);
    std::string line;
    std::vector<std::string> table;
    while (std::getline(lines, line)) {
      if (line.starts_with(c.heading)) {
        table = {line};
      } else if (!table.empty()) {
        if (line.empty()) break;
        table.push_back(line);
      }
    }
    ASSERT_EQ(table.size(), 5u) << result.out;
    const std::vector<size_t> heading = CellColumns(table.front());
    EXPECT_EQ(heading.size(), 7u) << table.front();
    for (const std::string& row : table) {
      SCOPED_TRACE(row);
      std::vector<size_t> cells = CellColumns(row);
      // A row may leave its namespace cell blank; its other cells line up.
      for (size_t column : cells) {
        EXPECT_NE(std::find(heading.begin(), heading.end(), column), heading.end()) << column;
      }
      EXPECT_GE(cells.size(), 6u);
    }
  }
}

}  // namespace
}  // namespace stowbay::e2e
