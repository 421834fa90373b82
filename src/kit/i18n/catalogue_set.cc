#include "kit/i18n/catalogue_set.h"

#include <zlib.h>

#include <algorithm>

#include "base/strings.h"

namespace stowbay::kit::i18n {
namespace {

// Decompress one gzip stream; on failure return zlib's reason.
base::Expected<std::string> Gunzip(const unsigned char* data, size_t size) {
  z_stream stream{};
  // 15 window bits plus 16 accepts only the gzip wrapper.
  if (inflateInit2(&stream, 15 + 16) != Z_OK) return base::MakeError("cannot start decompression");
  stream.next_in = const_cast<Bytef*>(data);
  stream.avail_in = static_cast<uInt>(size);
  std::string output;
  char chunk[16384];
  int result = Z_OK;
  while (result == Z_OK) {
    stream.next_out = reinterpret_cast<Bytef*>(chunk);
    stream.avail_out = sizeof(chunk);
    result = inflate(&stream, Z_NO_FLUSH);
    output.append(chunk, sizeof(chunk) - stream.avail_out);
    // With all input used and no progress, the stream was cut short.
    if (result == Z_BUF_ERROR && stream.avail_in == 0) break;
  }
  std::string reason = stream.msg != nullptr ? stream.msg : "";
  inflateEnd(&stream);
  if (result == Z_STREAM_END) return output;
  if (result == Z_BUF_ERROR || result == Z_OK) return base::MakeError("unexpected end of data");
  if (reason.empty()) reason = "corrupt data";
  return base::MakeError(reason);
}

}  // namespace

base::Expected<std::string> Asset(std::span<const EmbeddedFile> files, std::string_view name) {
  std::string canonical(name);
  std::replace(canonical.begin(), canonical.end(), '\\', '/');
  for (const EmbeddedFile& file : files) {
    if (file.name != canonical) continue;
    auto bytes = Gunzip(file.data, file.size);
    if (!bytes) {
      std::string reason = "Read " + base::Quote(canonical, base::QuoteControls::kKeep) + ": " + bytes.error().message;
      return base::MakeError("Asset " + std::string(name) + " can't read by error: " + reason);
    }
    return std::move(bytes).value();
  }
  return base::MakeError("Asset " + std::string(name) + " not found");
}

std::string CatalogueSet::AssetName(std::string_view locale) const {
  return std::string(asset_prefix) + std::string(locale) + ".all.json";
}

base::Expected<std::string> CatalogueSet::Asset(std::string_view name) const { return i18n::Asset(files, name); }

namespace {

const EmbeddedCatalogue* FindTable(const CatalogueSet& set, std::string_view name) {
  for (const EmbeddedCatalogue& catalogue : set.catalogues) {
    if (name == catalogue.name) return &catalogue;
  }
  return nullptr;
}

}  // namespace

base::Expected<Messages> CatalogueSet::Load(std::string_view locale) const {
  std::string name = AssetName(locale);
  if (const EmbeddedCatalogue* table = FindTable(*this, name)) {
    Messages messages;
    messages.reserve(table->entries.size());
    for (const EmbeddedMessage& entry : table->entries) messages.emplace(table->Id(entry), table->Translation(entry));
    return messages;
  }
  std::string json = SB_TRY(Asset(name));
  return ParseCatalogue(json);
}

base::Expected<Catalogue> CatalogueSet::Open(std::string_view locale) const {
  std::string name = AssetName(locale);
  // The build turned each valid catalogue into a sorted table: look up in
  // it where it lies rather than decompress, parse or copy anything on the
  // way to the first text of every start.
  if (const EmbeddedCatalogue* table = FindTable(*this, name)) return Catalogue(*table);
  std::string json = SB_TRY(Asset(name));
  Messages messages = SB_TRY(ParseCatalogue(json));
  return Catalogue(std::move(messages));
}

Translator LoadTranslator(const CatalogueSet& set, std::string_view locale) {
  auto open = [&set](std::string_view name) {
    auto catalogue = set.Open(name);
    return catalogue ? std::move(catalogue).value() : Catalogue();
  };
  // For US English itself the fallback alone answers; open it once.
  Catalogue primary = locale == kFallbackLocale ? Catalogue() : open(locale);
  return Translator(std::move(primary), open(kFallbackLocale));
}

}  // namespace stowbay::kit::i18n
