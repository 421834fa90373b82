/*
 * Checks how embedded catalogue files are found, decompressed and parsed, using small file sets
 * built in memory instead of the ones from the build. Gzip makes the compressed bytes and Bytes
 * exposes them as the raw pointers an EmbeddedFile holds. The tests then compare exact error
 * texts, including zlib's own reasons, so a change of wording shows up here.
 */
#include "kit/i18n/catalogue_set.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <optional>
#include <string>
#include <string_view>

namespace stowbay::kit::i18n {
namespace {

// Compress `text` in a single deflate call. Z_FINISH returns Z_STREAM_END only if the whole output
// fits, hence the buffer sized from deflateBound; it is then cut to the bytes written.
std::string Gzip(const std::string& text) {
  z_stream stream{};
  // Adding 16 to the window bits selects the gzip wrapper, the only one the reader accepts.
  EXPECT_EQ(deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY), Z_OK);
  std::string out(deflateBound(&stream, text.size()) + 32, '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  stream.avail_in = static_cast<uInt>(text.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&stream, Z_FINISH), Z_STREAM_END);
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
}

// The pointer borrows from `text`, so the string must outlive each EmbeddedFile made from it.
const unsigned char* Bytes(const std::string& text) { return reinterpret_cast<const unsigned char*>(text.data()); }

TEST(Asset, ReportsMissingAndDamagedFiles) {
  const std::string text = "[{\"id\": \"SBC0001I\", \"translation\": \"Hello\"}]";
  const std::string good = Gzip(text);
  const std::string truncated = good.substr(0, good.size() / 2);
  const std::string not_gzip = "[{\"id\": \"SBC0001I\"}]";
  std::string corrupt = good;
  // The gzip header written here has no optional fields and takes ten bytes, so index 10 is the
  // first byte of compressed data.
  corrupt[10] = static_cast<char>(0xff);  // first block header: block type 3
  const EmbeddedFile files[] = {
      {"a/good.json", Bytes(good), good.size()},
      {"a/truncated.json", Bytes(truncated), truncated.size()},
      {"a/plain.json", Bytes(not_gzip), not_gzip.size()},
      {"a/corrupt.json", Bytes(corrupt), corrupt.size()},
      {"a/empty.json", Bytes(good), 0},
  };

  // The backslash is turned into "/" before the names are compared, so this finds "a/good.json".
  auto found = Asset(files, "a\\good.json");
  ASSERT_TRUE(found) << found.error().message;
  EXPECT_EQ(*found, text);

  struct Case {
    std::string name, want;
  };
  // Messages repeat the name as the caller wrote it, while the quoted "Read" part has the form
  // with "/". Names must match in full: "good.json" does not find "a/good.json".
  const Case cases[] = {
      {"a/missing.json", "Asset a/missing.json not found"},
      {"good.json", "Asset good.json not found"},
      {"a/truncated.json", "Asset a/truncated.json can't read by error: Read \"a/truncated.json\": unexpected end of data"},
      {"a\\truncated.json",
       "Asset a\\truncated.json can't read by error: Read \"a/truncated.json\": unexpected end of data"},
      {"a/plain.json", "Asset a/plain.json can't read by error: Read \"a/plain.json\": incorrect header check"},
      {"a/corrupt.json", "Asset a/corrupt.json can't read by error: Read \"a/corrupt.json\": invalid block type"},
      {"a/empty.json", "Asset a/empty.json can't read by error: Read \"a/empty.json\": unexpected end of data"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto result = Asset(files, c.name);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, c.want);
  }
}

// A file the build could not turn into a table is parsed when it is opened.
TEST(CatalogueSet, OpensAFileWithoutATable) {
  const std::string good = Gzip(R"([{"id": "SBC0001I", "translation": "Bonjour"}])");
  // Decompresses and is well-formed JSON, but its top level is an object, so the failure comes
  // from ParseCatalogue.
  const std::string bad = Gzip(R"({"id": "SBC0001I"})");
  const EmbeddedFile files[] = {
      {"r/fr_FR.all.json", Bytes(good), good.size()},
      {"r/de_DE.all.json", Bytes(bad), bad.size()},
  };
  constexpr std::string_view kLocales[] = {"de_DE", "fr_FR", "it_IT"};
  // The empty last member means no tables, which sends Open down the path of decompressing and
  // parsing the file.
  const CatalogueSet set{"r/", kLocales, files, {}};

  auto french = set.Open("fr_FR");
  ASSERT_TRUE(french) << french.error().message;
  EXPECT_EQ(french->Find("SBC0001I"), std::optional<std::string_view>("Bonjour"));
  EXPECT_EQ(french->Find("SBC0002I"), std::nullopt);

  auto german = set.Open("de_DE");
  ASSERT_FALSE(german);
  EXPECT_EQ(german.error().message, "the catalogue is not a JSON array");
  // it_IT is among the locales but has no file; Open does not consult that list and reports the
  // missing asset.
  auto italian = set.Open("it_IT");
  ASSERT_FALSE(italian);
  EXPECT_EQ(italian.error().message, "Asset r/it_IT.all.json not found");
}

}  // namespace
}  // namespace stowbay::kit::i18n
