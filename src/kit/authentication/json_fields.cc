/*
 * Turns JSON objects into lists of name and value pairs and copies chosen members into typed
 * fields. The readers walk such a list ignoring letter case in names, so the last match wins; a
 * list, unlike a parsed object, can hold the same name twice.
 */
#include "kit/authentication/json_fields.h"

#include <optional>

#include "base/json_text.h"
#include "base/strings.h"

namespace stowbay::kit::authentication::internal {
namespace {

base::Expected<void> NotAnObject(const nlohmann::json& json, const char* what) {
  return base::MakeError(std::string("json: cannot read ") + json.type_name() + " into " + what);
}

}  // namespace

base::Expected<Members> ParseMembers(std::string_view text, const char* what) {
  // Runs before the parser so that nesting is bounded first, and before the rewrite below so that
  // the position fits the caller's text.
  if (std::optional<size_t> deep = base::FindExcessiveJsonNesting(text)) {
    return base::MakeError(
        base::JsonErrorAt(text, *deep, "exceeded max depth of " + std::to_string(base::kMaxJsonDepth)));
  }
  const std::optional<std::string> repaired = base::ReplaceLoneSurrogateEscapes(text);
  // `text` now views `repaired`, which must therefore outlive both the parse and the error text.
  if (repaired) text = *repaired;
  using Event = nlohmann::json::parse_event_t;
  Members members;
  std::string key;
  auto collect = [&members, &key](int depth, Event event, nlohmann::json& parsed) {
    // Depth 1 is the root's own members. For {"a": 1, "A": {"b": 2}} this collects a and A, the
    // latter complete at its object_end, while b at depth 2 is passed over.
    if (depth == 1) {
      if (event == Event::key) {
        key = parsed.get<std::string>();
      } else if (event == Event::value || event == Event::object_end || event == Event::array_end) {
        members.emplace_back(key, parsed);
      }
    }
    return true;
  };
  nlohmann::json root;
  try {
    root = nlohmann::json::parse(text.begin(), text.end(), collect);
  } catch (const nlohmann::json::exception& e) {
    return base::MakeError(base::JsonParseErrorText(e, text));
  }
  // Elements of a root array also reach depth 1, so this check is what keeps them from being
  // returned as members.
  if (!root.is_object()) {
    SB_TRY(NotAnObject(root, what));
  }
  return members;
}

base::Expected<Members> MembersOf(const nlohmann::json& object, const char* what) {
  if (!object.is_object()) {
    SB_TRY(NotAnObject(object, what));
  }
  Members members;
  // The parsed object holds one value per exact name and iterates in name order, not in the order
  // of the text.
  for (auto it = object.begin(); it != object.end(); ++it) members.emplace_back(it.key(), it.value());
  return members;
}

// Each member naming `key`, in document order, is read into the field; a
// null leaves it as it was.
base::Expected<void> ReadString(const Members& members, const char* key, std::string& field) {
  for (const auto& [name, value] : members) {
    if (value.is_null() || !base::KeyMatchesFold(key, name)) continue;
    if (!value.is_string()) {
      return base::MakeError(std::string("json: cannot read ") + value.type_name() + " into the text member \"" +
                             key + "\"");
    }
    field = value.get<std::string>();
  }
  return {};
}

base::Expected<void> ReadInteger(const Members& members, const char* key, std::int64_t& field) {
  for (const auto& [name, value] : members) {
    if (value.is_null() || !base::KeyMatchesFold(key, name)) continue;
    if (!value.is_number_integer()) {
      return base::MakeError(std::string("json: cannot read ") + value.dump() + " into the whole-number member \"" +
                             key + "\"");
    }
    // 9223372036854775808 parses as unsigned and would not fit the signed field, so the check
    // precedes the conversion.
    if (value.is_number_unsigned() && value.get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) {
      return base::MakeError(std::string("json: number out of range in member \"") + key + "\"");
    }
    field = value.get<std::int64_t>();
  }
  return {};
}

}  // namespace stowbay::kit::authentication::internal
