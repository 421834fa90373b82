/*
 * Checks the streaming decoder against the record reader and against results written out by hand.
 * A body is cut into pieces, fed to a decoder whose handler flattens the image it receives into
 * one line of text, and then finished. The same line is built from the records that `Unmarshal`
 * returns, so the two readers can be compared as lists of strings. Refused bodies are compared by
 * their error text, mostly at more than one piece size or in pieces that split the tokens. The
 * last tests cover the limits on what one element may keep and an error returned by the handler.
 */
#include "records/image_list_decoder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "records/types.h"

namespace stowbay::records {
namespace {

// What the listing reads of one element, as one line of text.
std::string Describe(const std::map<std::string, std::vector<std::string>>& digest_tags, int64_t created, int64_t size,
                     std::string_view vulnerable, int64_t issues, int64_t exempt) {
  // The fields are in a fixed order, so a failed comparison shows which one differs: Created 2,
  // Size 5 and Vulnerable "false" begin as "2 5 [false] 0 0 {". A space follows each digest's
  // names, the last one's too, so a filled map ends in " }" and an empty one is "{}".
  std::string text = std::to_string(created) + " " + std::to_string(size) + " [" + std::string(vulnerable) + "] " +
                     std::to_string(issues) + " " + std::to_string(exempt) + " {";
  for (const auto& [digest, names] : digest_tags) {
    text += digest + ":";
    for (const std::string& name : names) text += "[" + name + "]";
    text += " ";
  }
  return text + "}";
}

// Copies the image into owned strings, since its views end with the handler's call. The order of
// the digests has to be checked here, before they enter the map: the map sorts and merges keys,
// and would hide a digest that came twice or out of order.
std::string Describe(const ListedImage& image) {
  std::map<std::string, std::vector<std::string>> digest_tags;
  std::string last;
  for (const ListedImage::DigestNames& entry : image.DigestTags) {
    // Ascending and each digest once.
    EXPECT_TRUE(digest_tags.empty() || last < entry.digest) << entry.digest;
    last = std::string(entry.digest);
    digest_tags[last].assign(entry.names.begin(), entry.names.end());
  }
  return Describe(digest_tags, image.Created, image.Size, image.Vulnerable, image.IssueCount,
                  image.ExemptIssueCount);
}

// A `DigestTags` without a value becomes an empty map, so that it reads the same as the decoder's
// empty span.
std::string Describe(const RemoteAPIImage& image) {
  return Describe(image.DigestTags.value_or(std::map<std::string, std::vector<std::string>>{}), image.Created,
                  image.Size, image.Vulnerable, image.IssueCount, image.ExemptIssueCount);
}

// Decode `body` fed in pieces of `piece` bytes; describe the elements with
// rows (a null element or one without digests hands on nothing).
base::Expected<std::vector<std::string>> DecodeInPieces(std::string_view body, size_t piece,
                                                        size_t* images = nullptr) {
  // Declared before the decoder, whose handler keeps a reference to it, so that it outlives the
  // decoder.
  std::vector<std::string> described;
  ImageListDecoder decoder([&described](const ListedImage& image) -> base::Expected<void> {
    described.push_back(Describe(image));
    return {};
  });
  // `piece` must not be 0, or the loop would not advance. An empty body makes no `Feed` call at
  // all, which leaves `Finish` to refuse it. `substr` shortens the last piece to what is left.
  for (size_t at = 0; at < body.size(); at += piece) SB_TRY(decoder.Feed(body.substr(at, piece)));
  SB_TRY(decoder.Finish());
  // Written only when the whole answer was accepted; after an error the caller's count keeps its
  // old value.
  if (images) *images = decoder.images();
  return described;
}

// The elements as the record reader reads them.
std::vector<std::string> DescribeRecords(const std::vector<RemoteAPIImage>& images) {
  // Null elements get a line here too, that of a record with nothing set, so index i of the result
  // is index i of the JSON array.
  std::vector<std::string> described;
  for (const RemoteAPIImage& image : images) described.push_back(Describe(image));
  return described;
}

// Every split of the answer into pieces reads the same as the record reader.
TEST(ImageListDecoder, AgreesWithTheRecordReaderInPiecesOfAnySize) {
  // The first body mixes what the key matching and the skipping must cope with: keys in other
  // letter case, keys spelled with escapes, unknown keys with nested values, repeated keys, nulls
  // at several levels, and both ends of the int64 range.
  const char* bodies[] = {
      R"([
        {"id": "sha256:1", "PARENTID": "sha256:0", "Created": 1700000000, "size": 2048,
         "VirtualSize": 4096, "repotags": ["reg.example.net/ns/app:1", null], "RepoDigests": null,
         "digestTags": {"sha256:bb": ["reg.example.net/ns/app:1", "reg.example.net/ns/app:latest"], "sha256:aa": null},
         "Labels": {"maintainer": "ops", "empty": null}, "Vulnerable": "true", "vulnerabilityCount": 3,
         "ConfigurationIssueCount": 1, "IssueCount": 4, "ExemptIssueCount": -2,
         "Extra": {"x": [1, {"y": [true, null, 1.5e-3, "z\"\\\u00e9"]}]}, "More": [[[]]], "Flag": false, "N": -0.5E+2},
        {}, null,
        {"Size": 1, "size": 2, "RepoTags": ["a"], "RepoTags": ["b"], "Labels": {"a": "1"}, "Labels": null},
        {"DigestTags": {"sha256:b": ["h/n/x:1"], "sha256:a": ["h/n/y:1", null], "sha256:c": []},
         "Vulnerable": null, "Created": null, "ISSUECOUNT": 9223372036854775807,
         "exemptissuecount": -9223372036854775808},
        {"DigestTags": null, "Vulnerable": " Unsupported OS "},
        {"DigestTags": {"sha256:\u0061": ["h/\u006e/\ud83d\ude00:\t1", "h/n/\u00e9:1"]}, "\u0053ize": 7}
      ])",
      "null",
      "[]",
      " [ ] ",
      "\t[{}]\n",
  };
  for (const char* body : bodies) {
    SCOPED_TRACE(body);
    auto records = Unmarshal<std::vector<RemoteAPIImage>>(body);
    ASSERT_TRUE(records.has_value()) << records.error().message;
    const std::vector<std::string> want = DescribeRecords(*records);
    // Pieces of one byte cut inside every token longer than that, escapes and numbers included.
    // The last size hands over the whole body in one call.
    for (size_t piece : {size_t{1}, size_t{2}, size_t{3}, size_t{7}, size_t{64}, std::string_view(body).size()}) {
      SCOPED_TRACE(piece);
      size_t images = 0;
      auto decoded = DecodeInPieces(body, piece, &images);
      ASSERT_TRUE(decoded.has_value()) << decoded.error().message;
      EXPECT_EQ(images, records->size());
      // Null elements are counted but hand nothing on.
      std::vector<std::string> non_null;
      // Parsed a third time as plain JSON because a record read from null looks just like one read
      // from `{}`, and only the former is missing from what the decoder hands on.
      auto parsed = ParseJson(body);
      ASSERT_TRUE(parsed.has_value());
      // The body `null` is valid but no array, so it adds nothing to the expected list.
      for (size_t i = 0; parsed->is_array() && i < parsed->size(); ++i) {
        if (!(*parsed)[i].is_null()) non_null.push_back(want[i]);
      }
      EXPECT_EQ(*decoded, non_null);
    }
  }
}

