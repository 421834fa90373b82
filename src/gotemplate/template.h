#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "base/expected.h"
#include "gotemplate/value.h"

namespace stowbay::gotemplate {

namespace parse {
struct Tree;
}

// How an action's output is written.
enum class Escaping {
  None,      // as Go's text/template
  // Every action's output escaped for HTML text ("<", ">", "&", "'", "\"",
  // "+" and NUL as "&lt;", "&gt;", "&amp;", "&#39;", "&#34;", "&#43;" and
  // U+FFFD), a nil value printing nothing, and a "<" in the template text that
  // starts no tag or comment written as "&lt;": Go's html/template for
  // templates in HTML text context. Contexts inside tags, attributes, scripts
  // or URLs are not tracked; their actions are escaped as HTML text too.
  HTMLText,
};

struct Options {
  Escaping escaping = Escaping::None;
  // Limits for executing untrusted templates (0: none, as in Go). Past
  // either limit execution stops with "execution limit exceeded".
  std::uint64_t max_steps = 0;         // nodes walked
  std::size_t max_output_bytes = 0;  // bytes appended by one execution
};

// A parsed template with Go's text/template syntax and semantics, no
// functions beyond Go's built-ins. Cheap to copy; execution does not modify
// it, so one parsed template may serve many executions. Nesting and
// {{template}} calls go as deep as Go allows: past what the caller's stack
// comfortably holds, parsing and execution go on on helper threads with large
// stacks (see deep_stack.h), and stop with an error only when those run out.
class Template {
 public:
  // Parse `text` as the template `name`, with the templates it defines.
  // The error text is Go's, e.g. "template: NAME:1: unclosed action".
  static base::Expected<Template> Parse(std::string_view name, std::string_view text, Options options = {});

  // Execute with `data` as dot, appending the output to `out`. On an error
  // the output written before it stays in `out`; the error text is Go's,
  // e.g. "template: NAME:1:2: executing \"NAME\" at <.X>: ...".
  base::Expected<void> Execute(const Value& data, std::string& out) const;

  const std::string& Name() const { return name_; }

 private:
  using TreeSet = std::map<std::string, std::unique_ptr<parse::Tree>>;
  Template(std::string name, std::shared_ptr<const TreeSet> trees, Options options);

  std::string name_;
  std::shared_ptr<const TreeSet> trees_;
  const parse::Tree* main_ = nullptr;  // the tree named name_, if any
  Options options_;
};

// Deepest chain of {{template}} calls an execution may make (Go's).
inline constexpr int kMaxExecDepth = 100000;

}  // namespace stowbay::gotemplate
