#pragma once

#include <string>
#include <string_view>

namespace stowbay::kit::trace {

// The text that replaces every credential in a trace.
inline constexpr std::string_view kPrivateDataHidden = "[PRIVATE DATA HIDDEN]";

// Return `text` with credentials masked: Authorization and X-Auth* header
// lines, password/token/apikey/passcode form parameters, and JSON string
// members whose key holds password, token or apikey.
std::string Sanitize(std::string_view text);

}  // namespace stowbay::kit::trace
