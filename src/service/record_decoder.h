#pragma once

#include <nlohmann/json.hpp>

#include "kit/rest/client.h"
#include "records/json.h"

namespace stowbay::service {

// Return a decoder that reads a service answer into `record` with the
// services' JSON rules (see records/json.h).
template <typename T>
kit::rest::JSONDecoder DecodeRecord(T& record) {
  return [&record](const nlohmann::json& document) -> base::Expected<void> {
    auto decoded = records::Decode<T>(records::Json(document));
    if (!decoded) return std::move(decoded).error();
    record = std::move(*decoded);
    return {};
  };
}

}  // namespace stowbay::service
