/*
 * Checks the JSON layer from both ends: values written to exact text, and text parsed and then
 * read into strings, lists, maps and records. Most tests walk a table of inputs with the wanted
 * text, value or error message, so a change of wording in a message fails here too. The parser
 * tests look at the parsed value itself, while the `Unmarshal` tests go on through `Decode` and
 * the `ReadJson` overloads. A small record defined here exercises key matching and error texts;
 * records from the included headers show how nested fields merge.
 */
#include "records/json.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "records/image_details.h"
#include "records/scan.h"
#include "records/types.h"

namespace stowbay::records {
namespace {

TEST(WriteJson, EscapesLikeTheServices) {
  struct Case {
    std::string text;
    std::string want;
  };
  const Case cases[] = {
      {"<a href=\"x\">&amp;</a>", R"("\u003ca href=\"x\"\u003e\u0026amp;\u003c/a\u003e")"},
      {"back\\slash", R"("back\\slash")"},
      {"\x01\b\f\n\r\t\x1f", R"("\u0001\u0008\u000c\n\r\t\u001f")"},
      {"del\x7f", "\"del\x7f\""},
      {"caf\xC3\xA9 \xE2\x82\xAC", "\"caf\xC3\xA9 \xE2\x82\xAC\""},
      {"line\xE2\x80\xA8para\xE2\x80\xA9", R"("line\u2028para\u2029")"},
      {"bad\xFF\xC3", R"("bad\ufffd\ufffd")"},
      {"surrogate\xED\xA0\x80", R"("surrogate\ufffd\ufffd\ufffd")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(WriteJson(Json(c.text)), c.want);
  }
}

TEST(WriteJson, WritesNumbersAsGoDoes) {
  // 18446744073709551615 is the largest uint64_t and would lose digits if it passed through a
  // double. A whole number written with a fraction loses it, and a positive exponent gains a plus
  // sign.
  EXPECT_EQ(WriteJson(Json::parse(R"([0, -12, 18446744073709551615, 0.5, 1e-7, 1e21, 123456789.0, 1.5e-300])")),
            "[0,-12,18446744073709551615,0.5,1e-7,1e+21,123456789,1.5e-300]");
}

TEST(WriteJsonIndent, IndentsEveryLineAfterTheFirstWithThePrefix) {
  // The nested and the empty containers are both needed: an empty object or array stays on one
  // line, while a filled one puts its closing bracket on a line of its own, one level further out.
  Json value = Json::parse(R"({"a": [1, "x"], "b": {}, "c": [], "d": {"e": null, "f": true}})");
  EXPECT_EQ(WriteJsonIndent(value, ">", "\t"),
            "{\n"
            ">\t\"a\": [\n"
            ">\t\t1,\n"
            ">\t\t\"x\"\n"
            ">\t],\n"
            ">\t\"b\": {},\n"
            ">\t\"c\": [],\n"
            ">\t\"d\": {\n"
            ">\t\t\"e\": null,\n"
            ">\t\t\"f\": true\n"
            ">\t}\n"
            ">}");
  EXPECT_EQ(WriteJson(value), R"({"a":[1,"x"],"b":{},"c":[],"d":{"e":null,"f":true}})");
}

TEST(ParseJson, ReportsBrokenInputAsErrors) {
  struct Case {
    std::string text;
    std::string want;
  };
  // Offsets count from zero: in the fourth text the closing brace is at 7, the space at 8 and the
  // stray x at 9. The last text nests 10001 arrays, one more than the 10000 that the next test
  // accepts.
  const Case cases[] = {
      {"", "unexpected end of JSON input"},
      {"  \n", "unexpected end of JSON input"},
      {R"({"a":)", "unexpected end of JSON input"},
      {R"({"a": 1} x)", "invalid character 'x' at offset 9 of JSON input"},
      {"<html>", "invalid character '<' at offset 0 of JSON input"},
      {"[']", "invalid character '\\'' at offset 1 of JSON input"},
      {"[\x01]", "invalid character '\\x01' at offset 1 of JSON input"},
      {std::string(10001, '[') + std::string(10001, ']'), "exceeded max depth"},
  };
  for (const Case& c : cases) {
    // Only the first 20 characters go into the trace, as the deeply nested text is 20002
    // characters long.
    SCOPED_TRACE(c.text.substr(0, 20));
    auto parsed = ParseJson(c.text);
    // The ASSERT form leaves the test here on failure, so `error()` is not asked of a result that
    // holds a value.
    ASSERT_FALSE(parsed.has_value());
    EXPECT_EQ(parsed.error().message, c.want);
  }
}

TEST(ParseJson, AcceptsSurroundingWhiteSpaceAndDeepButAllowedNesting) {
  auto parsed = ParseJson(" \n{\"a\": [1]}\r\n ");
  ASSERT_TRUE(parsed.has_value());
  EXPECT_EQ(WriteJson(*parsed), R"({"a":[1]})");
  std::string deep = std::string(10000, '[') + std::string(10000, ']');
  EXPECT_TRUE(ParseJson(deep).has_value());
}

TEST(ParseJson, ReadsInvalidUtf8AsReplacementCharacters) {
  auto parsed = ParseJson("\"a\xFF\xE2\x82z\"");
  ASSERT_TRUE(parsed.has_value());
  // Three replacements: one for FF and one for each byte of the sequence E2 82, which the z cuts
  // short.
  EXPECT_EQ(parsed->get<std::string>(), "a\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBDz");
}

TEST(ParseJson, KeepsEveryMemberInDocumentOrder) {
  auto parsed = ParseJson(R"({"a": 1, "b": 2, "a": 3, "A": 4})");
  ASSERT_TRUE(parsed.has_value());
  // The second "a" stays a member of its own instead of overwriting the first; `ReadRecord`
  // depends on this to apply repeated members one after another.
  EXPECT_EQ(WriteJson(*parsed), R"({"a":1,"b":2,"a":3,"A":4})");
}

TEST(ParseJsonPrefix, ReadsOnlyTheFirstValue) {
  auto parsed = ParseJsonPrefix(R"({"a": 1} trailing garbage)");
  ASSERT_TRUE(parsed.has_value());
  EXPECT_EQ(WriteJson(*parsed), R"({"a":1})");
  // Text after the value may be ignored, but a missing value is still an error.
  auto empty = ParseJsonPrefix("");
  ASSERT_FALSE(empty.has_value());
  EXPECT_EQ(empty.error().message, "unexpected end of JSON input");
}

TEST(KeyMatchesFold, IgnoresAsciiCaseAndFoldsKelvinAndLongS) {
  struct Case {
    std::string field_key;
    std::string json_key;
    bool want;
  };
  // The Kelvin sign (E2 84 AA) counts as a k and the long s (C5 BF) as an s, but the sharp s (C3
  // 9F) does not. The literal with the Kelvin sign is split because the "e" after it would
  // otherwise be read as another hex digit of the escape.
  const Case cases[] = {
      {"Id", "id", true},
      {"Id", "ID", true},
      {"Id", "Idx", false},
      {"Id", "I", false},
      {"request-id", "Request-ID", true},
      {"request-id", "request_id", false},
      {"_id", "_ID", true},
      {"token", "to\xE2\x84\xAA" "en", true},
      {"status", "\xC5\xBFtatus", true},
      {"status", "\xC3\x9Ftatus", false},
      {"traffic", "TRAFFIC", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.field_key + " / " + c.json_key);
    EXPECT_EQ(KeyMatchesFold(c.field_key, c.json_key), c.want);
  }
}

TEST(KeyMatchesFold, EveryLetterMatchesItsOtherCaseAndNothingElse) {
  for (char lower = 'a'; lower <= 'z'; ++lower) {
    const char upper = static_cast<char>(lower - 'a' + 'A');
    SCOPED_TRACE(std::string(1, upper));
    const std::string field = std::string("x") + lower + "y";
    EXPECT_TRUE(KeyMatchesFold(field, std::string("X") + upper + "Y"));
    EXPECT_TRUE(KeyMatchesFold(std::string("X") + upper + "Y", field));
    // The neighbours one code point away are other keys.
    EXPECT_FALSE(KeyMatchesFold(field, std::string("x") + static_cast<char>(upper + 1) + "y"));
    // For z this compares with "{", and the check above compares Z with "[", so the loop also
    // covers the upper ends of both alphabets.
    EXPECT_FALSE(KeyMatchesFold(field, std::string("x") + static_cast<char>(lower + 1) + "y"));
  }
  // The characters just outside both alphabets differ by 0x20 as letters do,
  // but are not letters.
  const std::pair<std::string, std::string> non_letters[] = {{"@", "`"}, {"[", "{"}, {"\\", "|"}, {"]", "}"},
                                                             {"^", "~"}};
  for (const auto& [a, b] : non_letters) {
    SCOPED_TRACE(a + b);
    EXPECT_FALSE(KeyMatchesFold(a, b));
    EXPECT_FALSE(KeyMatchesFold(b, a));
  }
}

TEST(Unmarshal, FieldKeysMatchInAnyCaseUpToZ) {
  // The keys are not the member names: REGISTRYURLS fills `URLS` and PRIMARYDOMAIN fills `Domain`.
  auto region = Unmarshal<RegistryVEXRegionDesc>(
      R"({"NAME": "zz-zone", "REGISTRYURLS": ["z.example"], "PRIMARYDOMAIN": "ZED", "ALIASES": ["Z"]})");
  ASSERT_TRUE(region) << region.error().message;
  EXPECT_EQ(region->Name, "zz-zone");
  EXPECT_EQ(region->URLS, std::vector<std::string>{"z.example"});
  EXPECT_EQ(region->Domain, "ZED");
  EXPECT_EQ(region->Aliases, std::vector<std::string>{"Z"});
}

// Two fields whose keys differ only in letter case: an exact key goes to its
// own field, any other spelling to the first of them.
struct TwoNames {
  // Errors about the whole value show this name in full, while errors about a field show only what
  // follows the dot, as in "TwoNames.count".
  static constexpr std::string_view kGoTypeName = "test.TwoNames";
  std::string Lower;
  std::string Upper;
  int64_t Count = 0;
};

// Must stay in the namespace of `TwoNames`: the templates in the header find this overload through
// its argument's type when they are instantiated.
void ReadJson(const Json& value, TwoNames& out) {
  using R = TwoNames;
  // Order matters: "name" stands before "NAME", so a spelling that equals neither goes to `Lower`.
  static constexpr FieldReader<R> kFields[] = {
      {"name", ReadMember<R, &R::Lower>},
      {"NAME", ReadMember<R, &R::Upper>},
      {"count", ReadMember<R, &R::Count>},
  };
  ReadRecord(value, out, kFields);
}

TEST(ReadRecord, PrefersTheExactKeyOverACaseInsensitiveOne) {
  // "NAME" is an exact match and fills `Upper`. "Name" and "nAmE" both fall back to `Lower`, where
  // the later one replaces "folded" with "last".
  auto record = Unmarshal<TwoNames>(R"({"NAME": "upper", "Name": "folded", "nAmE": "last"})");
  ASSERT_TRUE(record.has_value());
  EXPECT_EQ(record->Lower, "last");
  EXPECT_EQ(record->Upper, "upper");
}

TEST(ReadRecord, NullLeavesFieldsAlone) {
  // Filled beforehand and read with `ReadJson` directly, because `Unmarshal` starts from a fresh
  // record, where a kept value could not be told from a default one.
  TwoNames record{"keep", "also", 3};
  ReadJson(Json::parse(R"({"name": null, "NAME": null, "count": null})"), record);
  EXPECT_EQ(record.Lower, "keep");
  EXPECT_EQ(record.Upper, "also");
  EXPECT_EQ(record.Count, 3);
  ReadJson(Json(nullptr), record);
  EXPECT_EQ(record.Lower, "keep");
}

TEST(ReadRecord, NamesTheFieldOfAWrongKind) {
  struct Case {
    std::string body;
    std::string want;
  };
  // The message names the key from the field table, so "COUNT" is reported as "count". An int64_t
  // field refuses 1e3 although it is whole, and 9223372036854775808 is one above its maximum. The
  // number itself is shown for a numeric field but not for a string field.
  const Case cases[] = {
      {R"({"count": "3"})", "json: cannot unmarshal string into Go struct field TwoNames.count of type int64"},
      {R"({"COUNT": 1.5})", "json: cannot unmarshal number 1.5 into Go struct field TwoNames.count of type int64"},
      {R"({"count": 1e3})", "json: cannot unmarshal number 1000 into Go struct field TwoNames.count of type int64"},
      {R"({"count": 9223372036854775808})",
       "json: cannot unmarshal number 9223372036854775808 into Go struct field TwoNames.count of type int64"},
      {R"({"name": 7})", "json: cannot unmarshal number into Go struct field TwoNames.name of type string"},
      {R"({"name": ["a"]})", "json: cannot unmarshal array into Go struct field TwoNames.name of type string"},
      {R"(["name"])", "json: cannot unmarshal array into Go value of type test.TwoNames"},
      {R"("text")", "json: cannot unmarshal string into Go value of type test.TwoNames"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    auto record = Unmarshal<TwoNames>(c.body);
    ASSERT_FALSE(record.has_value());
    EXPECT_EQ(record.error().message, c.want);
  }
}

TEST(Unmarshal, ReadsPlainValuesAndLists) {
  auto text = Unmarshal<std::string>(R"("notice <b>")");
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(*text, "notice <b>");

  // The null element still takes its place in the list: a new empty string is added and null
  // leaves it alone.
  auto names = Unmarshal<std::vector<std::string>>(R"(["a", null, "b"])");
  ASSERT_TRUE(names.has_value());
  EXPECT_EQ(*names, (std::vector<std::string>{"a", "", "b"}));

  auto wrong = Unmarshal<std::vector<std::string>>(R"({"a": 1})");
  ASSERT_FALSE(wrong.has_value());
  EXPECT_EQ(wrong.error().message, "json: cannot unmarshal object into Go value of type []string");

  auto negative = Unmarshal<uint64_t>("-1");
  ASSERT_FALSE(negative.has_value());
  EXPECT_EQ(negative.error().message, "json: cannot unmarshal number -1 into Go value of type uint64");
}

// Go's decoder reads the members of an object one after another into the
// record: of two members for one field the later wins, whatever their keys'
// letter case; a record is read into what the earlier member left, a map
// keeps the earlier entries and a list's elements are read into the earlier
// list's. The wanted values are what Go's encoding/json gives.
TEST(Unmarshal, ReadsMembersInDocumentOrderAsGo) {
  struct Case {
    std::string body;
    std::string want_id;
  };
  // In the last case the null comes later but changes nothing, so "a" stays.
  const Case ids[] = {
      {R"({"Id": "a", "ID": "b"})", "b"},
      {R"({"ID": "b", "Id": "a"})", "a"},
      {R"({"Id": "a", "ID": "b", "Id": "c"})", "c"},
      {R"({"id": "a", "Id": "b", "ID": "c"})", "c"},
      {R"({"Id": "a", "Id": null})", "a"},
  };
  for (const Case& c : ids) {
    SCOPED_TRACE(c.body);
    auto image = Unmarshal<ImageInspection>(c.body);
    ASSERT_TRUE(image) << image.error().message;
    EXPECT_EQ(image->ID, c.want_id);
    // The same object inside a list must give the same result through the list reader and another
    // record type.
    auto listed = Unmarshal<std::vector<RemoteAPIImage>>("[" + c.body + "]");
    ASSERT_TRUE(listed) << listed.error().message;
    EXPECT_EQ(listed->at(0).ID, c.want_id);
  }

  // The second "config" is read into the record the first one made: `User` survives, `Image` is
  // added and the labels unite. `Cmd` shrinks from two elements to one, which is then overwritten
  // with "z".
  auto merged = Unmarshal<ImageInspection>(
      R"({"Config": {"User": "u", "Labels": {"a": "1"}, "Cmd": ["x", "y"]},)"
      R"( "config": {"Image": "i", "Labels": {"b": "2"}, "Cmd": ["z"]}})");
  ASSERT_TRUE(merged) << merged.error().message;
  ASSERT_TRUE(merged->Config);
  EXPECT_EQ(merged->Config->User, "u");
  EXPECT_EQ(merged->Config->Image, "i");
  EXPECT_EQ(merged->Config->Labels, (std::map<std::string, std::string>{{"a", "1"}, {"b", "2"}}));
  EXPECT_EQ(merged->Config->Cmd, std::vector<std::string>{"z"});

  // The null in the middle drops the record, so the last member starts a new one and "u" is gone.
  auto cleared = Unmarshal<ImageInspection>(R"({"Config": {"User": "u"}, "Config": null, "Config": {"Image": "i"}})");
  ASSERT_TRUE(cleared) << cleared.error().message;
  ASSERT_TRUE(cleared->Config);
  EXPECT_EQ(cleared->Config->User, "");
  EXPECT_EQ(cleared->Config->Image, "i");

  // The second list cuts the first to one element and reads into it: the id becomes "C", while the
  // summary "s" remains because the new element does not mention it.
  auto report = Unmarshal<ReportV3>(
      R"({"vulnerabilities": [{"cve_id": "A", "summary": "s"}, {"cve_id": "B"}],)"
      R"( "vulnerabilities": [{"cve_id": "C"}]})");
  ASSERT_TRUE(report) << report.error().message;
  ASSERT_TRUE(report->Vulnerabilities);
  ASSERT_EQ(report->Vulnerabilities->size(), 1u);
  EXPECT_EQ(report->Vulnerabilities->at(0).CVEID, "C");
  EXPECT_EQ(report->Vulnerabilities->at(0).Summary, "s");
}

TEST(Unmarshal, StartsEachMapEntryAfresh) {
  using Counts = std::map<std::string, TwoNames>;
  // Unlike a repeated record field, the second "k" replaces the whole entry, so the name "A" and
  // the count 1 are lost.
  auto counts = Unmarshal<Counts>(R"({"k": {"name": "A", "count": 1}, "k": {"NAME": "B"}, "j": {"count": 2}})");
  ASSERT_TRUE(counts) << counts.error().message;
  ASSERT_EQ(counts->size(), 2u);
  EXPECT_EQ(counts->at("k").Lower, "");
  EXPECT_EQ(counts->at("k").Upper, "B");
  EXPECT_EQ(counts->at("k").Count, 0);
  EXPECT_EQ(counts->at("j").Count, 2);
}

}  // namespace
}  // namespace stowbay::records
