#pragma once

// JSON string literals written the way Go's encoding/json writes them, which
// the host and the services' own tools read and compare byte for byte.

#include <string>
#include <string_view>

namespace stowbay::base {

// Append `text` to `out` as a JSON string literal: '"' and '\' escaped with
// a backslash; line feed, carriage return and tab as \n, \r, \t; other
// control bytes and '<', '>', '&' as \u00xx (lowercase hex), so that the
// text is safe inside HTML; U+2028 and U+2029 as \u2028 and \u2029, since
// they end JavaScript string literals; each byte that starts no valid UTF-8
// sequence as \ufffd. Everything else, DEL included, is copied. Without
// `escape_html`, '<', '>' and '&' are copied too (Go's encoder with
// SetEscapeHTML(false)).
void AppendJsonString(std::string& out, std::string_view text, bool escape_html = true);

}  // namespace stowbay::base
