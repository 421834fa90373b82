#pragma once

#include <cstddef>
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

// Return the length of the user information ("user:secret@") at the start
// of `authority`, the text of a URL after its "scheme://", the closing "@"
// included; 0 when it has none. A password pasted unescaped may hold "@",
// "/", "?" or "#", so the user information runs to the last "@" after which
// a host may follow (no "@" before the next "/", "?" or "#", and a port, if
// any, of digits): no part of a password is left outside it, though an "@"
// in a path or query may take the real host along.
std::size_t UserInformationLength(std::string_view authority);

// Return `url` with its user information replaced by `kPrivateDataHidden`
// ("https://[PRIVATE DATA HIDDEN]@host/path"); every other part stays. A
// text without a "scheme://" is read from its first character. Every URL
// the plugin shows passes through this.
std::string MaskUserInformation(std::string_view url);

// Return the trace record `record` with every credential masked that
// `MaskURLs` and `Sanitize` find. Every trace record passes through this,
// whatever wrote it.
std::string MaskCredentials(std::string_view record);

}  // namespace stowbay::kit::trace
