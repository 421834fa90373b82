#pragma once

// Rendering of the engine's JSON progress-message stream: one JSON object per
// message with the members "stream", "status", "id", "progress",
// "progressDetail" {"current","total"}, "error", "errorDetail"
// {"code","message"} and "aux".

#include <cstdint>
#include <functional>
#include <istream>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/expected.h"

namespace stowbay::buildfront {

// The error a message of the stream carried.
struct JSONError {
  int Code = 0;
  std::string Message;
};

// What rendering a stream came to: a stream error (`error`), a failure to
// read the stream itself (`failure`), or neither.
struct DisplayResult {
  std::optional<JSONError> error;
  std::string failure;

  bool ok() const { return !error && failure.empty(); }
};

// Return `bytes` as the engine shows sizes: four significant digits and a
// decimal unit ("512B", "2.048kB", "1.5GB").
std::string HumanSize(double bytes);

// Render the messages of `in` on `out` until the stream ends or a message
// carries an error. On a terminal (`terminal`), progress messages redraw one
// line per "id" in place; otherwise progress updates are left out and
// everything else is printed as plain lines. A message with "aux" goes to
// `aux` (when set) instead of the output. Texts of the stream pass through
// `printable` (when set) before they are written.
DisplayResult DisplayJSONMessagesStream(std::istream& in, std::ostream& out, bool terminal,
                                        const std::function<void(const nlohmann::json&)>& aux = nullptr,
                                        const std::function<std::string(std::string_view)>& printable = nullptr);

}  // namespace stowbay::buildfront