// A repeated key is read again into the same field: a plain field takes the
// later value unless it is null, a map gains the later entries.
TEST(ImageListDecoder, ReadsRepeatedKeysAsGoDoes) {
  struct Case {
    std::string body;
    std::string want;
  };
  // In the first case Size stays 5 because the later null leaves it alone, while "created"
  // overwrites "Created" and gives 2. The second map replaces the names of sha256:b, adds sha256:c
  // and leaves sha256:a in place; the null name there reads as an empty one, "[]". In the second
  // case null empties the map, so only the digest after it remains. In the third the last value of
  // the repeated digest is null, which leaves it without names.
  const Case cases[] = {
      {R"([{"DigestTags": {"sha256:b": ["h/n/x:1"], "sha256:a": ["h/n/y:1", null]},
            "DigestTags": {"sha256:b": ["h/n/z:2"], "sha256:c": []},
            "Vulnerable": "false", "Vulnerable": null, "Size": 5, "Size": null, "Created": 1, "created": 2}])",
       "2 5 [false] 0 0 {sha256:a:[h/n/y:1][] sha256:b:[h/n/z:2] sha256:c: }"},
      {R"([{"DigestTags": {"sha256:a": ["x:1"]}, "DigestTags": null, "DigestTags": {"sha256:d": ["q:1"]}}])",
       "0 0 [] 0 0 {sha256:d:[q:1] }"},
      {R"([{"DigestTags": {"sha256:a": ["x:1"], "sha256:a": ["y:1"], "sha256:a": null}}])",
       "0 0 [] 0 0 {sha256:a: }"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    auto decoded = DecodeInPieces(c.body, 5);
    ASSERT_TRUE(decoded.has_value()) << decoded.error().message;
    EXPECT_EQ(*decoded, std::vector<std::string>{c.want});
  }
}

