#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// Go's strconv for the literals of templates: quoted strings and characters,
// integer and floating-point numbers.
namespace stowbay::gotemplate::internal {

// Go's strconv.UnquoteChar: decode one (possibly escaped) character of a
// literal quoted by `quote`. Returns false on bad syntax.
bool UnquoteChar(std::string_view& s, char quote, char32_t& value, bool& multibyte);

// Go's strconv.ParseUint and ParseInt of `text` in base 0: `u_ok` and `i_ok`
// say which of `u` and `i` hold the value; false on a syntax error.
bool ParseIntText(std::string_view text, std::uint64_t& u, bool& u_ok, std::int64_t& i, bool& i_ok);

// strconv.ParseFloat(s, 64) for what the lexer lets through; false on error
// (syntax or range).
bool ParseFloatText(std::string_view text, double& out);

// Go's strconv.Unquote for "..." and `...` literals; false on bad syntax.
bool Unquote(std::string_view quoted, std::string& out);

}  // namespace stowbay::gotemplate::internal
