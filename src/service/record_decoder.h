#pragma once

#include <string_view>

#include "kit/rest/client.h"
#include "records/json.h"

namespace stowbay::service {

// Return a decoder that reads the first JSON value of a service answer into
// `record` with the services' JSON rules (see records/json.h). It parses the
// body's text itself, so members count in the order they arrived.
template <typename T>
kit::rest::TextDecoder DecodeRecord(T& record) {
  return [&record](std::string_view body) -> base::Expected<void> {
    auto decoded = records::UnmarshalPrefix<T>(body);
    if (!decoded) return std::move(decoded).error();
    record = std::move(*decoded);
    return {};
  };
}

}  // namespace stowbay::service
