#pragma once

#include <string>
#include <string_view>

// The escapers of text/template's html, js and urlquery functions, and of
// html/template in HTML text.
namespace stowbay::gotemplate::internal {

// Append `s` escaped for HTML as Go's template.HTMLEscape does.
void HTMLEscape(std::string& out, std::string_view s);
// html/template's escaper for HTML text; it also escapes '+'.
void HTMLTextEscape(std::string& out, std::string_view s);
// Append `s` escaped for JavaScript as Go's template.JSEscape does.
void JSEscape(std::string& out, std::string_view s);
// Append `s` escaped for a URL query as Go's url.QueryEscape does.
void QueryEscape(std::string& out, std::string_view s);

}  // namespace stowbay::gotemplate::internal
