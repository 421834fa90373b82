#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

// Builders of regular-expression source texts in RE2 syntax. Each returns the
// source of a piece so that pieces compose; compile the finished expression
// once with RE2.
namespace stowbay::records::regextools {

// `text` matched literally: every metacharacter escaped with a backslash.
std::string Literal(std::string_view text);

// The pieces one after another.
std::string Expression(std::initializer_list<std::string_view> pieces);

// The pieces as one non-capturing group: "(?:" pieces ")".
std::string Group(std::initializer_list<std::string_view> pieces);

// The group of the pieces, zero times or once.
std::string Optional(std::initializer_list<std::string_view> pieces);

// The group of the pieces, once or more.
std::string Repeated(std::initializer_list<std::string_view> pieces);

// The pieces as one capturing group: "(" pieces ")".
std::string Capture(std::initializer_list<std::string_view> pieces);

// The pieces matching the whole text: "^" pieces "$".
std::string Anchored(std::initializer_list<std::string_view> pieces);

}  // namespace stowbay::records::regextools
