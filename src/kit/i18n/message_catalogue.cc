/*
 * Turns catalogue JSON into a map from ID to text, finds IDs in such a map or in a sorted embedded
 * table, and fills in the parameters of the text found. ParseCatalogue runs CatalogueReader over
 * the JSON as a stream of events and hands back its map or its error. Translate calls Render on
 * the primary catalogue, then on the fallback when the ID itself comes back; Render gets the text
 * from Catalogue::Find and passes it to FillParameters only when it contains "{{". Find returns
 * views into the catalogue's own storage, so a view must not outlive the catalogue, while Render
 * returns its own string.
 */
#include "kit/i18n/message_catalogue.h"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace stowbay::kit::i18n {
namespace {

bool IsNameChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

// If `text` at `pos` starts a parameter "{{.Name}}" (blanks allowed inside
// the braces), set `name` and `end` (just past "}}") and return true.
bool MatchParameter(std::string_view text, size_t pos, std::string_view& name, size_t& end) {
  // The caller must have found "{{" at `pos`; the two braces are skipped without being looked at.
  size_t i = pos + 2;
  while (i < text.size() && text[i] == ' ') ++i;
  if (i >= text.size() || text[i] != '.') return false;
  size_t start = ++i;
  while (i < text.size() && IsNameChar(text[i])) ++i;
  if (i == start) return false;
  // `name` is set before the closing braces are checked, so it means something only when the
  // result is true.
  name = text.substr(start, i - start);
  while (i < text.size() && text[i] == ' ') ++i;
  // `i` is at most text.size() here, so substr cannot throw; at the end of the text it gives an
  // empty view, which fails the comparison.
  if (text.substr(i, 2) != "}}") return false;
  end = i + 2;
  return true;
}

// Reads a catalogue straight into `messages`, without building a document
// first: this runs on the first lookup of every process.
struct CatalogueReader : nlohmann::json_sax<nlohmann::json> {
  Messages messages;
  std::string error;

  // Nesting: 0 outside, 1 in the array, 2 in an entry, deeper in a note.
  int depth = 0;
  // The key last seen at depth 2. It stays Other while a nested note is read, because only a value
  // under Other may open an object or array there.
  enum class Field { Other, ID, Translation } field = Field::Other;
  std::string id, translation;
  bool has_id = false, has_translation = false;

  // Returning false from a handler stops the parse, so the first message recorded is the one
  // reported.
  bool Fail(std::string message) {
    error = std::move(message);
    return false;
  }
  // `text` is null for anything but a string, so `is_string` has to be checked before it is
  // dereferenced. A repeated key in one entry overwrites the earlier value.
  bool Value(bool is_string, string_t* text) {
    if (depth == 0) return Fail("the catalogue is not a JSON array");
    if (depth == 1) return Fail("a catalogue entry is not a JSON object");
    if (depth == 2 && field != Field::Other) {
      if (!is_string) return Fail(kLacksText);
      (field == Field::ID ? id : translation) = std::move(*text);
      (field == Field::ID ? has_id : has_translation) = true;
    }
    return true;
  }

  bool null() override { return Value(false, nullptr); }
  bool boolean(bool) override { return Value(false, nullptr); }
  bool number_integer(number_integer_t) override { return Value(false, nullptr); }
  bool number_unsigned(number_unsigned_t) override { return Value(false, nullptr); }
  bool number_float(number_float_t, const string_t&) override { return Value(false, nullptr); }
  bool string(string_t& text) override { return Value(true, &text); }
  bool binary(binary_t&) override { return Value(false, nullptr); }
  bool start_object(std::size_t) override {
    if (depth == 0) return Fail("the catalogue is not a JSON array");
    if (depth == 2 && field != Field::Other) return Fail(kLacksText);
    // Depth 2 means a new entry starts, so the flags of the one before are cleared; an object
    // inside a note reaches 3 or more and leaves them alone.
    if (++depth == 2) has_id = has_translation = false;
    return true;
  }
  bool key(string_t& name) override {
    if (depth == 2) field = name == "id" ? Field::ID : name == "translation" ? Field::Translation : Field::Other;
    return true;
  }
  bool end_object() override {
    // Back at depth 1 the entry is complete, and both flags must be set before the strings are
    // moved out. A later entry with the same ID replaces the earlier one.
    if (--depth == 1) {
      if (!has_id || !has_translation) return Fail(kLacksText);
      messages.insert_or_assign(std::move(id), std::move(translation));
    }
    return true;
  }
  bool start_array(std::size_t) override {
    // Only the outermost array and arrays inside notes pass these two checks.
    if (depth == 1) return Fail("a catalogue entry is not a JSON object");
    if (depth == 2 && field != Field::Other) return Fail(kLacksText);
    ++depth;
    return true;
  }
  bool end_array() override {
    --depth;
    return true;
  }
  // Leaves `error` empty, which is how ParseCatalogue tells broken JSON from a wrong shape.
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