// Covers how escapes and broken bytes in a kept name are turned into UTF-8, where a piece may end
// in the middle of either.
TEST(ImageListDecoder, ReadsTextsAsGoDoes) {
  struct Case {
    std::string body;
    std::string want;  // the names of the one digest "d"
  };
  const Case cases[] = {
      {R"([{"DigestTags":{"d":["a\/b:\"1\"\\"]}}])", "[a/b:\"1\"\\]"},
      {R"([{"DigestTags":{"d":["\b\f\n\r\t\u0000"]}}])", std::string("[\b\f\n\r\t") + '\0' + "]"},
      // A surrogate pair makes one character only as two adjacent escapes.
      {R"([{"DigestTags":{"d":["\uD83D\uDE00", "\uD83Dx", "\uDE00", "\uD83D\uD83D\uDE00", "\uD83D"]}}])",
       "[\xF0\x9F\x98\x80][\xEF\xBF\xBDx][\xEF\xBF\xBD][\xEF\xBF\xBD\xF0\x9F\x98\x80][\xEF\xBF\xBD]"},
      // Raw bytes that are not UTF-8 read as U+FFFD, one each.
      {"[{\"DigestTags\":{\"d\":[\"a\xFF\xC3:1\", \"\xE2\x82\\u00e9\", \"\xC3\xA9\"]}}]",
       "[a\xEF\xBF\xBD\xEF\xBF\xBD:1][\xEF\xBF\xBD\xEF\xBF\xBD\xC3\xA9][\xC3\xA9]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    for (size_t piece : {size_t{1}, c.body.size()}) {
      std::string names;
      ImageListDecoder decoder([&names](const ListedImage& image) -> base::Expected<void> {
        for (const auto& entry : image.DigestTags) {
          for (std::string_view name : entry.names) {
            // The brackets keep the borders between names visible, so that "[a][b]" cannot pass
            // for "[ab]".
            names += '[';
            names += name;
            names += ']';
          }
        }
        return {};
      });
      // With pieces of one byte, surrogate pairs and multi-byte characters are always spread over
      // several calls, so the decoder has to carry its state across them.
      for (size_t at = 0; at < c.body.size(); at += piece) ASSERT_TRUE(decoder.Feed(std::string_view(c.body).substr(at, piece)));
      ASSERT_TRUE(decoder.Finish());
      EXPECT_EQ(names, c.want);
    }
  }
}

