#pragma once

#include <string>
#include <string_view>

namespace stowbay::kit::trace {

// The text that replaces every credential in a trace.
inline constexpr std::string_view kPrivateDataHidden = "[PRIVATE DATA HIDDEN]";

// Return `text` with credentials masked: Authorization and X-Auth* header
// lines, password/token/apikey/passcode form parameters, and JSON string
// members whose key holds password, token or apikey (the whole string value,
// also when it holds a comma or ends with the text).
std::string Sanitize(std::string_view text);

// Return `text` with every absolute URL in it masked: user information
// ("https://user:secret@host") and the value of each query parameter are
// replaced by `kPrivateDataHidden`; scheme, host, path and parameter names
// stay.
std::string MaskURLs(std::string_view text);

// Return the trace record `record` with every credential masked that
// `MaskURLs` and `Sanitize` find. Every trace record passes through this,
// whatever wrote it.
std::string MaskCredentials(std::string_view record);

}  // namespace stowbay::kit::trace
