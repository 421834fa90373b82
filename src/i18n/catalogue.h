#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>

#include "base/expected.h"

namespace stowbay::i18n {

// Values for the `{{.Name}}` parameters of a message, by name.
using Params = std::map<std::string, std::string>;

struct TextHash {
  using is_transparent = void;
  size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
};

// One catalogue: message ID to text.
using Messages = std::unordered_map<std::string, std::string, TextHash, std::equal_to<>>;

// Parse a catalogue file: a JSON array of objects with "id" and
// "translation" (other keys are notes for translators and are skipped).
base::Expected<Messages> ParseCatalogue(std::string_view json);

// Return the text of `id` in `messages` with each `{{.Name}}` replaced by
// `params` at Name ("<no value>" when absent). An ID that `messages` lacks, or
// whose text is empty, gives `id` itself.
std::string Render(const Messages& messages, std::string_view id, const Params& params);

// The message lookup of the process: the chosen locale's catalogue, with the
// US English one for the IDs the first lacks.
class Translator {
 public:
  Translator(Messages primary, Messages fallback)
      : primary_(std::move(primary)), fallback_(std::move(fallback)) {}

  // Return the text of `id` with its parameters filled, from the primary
  // catalogue, else from the fallback; an unknown ID comes back unchanged.
  std::string Translate(std::string_view id, const Params& params) const;

 private:
  Messages primary_;
  Messages fallback_;
};

// Name of the embedded catalogue file of `locale`.
std::string CatalogueAssetName(std::string_view locale);

// Load and parse the embedded catalogue of `locale`.
base::Expected<Messages> LoadCatalogue(std::string_view locale);

// Return the lookup for `locale` with the US English fallback. A catalogue
// that cannot be loaded leaves its part empty: a locale without a file then
// answers wholly in US English.
Translator LoadTranslator(std::string_view locale);

}  // namespace stowbay::i18n
