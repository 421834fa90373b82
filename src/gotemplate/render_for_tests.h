#pragma once

// Parse and execute a template in one step, for the template tests.

#include <string>
#include <string_view>

#include "gotemplate/template.h"
#include "gotemplate/value.h"

namespace stowbay::gotemplate {

// What a template wrote, and the error of its parse or execution (empty when
// there was none).
struct Rendered {
  std::string out;
  std::string error;
};

// Parse `text` with `options` and execute it on `data`.
inline Rendered Render(std::string_view text, const Value& data = Value(), Options options = {}) {
  Rendered r;
  auto tmpl = Template::Parse("t", text, options);
  if (!tmpl) {
    r.error = tmpl.error().message;
    return r;
  }
  auto executed = tmpl->Execute(data, r.out);
  if (!executed) r.error = executed.error().message;
  return r;
}

}  // namespace stowbay::gotemplate
