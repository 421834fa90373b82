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

// Append Go's strconv.FormatFloat(`v`, `fmt`, `prec`, `bits`) for a finite
// `v` and `fmt` one of e E f g G: a negative `prec` asks for the fewest
// digits that read back as the same float of `bits` (32 or 64) bits.
void AppendFormatFloat(std::string& out, double v, char fmt, int prec, int bits);

// Go's strconv.Quote of `s`.
std::string Quote(std::string_view s);

}  // namespace stowbay::gotemplate
