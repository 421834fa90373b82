#pragma once

// Reading members of token answers and error bodies as Go's encoding/json
// reads them into a record: members in document order, a key matched to a
// field without regard to letter case, the later of two members that name
// one field wins, a member of the wrong type is an error, and an absent or
// null member leaves the field as it was. Internal to kit/authentication.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/expected.h"

namespace stowbay::kit::authentication::internal {

// The members of a JSON object in document order, a repeated key once per
// occurrence.
using Members = std::vector<std::pair<std::string, nlohmann::json>>;

// Parse `text` as one JSON object (`what` names it in the error when it is
// another kind of value) and return its members.
base::Expected<Members> ParseMembers(std::string_view text, const char* what);

// The members of the object `object` (its keys are distinct); fails unless it
// is an object.
base::Expected<Members> MembersOf(const nlohmann::json& object, const char* what);

base::Expected<void> ReadString(const Members& members, const char* key, std::string& field);

// A whole number (a JSON number without fraction or exponent part).
base::Expected<void> ReadInteger(const Members& members, const char* key, std::int64_t& field);

}  // namespace stowbay::kit::authentication::internal