  static constexpr const char* kLacksText = "a catalogue entry lacks a text \"id\" or \"translation\"";
};

}  // namespace

std::string FillParameters(std::string_view text, const Params& params) {
  std::string result;
  result.reserve(text.size());
  size_t pos = 0;
  while (true) {
    size_t open = text.find("{{", pos);
    if (open == std::string_view::npos) break;
    std::string_view name;
    size_t end = 0;
    if (!MatchParameter(text, open, name, end)) {
      // Not a parameter: keep one brace and look again from the next.
      result.append(text.substr(pos, open + 1 - pos));
      // Moving one brace at a time finds a parameter behind extra braces: in "{{{.A}}}" with A =
      // "x", the match fails at 0, "{" is kept, the match at 1 gives "x", and the last "}"
      // follows, so the result is "{x}".
      pos = open + 1;
      continue;
    }
    result.append(text.substr(pos, open - pos));
    auto found = params.find(std::string(name));
    result.append(found != params.end() ? std::string_view(found->second) : "<no value>");
    // Continuing after the parameter in `text`, not in `result`, is what keeps an inserted value
    // from being scanned.
    pos = end;
  }
  result.append(text.substr(pos));
  return result;
}

base::Expected<Messages> ParseCatalogue(std::string_view json) {
  CatalogueReader reader;
  bool parsed = nlohmann::json::sax_parse(json, &reader, nlohmann::json::input_format_t::json,
                                          /*strict=*/true, /*ignore_comments=*/false);
  if (!parsed) {
    if (reader.error.empty()) return base::MakeError("the catalogue is not valid JSON");
    return base::MakeError(reader.error);
  }
  return std::move(reader.messages);
}

std::optional<std::string_view> EmbeddedCatalogue::Find(std::string_view id) const {
  // The binary search needs the entries in the same byte order that string_view's `<` uses.
  auto found = std::lower_bound(entries.begin(), entries.end(), id,
                                [this](const EmbeddedMessage& entry, std::string_view key) { return Id(entry) < key; });
  // The search stops at the first ID not less than `id`, which can be a different one, so equality
  // is checked too.
  if (found == entries.end() || Id(*found) != id) return std::nullopt;
  return Translation(*found);
}

std::optional<std::string_view> Catalogue::Find(std::string_view id) const {
  // A catalogue with a table never looks at `messages_`.
  if (table_ != nullptr) return table_->Find(id);
  auto found = messages_.find(id);
  if (found == messages_.end()) return std::nullopt;
  return found->second;
}

std::string Render(const Catalogue& catalogue, std::string_view id, const Params& params) {
  std::optional<std::string_view> text = catalogue.Find(id);
  if (!text || text->empty()) return std::string(id);
  std::string result = text->find("{{") == std::string_view::npos ? std::string(*text) : FillParameters(*text, params);
  if (result.empty()) return std::string(id);
  return result;
}

std::string Translator::Translate(std::string_view id, const Params& params) const {
  std::string result = Render(primary_, id, params);
  // Getting the ID back is the only sign of a miss, so a primary text equal to its own ID also
  // goes on to the fallback.
  if (result != id) return result;
  return Render(fallback_, id, params);
}

}  // namespace stowbay::kit::i18n
