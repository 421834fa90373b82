#pragma once

// Reading members of token answers and error bodies with the strictness of
// a typed decoder: a member of the wrong type is an error, an absent or null
// member leaves the field as it was. Internal to kit/authentication.

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "base/expected.h"

namespace stowbay::kit::authentication::internal {

base::Expected<void> ReadString(const nlohmann::json& object, const char* key, std::string& field);

// A whole number (a JSON number without fraction or exponent part).
base::Expected<void> ReadInteger(const nlohmann::json& object, const char* key, std::int64_t& field);

// Fails unless `json` is an object.
base::Expected<void> RequireObject(const nlohmann::json& json, const char* what);

}  // namespace stowbay::kit::authentication::internal
