#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "gotemplate/value.h"

// The built-in functions of text/template: their signatures, which execution
// checks arguments against, and their bodies.
namespace stowbay::gotemplate::internal {

// The parameter kinds of built-in functions.
enum class Param { Value, Any, String };

struct Builtin {
  std::string_view name;
  std::vector<Param> params;  // the last one is variadic when `variadic`
  bool variadic;
};

// The built-in function called `name`, or null.
const Builtin* FindBuiltin(std::string_view name);

// A built-in function's failure, with Go's text.
struct CallError {
  std::string message;
};

// Call the built-in `name` with the evaluated arguments `a`; failures throw
// CallError with Go's text.
Value CallBuiltin(std::string_view name, std::vector<Value>& a);

}  // namespace stowbay::gotemplate::internal
