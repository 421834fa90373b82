/*
 * Reads message catalogues out of embedded JSON and turns a message ID into text. LoadCatalogue
 * fetches a file's bytes and hands them to ParseCatalogue, which builds the ID-to-text map.
 * Translate asks Render for the text, first from the primary map and then from the fallback, and
 * Render calls Fill when the text holds "{{". The ID itself doubles as the sign for "no text
 * here", which is how Translate knows to move on.
 */
#include "i18n/catalogue.h"

#include <nlohmann/json.hpp>

#include "i18n/asset.h"

namespace stowbay::i18n {
namespace {

bool IsNameChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

// If `text` at `pos` starts a parameter "{{.Name}}" (blanks allowed inside
// the braces), set `name` and `end` (just past "}}") and return true.
bool MatchParameter(std::string_view text, size_t pos, std::string_view& name, size_t& end) {
  size_t i = pos + 2;
  while (i < text.size() && text[i] == ' ') ++i;
  if (i >= text.size() || text[i] != '.') return false;
  size_t start = ++i;
  while (i < text.size() && IsNameChar(text[i])) ++i;
  if (i == start) return false;
  name = text.substr(start, i - start);
  while (i < text.size() && text[i] == ' ') ++i;
  // At the end of the text `substr` gives fewer than two characters, so an unclosed "{{.Name"
  // fails here.
  if (text.substr(i, 2) != "}}") return false;
  end = i + 2;
  return true;
}

std::string Fill(std::string_view text, const Params& params) {
  std::string result;
  result.reserve(text.size());
  size_t pos = 0;
  while (true) {
    size_t open = text.find("{{", pos);
    if (open == std::string_view::npos) break;
    std::string_view name;
    size_t end = 0;
    if (!MatchParameter(text, open, name, end)) {
      // Not a parameter: the braces stay as text and the search resumes right behind them. In "a
      // {{x}} {{.N}}" this copies "a {{", and the next round finds the braces at 8.
      result.append(text.substr(pos, open + 2 - pos));
      pos = open + 2;
      continue;
    }
    result.append(text.substr(pos, open - pos));
    auto found = params.find(std::string(name));
    result.append(found != params.end() ? std::string_view(found->second) : "<no value>");
    // Scanning goes on in `text`, not in `result`, so a parameter value that itself holds "{{.X}}"
    // is not filled again.
    pos = end;
  }
  result.append(text.substr(pos));
  return result;
}

}  // namespace

base::Expected<Messages> ParseCatalogue(std::string_view json) {
  nlohmann::json document = nlohmann::json::parse(json, nullptr, /*allow_exceptions=*/false);
  if (document.is_discarded()) return base::MakeError("the catalogue is not valid JSON");
  if (!document.is_array()) return base::MakeError("the catalogue is not a JSON array");
  Messages messages;
  messages.reserve(document.size());
  for (auto& entry : document) {
    if (!entry.is_object()) return base::MakeError("a catalogue entry is not a JSON object");
    auto id = entry.find("id");
    auto translation = entry.find("translation");
    if (id == entry.end() || !id->is_string() || translation == entry.end() || !translation->is_string()) {
      return base::MakeError("a catalogue entry lacks a text \"id\" or \"translation\"");
    }
    // The type check above makes `get_ref` valid. For a repeated ID the last entry wins.
    messages.insert_or_assign(id->get<std::string>(), std::move(translation->get_ref<std::string&>()));
  }
  return messages;
}

std::string Render(const Messages& messages, std::string_view id, const Params& params) {
  auto found = messages.find(id);
  if (found == messages.end() || found->second.empty()) return std::string(id);
  const std::string& text = found->second;
  std::string result = text.find("{{") == std::string::npos ? text : Fill(text, params);
  // Filling can empty a text: "{{.A}}" with A set to "" gives the ID.
  if (result.empty()) return std::string(id);
  return result;
}

std::string Translator::Translate(std::string_view id, const Params& params) const {
  std::string result = Render(primary_, id, params);
  if (result != id) return result;
  return Render(fallback_, id, params);
}

std::string CatalogueAssetName(std::string_view locale) {
  return "plugin/i18n/resources/" + std::string(locale) + ".all.json";
}

base::Expected<Messages> LoadCatalogue(std::string_view locale) {
  std::string json = SB_TRY(Asset(CatalogueAssetName(locale)));
  return ParseCatalogue(json);
}

}  // namespace stowbay::i18n
