#pragma once

// A set of catalogue files embedded in the executable by the build
// (sb_embed_catalogues in CMake): one file per locale, each gzip-compressed,
// and each valid catalogue also as a ready table of its messages, so that a
// process need not decompress and parse it.

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "base/expected.h"
#include "kit/i18n/message_catalogue.h"

namespace stowbay::kit::i18n {

// The locale whose catalogue answers for the IDs another locale lacks.
inline constexpr std::string_view kFallbackLocale = "en_US";

// One file embedded at build time, gzip-compressed.
struct EmbeddedFile {
  const char* name;  // asset name with "/" separators
  const unsigned char* data;
  std::size_t size;
};

// The catalogues of one owner (the kit, the plugin) as the build embedded
// them.
struct CatalogueSet {
  // Put before "<locale>.all.json" to name a locale's file.
  std::string_view asset_prefix;
  // Every locale the build was given, in its order; a locale whose file was
  // missing is listed all the same and answers from the fallback.
  std::span<const std::string_view> locales;
  std::span<const EmbeddedFile> files;
  // A table for every file that is a valid catalogue.
  std::span<const EmbeddedCatalogue> catalogues;

  // Return the asset name of the catalogue file of `locale`.
  std::string AssetName(std::string_view locale) const;

  // Return the decompressed bytes of the embedded file `name` (see `Asset`).
  base::Expected<std::string> Asset(std::string_view name) const;

  // Return the messages of `locale`: from its table, else parsed from its
  // file.
  base::Expected<Messages> Load(std::string_view locale) const;

  // Return the catalogue of `locale` for lookups: its table, read in place,
  // else the messages parsed from its file.
  base::Expected<Catalogue> Open(std::string_view locale) const;
};

// Return the decompressed bytes of the file `name` among `files`. Backslashes
// in `name` count as "/", so a name joined with the platform's path separator
// works.
base::Expected<std::string> Asset(std::span<const EmbeddedFile> files, std::string_view name);

// Return the lookup of `locale` in `set` with the US English fallback. A
// catalogue that cannot be loaded leaves its part empty: a locale without a
// file then answers wholly in US English.
Translator LoadTranslator(const CatalogueSet& set, std::string_view locale);

}  // namespace stowbay::kit::i18n
