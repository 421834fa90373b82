#pragma once

#include <span>
#include <string>
#include <string_view>

#include "gotemplate/value.h"

// Go's fmt printing over template values. An invalid value or a nil interface
// as an argument stands for Go's untyped nil.
namespace stowbay::gotemplate {

// Append fmt.Sprint(`args`...): a space between operands when neither is a string.
void AppendSprint(std::string& out, std::span<const Value> args);
// Append fmt.Sprintln(`args`...): spaces between all operands, then a line end.
void AppendSprintln(std::string& out, std::span<const Value> args);
// Append fmt.Sprintf(`format`, `args`...), with Go's verbs, flags and error forms.
void AppendSprintf(std::string& out, std::string_view format, std::span<const Value> args);

// Go's strconv.Quote of `s`.
std::string Quote(std::string_view s);

}  // namespace stowbay::gotemplate