// The texts are Go's: a number is named with its text only where an integer
// field cannot hold it.
TEST(ImageListDecoder, RefusesWhatTheRecordReaderRefuses) {
  struct Case {
    std::string body;
    std::string want;
  };
  // The type named is that of the value that failed to fit: a number inside `RepoDigests` is
  // refused as a string, while an array in place of the whole `DigestTags` is refused as the map.
  // 9223372036854775808 is one more than an int64 holds. An error outside any field, at an element
  // or at the top, says "Go value" in place of a struct field.
  const Case cases[] = {
      {R"([{"Id": 5}])", "json: cannot unmarshal number into Go struct field RemoteAPIImage.Id of type string"},
      {R"([{"Vulnerable": true}])",
       "json: cannot unmarshal bool into Go struct field RemoteAPIImage.Vulnerable of type string"},
      {R"([{"Size": 1e3}])", "json: cannot unmarshal number 1e3 into Go struct field RemoteAPIImage.Size of type int64"},
      {R"([{"VirtualSize": 9223372036854775808}])",
       "json: cannot unmarshal number 9223372036854775808 into Go struct field RemoteAPIImage.VirtualSize of type "
       "int64"},
      {R"([{"IssueCount": [1]}])",
       "json: cannot unmarshal array into Go struct field RemoteAPIImage.IssueCount of type int64"},
      {R"([{"RepoDigests": [7]}])",
       "json: cannot unmarshal number into Go struct field RemoteAPIImage.RepoDigests of type string"},
      {R"([{"Labels": {"a": {}}}])",
       "json: cannot unmarshal object into Go struct field RemoteAPIImage.Labels of type string"},
      {R"([{"DigestTags": {"sha256:aa": [["a:1"]]}}])",
       "json: cannot unmarshal array into Go struct field RemoteAPIImage.DigestTags of type string"},
      {R"([{"DigestTags": ["a:1"]}])",
       "json: cannot unmarshal array into Go struct field RemoteAPIImage.DigestTags of type map[string][]string"},
      {R"([[]])", "json: cannot unmarshal array into Go value of type types.RemoteAPIImage"},
      {R"("text")", "json: cannot unmarshal string into Go value of type []types.RemoteAPIImage"},
      {R"(12)", "json: cannot unmarshal number into Go value of type []types.RemoteAPIImage"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    // Only the refusal is checked for the record reader; the wording is compared for the decoder
    // below.
    EXPECT_FALSE((Unmarshal<std::vector<RemoteAPIImage>>(c.body).has_value()));
    auto decoded = DecodeInPieces(c.body, 1);
    ASSERT_FALSE(decoded.has_value());
    EXPECT_EQ(decoded.error().message, c.want);
  }
}

// Tells an answer that stops too early from one with a wrong character. Offsets are zero-based and
// count from the start of the answer, not of the piece: in "[{},]" the closing bracket is the
// fifth byte, so offset 4.
TEST(ImageListDecoder, RefusesAnythingButOneWholeArray) {
  struct Case {
    std::string body;
    std::string want;
  };
  // In the long texts the offset is the length of what precedes them plus the 120 letters: 9 + 120
  // = 129 for the skipped "Id" and 22 + 120 = 142 for the kept name. "[nul" counts as cut short,
  // whereas "[truth]" has a wrong character at offset 4, where "true" needs its "e".
  const Case cases[] = {
      {"", "empty response body"},
      {"  ", "unexpected end of JSON input"},
      {"[", "unexpected end of JSON input"},
      {R"([{"Id": "x"})", "unexpected end of JSON input"},
      {R"([{"Id": "x)", "unexpected end of JSON input"},
      {R"([{"Size": 1)", "unexpected end of JSON input"},
      {R"([{"Size": -)", "unexpected end of JSON input"},
      {"[nul", "unexpected end of JSON input"},
      {"[{},]", "invalid character ']' at offset 4 of JSON input"},
      {"[{}] []", "invalid character '[' at offset 5 of JSON input"},
      {"[{},,{}]", "invalid character ',' at offset 4 of JSON input"},
      {R"([{"Id" "x"}])", "invalid character '\"' at offset 7 of JSON input"},
      {R"([{"Id": "x",}])", "invalid character '}' at offset 12 of JSON input"},
      {R"([{"Size": 01}])", "invalid character '1' at offset 11 of JSON input"},
      {R"([{"Size": 1.}])", "invalid character '}' at offset 12 of JSON input"},
      {R"([{"Size": +1}])", "invalid character '+' at offset 10 of JSON input"},
      {"[{\"Id\": \"a\nb\"}]", "invalid character '\\x0a' at offset 10 of JSON input"},
      // A raw control character inside a long text too, where the bytes
      // are looked at eight at a time, in a text skipped or kept.
      {"[{\"Id\": \"" + std::string(120, 'a') + "\x01" + std::string(20, 'b') + "\"}]",
       "invalid character '\\x01' at offset 129 of JSON input"},
      {"[{\"DigestTags\":{\"d\":[\"a\x1f\"]}}]", "invalid character '\\x1f' at offset 23 of JSON input"},
      {"[{\"DigestTags\":{\"d\":[\"" + std::string(120, 'a') + "\x1f" + std::string(20, 'b') + "\"]}}]",
       "invalid character '\\x1f' at offset 142 of JSON input"},
      {R"([{"Id": "\x"}])", "invalid character 'x' at offset 10 of JSON input"},
      {R"([{"Id": "\u12g4"}])", "invalid character 'g' at offset 13 of JSON input"},
      {"[{]", "invalid character ']' at offset 2 of JSON input"},
      {"[}", "invalid character '}' at offset 1 of JSON input"},
      {"[truth]", "invalid character 't' at offset 4 of JSON input"},
      {"[']", "invalid character '\\'' at offset 1 of JSON input"},
      {"[\x7f]", "invalid character '\\x7f' at offset 1 of JSON input"},
      {"\xEF\xBB\xBF[]", "invalid character '\\xef' at offset 0 of JSON input"},
      // Deeply nested values of unknown keys are refused, not walked.
      {"[{\"x\": " + std::string(20000, '[') + std::string(20000, ']') + "}]", "exceeded max depth"},
  };
  for (const Case& c : cases) {
    // Cut to 40 bytes because the deeply nested body is over 40,000 bytes long.
    SCOPED_TRACE(c.body.substr(0, 40));
    // `max` keeps the piece size above 0 for the empty body.
    for (size_t piece : {size_t{1}, std::max<size_t>(c.body.size(), 1)}) {
      auto decoded = DecodeInPieces(c.body, piece);
      ASSERT_FALSE(decoded.has_value());
      EXPECT_EQ(decoded.error().message, c.want);
    }
  }
}

// What one element makes the decoder keep is bounded; a long key that no
// field has is merely skipped.
TEST(ImageListDecoder, BoundsWhatOneElementKeeps) {
  // Longer than the 65536 bytes allowed for a kept text, so it passes only if the limit does not
  // apply to keys that are skipped.
  const std::string long_key = std::string(100'000, 'k');
  auto skipped = DecodeInPieces(R"([{")" + long_key + R"(": 1, "Size": 5, ")" + std::string(300, 'S') + R"(": {}}])", 4096);
  ASSERT_TRUE(skipped.has_value()) << skipped.error().message;
  EXPECT_EQ(*skipped, std::vector<std::string>{"0 5 [] 0 0 {}"});

  struct Case {
    std::string body;
    std::string want;
  };
  // The names are empty, so their characters add nothing. The limit is reached only if a name is
  // also charged for its place in the list: 16777216 / 1100000 is about 15.3 bytes each.
  std::string many_names = R"([{"DigestTags": {"d": [)";
  for (int i = 0; i < 1'100'000; ++i) many_names += i == 0 ? "\"\"" : ",\"\"";
  many_names += "]}}]";
  // The digest of 65537 bytes is just one over the limit. The `Vulnerable` text has no closing
  // quote, so it must be refused while it is still being read, not once it is complete.
  const Case cases[] = {
      {R"([{"DigestTags": {"d": [")" + std::string(70'000, 'n') + R"("]}}])",
       "a text of the image list is longer than 65536 bytes"},
      {R"([{"DigestTags": {")" + std::string(65'537, 'd') + R"(": []}}])",
       "a text of the image list is longer than 65536 bytes"},
      {R"([{"Vulnerable": ")" + std::string(70'000, 'v'), "a text of the image list is longer than 65536 bytes"},
      {many_names, "an element of the image list holds more than 16777216 bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    // Smaller than the text limit, so an overlong text arrives over several calls and its length
    // has to add up across them.
    auto decoded = DecodeInPieces(c.body, 16384);
    ASSERT_FALSE(decoded.has_value());
    EXPECT_EQ(decoded.error().message, c.want);
  }
}

TEST(ImageListDecoder, StopsAtTheHandlersErrorAndKeepsAnsweringIt) {
  int handed = 0;
  ImageListDecoder decoder([&handed](const ListedImage&) -> base::Expected<void> {
    if (++handed == 2) return base::MakeError("enough");
    return {};
  });
  // The comma after the first element leaves the decoder in the middle of the array, with one
  // element handed on.
  ASSERT_TRUE(decoder.Feed("[{},"));
  auto stopped = decoder.Feed("{}, {}, {");
  ASSERT_FALSE(stopped.has_value());
  EXPECT_EQ(stopped.error().message, "enough");
  // The third `{}` was in the same piece, so the decoder must stop within a piece and not just
  // between calls.
  EXPECT_EQ(handed, 2);
  // The element that the handler refused is counted as well.
  EXPECT_EQ(decoder.images(), 2u);
  // This piece would close the open object and the array; the stored error has to win over input
  // that is otherwise well formed.
  auto again = decoder.Feed("}]");
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().message, "enough");
  EXPECT_FALSE(decoder.Finish().has_value());
  EXPECT_EQ(handed, 2);
}

}  // namespace
}  // namespace stowbay::records
