#include "kit/authentication/json_fields.h"

namespace stowbay::kit::authentication::internal {

base::Expected<void> ReadString(const nlohmann::json& object, const char* key, std::string& field) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return {};
  if (!it->is_string()) {
    return base::MakeError(std::string("json: cannot read ") + it->type_name() + " into the text member \"" +
                           key + "\"");
  }
  field = it->get<std::string>();
  return {};
}

base::Expected<void> ReadInteger(const nlohmann::json& object, const char* key, std::int64_t& field) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return {};
  if (it->is_number_integer()) {
    if (it->is_number_unsigned() && it->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) {
      return base::MakeError(std::string("json: number out of range in member \"") + key + "\"");
    }
    field = it->get<std::int64_t>();
    return {};
  }
  return base::MakeError(std::string("json: cannot read ") + it->dump() + " into the whole-number member \"" +
                         key + "\"");
}

base::Expected<void> RequireObject(const nlohmann::json& json, const char* what) {
  if (json.is_object()) return {};
  return base::MakeError(std::string("json: cannot read ") + json.type_name() + " into " + what);
}

}  // namespace stowbay::kit::authentication::internal
