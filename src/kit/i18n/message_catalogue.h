#pragma once

// Message catalogues: message IDs and their texts, the `{{.Name}}`
// parameters of a text, and the lookup of one locale with a fallback. The
// kit's own catalogues and the plugin's use the same engine; only their
// files, their locales and the way a locale is chosen differ.

#include <functional>
#include <map>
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

// Parse a catalogue file: a JSON array of objects with "id" and
// "translation" (other keys are notes for translators and are skipped).
base::Expected<Messages> ParseCatalogue(std::string_view json);

// Return `text` with each `{{.Name}}` (blanks allowed inside the braces)
// replaced by `params` at Name, or by "<no value>" when `params` lacks it.
// Other braces stay as written, and a value is not read again.
std::string FillParameters(std::string_view text, const Params& params);

// Return the text of `id` in `messages` with its parameters filled. An ID
// that `messages` lacks, or whose text is or fills to empty, gives `id`
// itself.
std::string Render(const Messages& messages, std::string_view id, const Params& params);

// A lookup: the chosen locale's catalogue, with the US English one for the
// IDs the first lacks.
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

}  // namespace stowbay::kit::i18n
