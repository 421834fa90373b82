#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "base/expected.h"
#include "gotemplate/node.h"

// The parser of text/template: builds the trees of a template's text and of
// the templates it defines, with Go's error texts.
namespace stowbay::gotemplate::parse {

// Whether `list` holds only space text (and nothing else): Go's IsEmptyTree.
bool IsEmptyTree(const Node* node);

// Parse `text` as the template `name`; returns the trees it defines, the
// main one under `name` (possibly empty). Errors carry Go's text form.
base::Expected<std::map<std::string, std::unique_ptr<Tree>>> Parse(std::string_view name, std::string_view text);

}  // namespace stowbay::gotemplate::parse
