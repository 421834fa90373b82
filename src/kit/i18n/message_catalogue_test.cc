/*
 * Checks parameter filling, the fallback between two catalogues, lookup in an embedded table and
 * the parsing of catalogue JSON. The cases stand in tables that are run in loops under
 * SCOPED_TRACE, so a failure names the ID or JSON it came from. Messages maps are passed where a
 * Catalogue is expected, which also exercises the implicit conversion.
 */
#include "kit/i18n/message_catalogue.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace stowbay::kit::i18n {
namespace {

TEST(Render, FillsParameters) {
  // The SBX entries hold the brace edge cases: a repeated parameter, blanks inside the braces,
  // malformed parameters and extra opening braces.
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
  // The SBX0002I case supplies "Bad" and "Open" on purpose: a matcher that accepted the name
  // before the "-" or without the closing braces would put "x" in the output. The "%s" value shows
  // that values are inserted as they are, not used as a format.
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
    // The map converts to a temporary Catalogue holding a copy for each call; the result is a
    // string of its own, so it outlives that temporary.
    EXPECT_EQ(Render(messages, c.id, c.params), c.want);
  }
}

TEST(Translator, FallsBackToUSEnglishPerID) {
  // French lacks SBC0225I and SBC0016E, so these must come from English, while SBC0069I is empty
  // in both maps and so must end up as its ID.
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
  // Both maps are moved into the translator, so the cases below go through it alone.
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

// A table as the build writes it: IDs and texts one after another, rows
// sorted by ID.
TEST(EmbeddedCatalogue, FindsEachIDInPlace) {
  // The adjacent literals join into one text. "SBC0001I" fills bytes 0 to 7 and "One" 8 to 10, so
  // the next ID starts at 11; it has 9 bytes, which puts "Two" at 20 and "SBC0069I" at 23.
  constexpr char kText[] = "SBC0001IOne" "SBC0001I2Two" "SBC0069I" "SBC0100EHundred {{.X}}";
  // Each row gives ID offset, ID size, text offset and text size. The empty text of SBC0069I has
  // size 0 at 31, the same offset at which the next ID starts.
  constexpr EmbeddedMessage kRows[] = {{0, 8, 8, 3}, {11, 9, 20, 3}, {23, 8, 31, 0}, {31, 8, 39, 14}};
  const EmbeddedCatalogue table{"t.all.json", kText, kRows};
  struct Case {
    std::string id;
    std::optional<std::string_view> want;
  };
  // The misses cover each way a search can end: "SBC0001", "SBC0000A" and "" stop at the first
  // row, "SBC0001I2X" stops at SBC0069I, and "SBZ" runs past the last row. "SBC0001I2" checks that
  // an ID is not mistaken for the shorter one it begins with.
  const Case cases[] = {
      {"SBC0001I", "One"},
      {"SBC0001I2", "Two"},
      {"SBC0069I", ""},
      {"SBC0100E", "Hundred {{.X}}"},
      {"SBC0001", std::nullopt},
      {"SBC0001I2X", std::nullopt},
      {"SBC0000A", std::nullopt},
      {"SBZ", std::nullopt},
      {"", std::nullopt},
  };
  // The catalogue keeps the address of `table`, so the table, its rows and its text have to stay
  // in scope while it is used.
  const Catalogue catalogue(table);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    EXPECT_EQ(catalogue.Find(c.id), c.want);
  }

  // A lookup over tables reads them as it reads parsed messages.
  Translator translator{Catalogue(table), Messages{{"SBC0069I", "Sixty-nine"}, {"SBC0002I", "Two"}}};
  EXPECT_EQ(translator.Translate("SBC0100E", {{"X", "x"}}), "Hundred x");
  // The table has this ID with an empty text, which Find returns as a hit but Render treats as
  // missing, so the fallback's text is used.
  EXPECT_EQ(translator.Translate("SBC0069I", {}), "Sixty-nine");
  EXPECT_EQ(translator.Translate("SBC0002I", {}), "Two");
  EXPECT_EQ(translator.Translate("SBC0003I", {}), "SBC0003I");
}

TEST(ParseCatalogue, ReadsIDAndTranslationOnly) {
  // In the raw string "\n" stays a JSON escape, so the parser has to turn it into the line break
  // expected below. The extra keys include a number, which must not be rejected.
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
  // The inputs fail at different points: the first at the end of the text, the second when the
  // object opens, the third at a bare value, the fourth when an entry closes without a
  // translation, and the last at a number under "id".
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

}  // namespace
}  // namespace stowbay::kit::i18n
