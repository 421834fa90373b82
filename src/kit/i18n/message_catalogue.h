#pragma once

// Message catalogues: message IDs and their texts, the `{{.Name}}`
// parameters of a text, and the lookup of one locale with a fallback. The
// kit's own catalogues and the plugin's use the same engine; only their
// files, their locales and the way a locale is chosen differ.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>

#include "base/expected.h"

namespace stowbay::kit::i18n {

// Values for the `{{.Name}}` parameters of a message, by name.
using Params = std::map<std::string, std::string>;

struct TextHash {
  using is_transparent = void;
  size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
};

// One catalogue: message ID to text.
using Messages = std::unordered_map<std::string, std::string, TextHash, std::equal_to<>>;

// One message of a catalogue the build embedded: where its ID and text stand
// in the catalogue's text. Offsets rather than pointers, so that the tables
// need no relocation when the program starts.
struct EmbeddedMessage {
  std::uint32_t id_offset;
  std::uint32_t id_size;
  std::uint32_t translation_offset;
  std::uint32_t translation_size;
};

// The messages of an embedded catalogue file, sorted by ID, one per ID.
struct EmbeddedCatalogue {
  const char* name;  // the asset name of the file
  const char* text;  // every ID and text of the file, one after another
  std::span<const EmbeddedMessage> entries;

  std::string_view Id(const EmbeddedMessage& entry) const { return {text + entry.id_offset, entry.id_size}; }
  std::string_view Translation(const EmbeddedMessage& entry) const {
    return {text + entry.translation_offset, entry.translation_size};
  }

  // Return the text of `id`, or none when the catalogue lacks it.
  std::optional<std::string_view> Find(std::string_view id) const;
};

// The messages of one locale as lookups read them: an embedded table, read
// in place, or the messages of a file parsed at run time. A default one is
// empty.
class Catalogue {
 public:
  Catalogue() = default;
  // Messages parsed from a file; implicit, as such messages are a catalogue.
  Catalogue(Messages messages) : messages_(std::move(messages)) {}
  explicit Catalogue(const EmbeddedCatalogue& table) : table_(&table) {}

  // Return the text of `id`, or none when the catalogue lacks it.
  std::optional<std::string_view> Find(std::string_view id) const;

 private:
  const EmbeddedCatalogue* table_ = nullptr;
  Messages messages_;
};

// Parse a catalogue file: a JSON array of objects with "id" and
// "translation" (other keys are notes for translators and are skipped).
base::Expected<Messages> ParseCatalogue(std::string_view json);

// Return `text` with each `{{.Name}}` (blanks allowed inside the braces)
// replaced by `params` at Name, or by "<no value>" when `params` lacks it.
// Other braces stay as written, and a value is not read again.
std::string FillParameters(std::string_view text, const Params& params);

// Return the text of `id` in `catalogue` with its parameters filled. An ID
// that `catalogue` lacks, or whose text is or fills to empty, gives `id`
// itself.
std::string Render(const Catalogue& catalogue, std::string_view id, const Params& params);

// A lookup: the chosen locale's catalogue, with the US English one for the
// IDs the first lacks.
class Translator {
 public:
  Translator(Catalogue primary, Catalogue fallback)
      : primary_(std::move(primary)), fallback_(std::move(fallback)) {}

  // Return the text of `id` with its parameters filled, from the primary
  // catalogue, else from the fallback; an unknown ID comes back unchanged.
  std::string Translate(std::string_view id, const Params& params) const;

 private:
  Catalogue primary_;
  Catalogue fallback_;
};

}  // namespace stowbay::kit::i18n
