/*
 * Executes parsed templates: Template::Parse stores the trees, and Execute builds a State for one
 * run that walks the main tree and appends to the caller's string. Walk dispatches on node type,
 * EvalPipeline feeds each command's result to the next as its last argument, and the Eval methods
 * resolve fields, variables, methods and built-ins to a Value that PrintValue writes. They share
 * the variable stack, the node last visited (for error positions) and the stack limit. Failures in
 * built-ins throw CallError, which EvalCall turns into ExecError; Execute turns that into the
 * returned error.
 */
#include "gotemplate/template.h"

#include <charconv>
#include <cstdint>
#include <exception>
#include <string>
#include <vector>

#include "gotemplate/deep_stack.h"
#include "gotemplate/format.h"
#include "gotemplate/parse.h"
#include "gotemplate/unicode.h"

namespace stowbay::gotemplate {
namespace {

using parse::NodeType;

// Thrown by State::Errorf with the complete message, position included, and caught in
// Template::Execute. Nothing in State catches it, so it ends the whole run, and code such as
// WalkTemplate need not undo its changes on an error.
struct ExecError {
  std::string message;
};

// How the walk of a node ended. A List stops at the first result that is not Normal and hands it
// up, If and With pass it on, and WalkRange turns it into the next iteration or the end of the
// loop.
enum class Flow { Normal, Break, Continue };

// Relies on the enumerators of Kind from Int to Int64 standing in one unbroken run; a kind
// inserted between them would count as signed.
bool IsSignedKind(Kind k) { return k >= Kind::Int && k <= Kind::Int64; }
// The same reliance on order, here from Uint to Uintptr.
bool IsUnsignedKind(Kind k) { return k >= Kind::Uint && k <= Kind::Uintptr; }
bool IsIntKind(Kind k) { return IsSignedKind(k) || IsUnsignedKind(k); }

// Go's indirect: follow pointers; stop at a nil one.
Value Indirect(Value v, bool* is_nil) {
  *is_nil = false;
  while (v.IsValid() && (v.kind() == Kind::Pointer || v.kind() == Kind::Interface)) {
    if (v.IsNil()) {
      *is_nil = true;
      // The nil pointer itself is returned rather than the invalid value, so that callers can
      // still read its type for method lookup and error texts.
      return v;
    }
    v = v.Elem();
  }
  return v;
}

// Go's indirectInterface: a nil interface becomes the invalid value.
Value IndirectInterface(const Value& v) {
  if (v.IsValid() && v.kind() == Kind::Interface) return Value();
  return v;
}

// Go's isTrue; every kind in our model has a truth value.
bool IsTrue(const Value& v) {
  // A missing value has no kind to read, so this test must come before the switch.
  if (!v.IsValid()) return false;
  switch (v.kind()) {
    case Kind::String:
    case Kind::Slice:
    case Kind::Map: return v.Len() > 0;
    case Kind::Bool: return v.AsBool();
    case Kind::Complex128: return v.Real() != 0 || v.Imag() != 0;
    case Kind::Func:
    case Kind::Pointer:
    case Kind::Interface: return !v.IsNil();
    case Kind::Float32:
    case Kind::Float64: return v.AsFloat() != 0;
    case Kind::Struct: return true;
    default:
      if (IsSignedKind(v.kind())) return v.AsInt() != 0;
      return v.AsUint() != 0;
  }
}

// Decides where a literal nil or a missing value may stand for an argument; ZeroOf has a nil value
// for exactly these kinds.
bool CanBeNil(const Type* t) {
  switch (t->kind) {
    case Kind::Pointer:
    case Kind::Map:
    case Kind::Slice:
    case Kind::Func:
    case Kind::Interface: return true;
    default: return false;
  }
}

// Supplies the value for a missing map entry in Index and for nil passed as an argument. Callers
// must expect an invalid result, for a struct type with fields or a kind that no case covers.
Value ZeroOf(const Type* t) {
  switch (t->kind) {
    case Kind::Pointer: return Value::NilPointer(t);
    case Kind::Map: return Value::NilMap(t);
    case Kind::Slice: return Value::NilSlice(t);
    case Kind::Func: return Value::NilFunc(t);
    case Kind::Interface: return Value::NilInterface(t);
    case Kind::Bool: return Value::Bool(false);
    case Kind::String: return Value::String("", t);
    case Kind::Float32:
    case Kind::Float64: return Value::Float(0, t);
    case Kind::Complex128: return Value::Complex(0, 0);
    case Kind::Struct:
      // Only a struct without fields: types carry no field types to build
      // the zero values of fields from.
      return t->fields.empty() ? Value::Struct(t, {}) : Value();
    default:
      if (IsSignedKind(t->kind)) return Value::Int(0, t);
      if (IsUnsignedKind(t->kind)) return Value::Uint(0, t);
      return Value();
  }
}

// Assignability in our model: identical types, or anything to interface{}.
bool AssignableTo(const Type* from, const Type* to) { return from == to || to == InterfaceType(); }

// The parameter kinds of built-in functions.
enum class Param { Value, Any, String };

// Groups kinds so that comparisons ignore width: an Int8 and an Int64 both map to Int and compare
// by value. Signed and unsigned stay apart because Eq and Lt must look at the sign before
// comparing one with the other.
enum class BasicKind { Invalid, Bool, Complex, Int, Float, String, Uint };

// Invalid has two meanings here: the value is missing, or its kind has no basic comparison, as
// with a pointer, map or struct. Eq passes a pair of these to EqOther, while Lt refuses them.
BasicKind BasicKindOf(const Value& v) {
  if (!v.IsValid()) return BasicKind::Invalid;
  Kind k = v.kind();
  if (k == Kind::Bool) return BasicKind::Bool;
  if (IsSignedKind(k)) return BasicKind::Int;
  if (IsUnsignedKind(k)) return BasicKind::Uint;
  if (k == Kind::Float32 || k == Kind::Float64) return BasicKind::Float;
  if (k == Kind::Complex128) return BasicKind::Complex;
  if (k == Kind::String) return BasicKind::String;
  return BasicKind::Invalid;
}

// A failure inside a built-in, holding only the reason. The static helpers that throw it cannot
// see the current node, so EvalCall catches it and adds the function name and the position.
struct CallError {
  std::string message;
};

// Indexed by a value from 0 to 15: JSEscape and QueryEscape take the high half of a byte with >> 4
// and the low half with & 0xF.
const char kHex[] = "0123456789ABCDEF";

// Reads the input byte by byte and writes only to out, so the ampersand of an inserted entity is
// not escaped again. Input that already holds an entity does get its ampersand escaped.
void HTMLEscape(std::string& out, std::string_view s) {
  for (char c : s) {
    switch (c) {
      case '"': out += "&#34;"; break;
      case '\'': out += "&#39;"; break;
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '\0': out += "\xEF\xBF\xBD"; break;
      default: out.push_back(c);
    }
  }
}

// html/template's escaper for HTML text; it also escapes '+'.
void HTMLTextEscape(std::string& out, std::string_view s) {
  for (char c : s) {
    switch (c) {
      case '"': out += "&#34;"; break;
      case '\'': out += "&#39;"; break;
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '+': out += "&#43;"; break;
      case '\0': out += "\xEF\xBF\xBD"; break;
      default: out.push_back(c);
    }
  }
}

void JSEscape(std::string& out, std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      switch (c) {
        case '\\': out += "\\\\"; break;
        case '\'': out += "\\'"; break;
        case '"': out += "\\\""; break;
        case '<': out += "\\u003C"; break;
        case '>': out += "\\u003E"; break;
        case '&': out += "\\u0026"; break;
        case '=': out += "\\u003D"; break;
        default:
          if (c < ' ') {
            out += "\\u00";
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 0xF]);
          } else {
            out.push_back(static_cast<char>(c));
          }
      }
      ++i;
      continue;
    }
    auto d = unicode::DecodeRune(s.substr(i));
    if (unicode::IsPrint(d.rune)) {
      out.append(s.substr(i, d.size));
    } else {
      char buf[16];
      std::snprintf(buf, sizeof buf, "\\u%04X", static_cast<unsigned>(d.rune));
      out += buf;
    }
    // Skips all the bytes of the decoded character. The loop relies on this size being at least
    // one.
    i += d.size;
  }
}

// Escapes bytes, not characters, so a character of two UTF-8 bytes gives two percent groups. For
// example, "a b/c" becomes "a+b%2Fc": the space turns into a plus, and the slash, byte 0x2F, into
// %2F.
void QueryEscape(std::string& out, std::string_view s) {
  for (char ch : s) {
    unsigned char c = static_cast<unsigned char>(ch);
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
        c == '.' || c == '~') {
      out.push_back(static_cast<char>(c));
    } else if (c == ' ') {
      out.push_back('+');
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xF]);
    }
  }
}

// Go's evalArgs of the escaping functions: one string as is, else Sprint of
// the printable form of each argument. As when an action prints a value, a
// pointer is followed and a missing value reads "<no value>" (a string to
// Sprint, so no space is put next to it); a nil pointer stays as it is.
std::string EvalArgs(std::span<const Value> args) {
  // Only a single argument takes this shortcut; with two strings the spacing rules of Sprint have
  // to decide what goes between them.
  if (args.size() == 1 && args[0].IsValid() && args[0].kind() == Kind::String) return std::string(args[0].AsString());
  std::vector<Value> printable;
  printable.reserve(args.size());
  for (const Value& arg : args) {
    Value v = IndirectInterface(arg);
    if (v.IsValid() && v.kind() == Kind::Pointer) {
      bool is_nil;
      v = Indirect(v, &is_nil);
    }
    if (!v.IsValid()) {
      printable.push_back(Value::StringView("<no value>"));
    } else if (v.kind() == Kind::Func) {
      printable.push_back(arg);  // not printable: fmt prints it as it is
    } else {
      printable.push_back(std::move(v));
    }
  }
  std::string s;
  AppendSprint(s, printable);
  return s;
}

// The signature that EvalCall checks arguments against before a body runs. The last entry of a
// variadic function stands for any number of arguments, none included, so the fewest accepted is
// params.size() - 1.
struct Builtin {
  std::string_view name;
  std::vector<Param> params;  // the last one is variadic when `variadic`
  bool variadic;
};

// The result points into a static table, so it stays valid for as long as the caller wants it.
const Builtin* FindBuiltin(std::string_view name) {
  // A name here also needs its branch in CallBuiltin, or in EvalCall for "and" and "or"; without
  // one it passes the argument check and then fails as an unknown function. Since "eq" is variadic
  // with two entries, "eq" with one argument passes that check too and is refused inside Eq.
  static const Builtin kBuiltins[] = {
      {"and", {Param::Value, Param::Value}, true},
      {"call", {Param::Value, Param::Value}, true},
      {"html", {Param::Any}, true},
      {"index", {Param::Value, Param::Value}, true},
      {"slice", {Param::Value, Param::Value}, true},
      {"js", {Param::Any}, true},
      {"len", {Param::Value}, false},
      {"not", {Param::Value}, false},
      {"or", {Param::Value, Param::Value}, true},
      {"print", {Param::Any}, true},
      {"printf", {Param::String, Param::Any}, true},
      {"println", {Param::Any}, true},
      {"urlquery", {Param::Any}, true},
      {"eq", {Param::Value, Param::Value}, true},
      {"ge", {Param::Value, Param::Value}, false},
      {"gt", {Param::Value, Param::Value}, false},
      {"le", {Param::Value, Param::Value}, false},
      {"lt", {Param::Value, Param::Value}, false},
      {"ne", {Param::Value, Param::Value}, false},
  };
  for (const auto& b : kBuiltins) {
    if (b.name == name) return &b;
  }
  return nullptr;
}

// One entry of the variable stack. The name is a view into the identifier text of a parse tree (or
// of the literal "$"), so the trees must outlive the State.
struct Variable {
  std::string_view name;
  Value value;
};

// One execution of a template. vars_ is a stack searched from the top, so an inner declaration
// hides an outer one; blocks note its size on entry and cut it back on exit. Evaluation steps
// record their node with At before they can fail, since Errorf reports whichever node was recorded
// last.
class State {
 public:
  // The output limit becomes an absolute size, so text already in out is not counted: with 100
  // bytes there and a limit of 50, the bound is 150. Zero means no limit, for steps as for bytes.
  State(const std::map<std::string, std::unique_ptr<parse::Tree>>& trees, const parse::Tree* tmpl, std::string& out,
        const Options& options)
      : trees_(trees),
        tmpl_(tmpl),
        out_(out),
        html_(options.escaping == Escaping::HTMLText),
        limited_(options.max_steps != 0 || options.max_output_bytes != 0),
        max_steps_(options.max_steps),
        max_output_(options.max_output_bytes == 0 ? SIZE_MAX : out.size() + options.max_output_bytes),
        stack_low_(deep_stack::t_low) {}

  void Run(const Value& data) {
    // Reuse one variable stack per thread: executions are many and short.
    thread_local std::vector<Variable> spare;
    // Swapping leaves an empty vector behind, so an execution started on this thread while this
    // one runs gets its own storage and does not touch these variables.
    vars_.swap(spare);
    vars_.clear();
    vars_.push_back({"$", data});
    // The destructor runs when Walk throws as well, so the storage goes back either way. Clearing
    // first lets go of the values, which would otherwise live on in the thread's spare vector.
    struct Restore {
      std::vector<Variable>& vars;
      ~Restore() {
        vars.clear();
        spare.swap(vars);
      }
    } restore{vars_};
    Walk(data, tmpl_->root.get());
  }

 private:
  const std::map<std::string, std::unique_ptr<parse::Tree>>& trees_;
  const parse::Tree* tmpl_;
  std::string& out_;
  bool html_;
  // Lets Walk skip both limit tests with one check when neither limit is set.
  bool limited_;
  std::uint64_t max_steps_;
  std::size_t max_output_;
  std::uint64_t steps_ = 0;
  std::uintptr_t stack_low_;  // deep_stack::t_low of the stack executing
  std::vector<Variable> vars_;
  // The node an error is reported at. It is null until the first call of At, and Errorf then
  // leaves out the position.
  const parse::Node* node_ = nullptr;
  // How many template calls are open inside one another; WalkTemplate refuses to go beyond
  // kMaxExecDepth.
  int depth_ = 0;

  void At(const parse::Node* n) { node_ = n; }

  // Turns the node's byte offset into a position and throws. For the text "ab", a newline and
  // "cd", offset 4 has its last newline at 2, so the column is 4 - 3 = 1 and the line is 2.
  // Columns count bytes from 0, lines count from 1.
  [[noreturn]] void Errorf(const std::string& message) {
    const std::string& name = tmpl_->name;
    if (node_ == nullptr) throw ExecError{"template: " + name + ": " + message};
    // The node's own tree supplies the text and the name in front of the line number, while the
    // quoted name after "executing" is that of the template now running. The two can differ when
    // one text defines several templates.
    const parse::Tree* tree = node_->tree ? node_->tree : tmpl_;
    std::string_view text(*tree->text);
    std::size_t pos = static_cast<std::size_t>(node_->pos);
    // Clamped so that the column is never counted past the end of the text.
    if (pos > text.size()) pos = text.size();
    std::string_view before = text.substr(0, pos);
    std::size_t nl = before.rfind('\n');
    std::size_t col = nl == std::string_view::npos ? pos : pos - (nl + 1);
    std::size_t line = 1;
    for (char c : before) line += c == '\n';
    throw ExecError{"template: " + tree->parse_name + ":" + std::to_string(line) + ":" + std::to_string(col) +
                    ": executing " + Quote(name) + " at <" + node_->String() + ">: " + message};
  }

  // Mark and Pop bracket a block's variables. Pop must get a mark no larger than the current size,
  // since resize would otherwise append empty variables.
  std::size_t Mark() const { return vars_.size(); }
  void Pop(std::size_t mark) { vars_.resize(mark); }

  // Assigns to the innermost variable of that name. With an outer and an inner $x on the stack
  // only the inner one changes, and the outer shows its old value again once the inner is popped.
  void SetVar(std::string_view name, const Value& v) {
    // The index is tested before it is decremented, so it can reach 0 without wrapping, and an
    // empty stack runs no step.
    for (std::size_t i = vars_.size(); i-- > 0;) {
      if (vars_[i].name == name) {
        vars_[i].value = v;
        return;
      }
    }
    Errorf("undefined variable: " + std::string(name));
  }
  // Returns by value, because a later push may move the vector's storage while the caller still
  // uses the result.
  Value VarValue(std::string_view name) {
    for (std::size_t i = vars_.size(); i-- > 0;) {
      if (vars_[i].name == name) return vars_[i].value;
    }
    Errorf("undefined variable: " + std::string(name));
  }

  // Runs `f`, one level of recursion at `node`, on a further deep stack; an
  // error when their budget is used up.
  template <class F>
  [[gnu::noinline]] void Deeper(const parse::Node* node, F f) {
    // Puts the old limit back when this frame is left, also on an exception. Otherwise Room would
    // compare addresses on this stack with the limit of another.
    struct Restore {
      std::uintptr_t& low;
      std::uintptr_t saved;
      ~Restore() { low = saved; }
    } restore{stack_low_, stack_low_};
    bool ran = deep_stack::RunDeep([&] {
      // Read inside the callback, where the further stack is the current one, so that Room
      // measures against the right limit.
      stack_low_ = deep_stack::t_low;
      f();
    });
    // The callback did not run. The node is recorded first so that the message points at the level
    // that found no room.
    if (!ran) {
      At(node);
      Errorf("exceeded maximum nesting depth");
    }
  }

  // The stack grows towards lower addresses, so there is room while this frame lies above the
  // limit. Walk and EvalPipeline ask this before anything else, as nested blocks and nested
  // pipelines recurse through them.
  bool Room() const { return SB_GOTEMPLATE_FRAME_ADDRESS() > stack_low_; }

  // Enters Walk for the same node again on a further stack. The Flow is carried out through the
  // captured variable, as Deeper returns nothing.
  [[gnu::noinline]] Flow WalkDeeper(const Value& dot, const parse::Node* node) {
    Flow f = Flow::Normal;
    Deeper(node, [&] { f = Walk(dot, node); });
    return f;
  }

  [[noreturn, gnu::noinline]] void UnknownNode(const parse::Node* node) { Errorf("unknown node: " + node->String()); }

  Flow Walk(const Value& dot, const parse::Node* node) {
    // Stands before the step count, so a node moved to another stack is counted once, when Walk is
    // entered again.
    if (!Room()) return WalkDeeper(dot, node);
    At(node);
    // The step is counted before it is compared: with a limit of 3, the fourth node fails. The
    // output size is compared as a node is entered and so covers what earlier nodes wrote.
    if (limited_ && ((max_steps_ != 0 && ++steps_ > max_steps_) || out_.size() > max_output_)) {
      Errorf("execution limit exceeded");
    }
    switch (node->type) {
      case NodeType::Action: WalkAction(dot, static_cast<const parse::ActionNode*>(node)); return Flow::Normal;
      // Nothing happens here; the result travels up through the enclosing lists until WalkRange
      // acts on it.
      case NodeType::Break: return Flow::Break;
      case NodeType::Continue: return Flow::Continue;
      case NodeType::Comment: return Flow::Normal;
      case NodeType::If:
      case NodeType::With: return WalkIfOrWith(dot, static_cast<const parse::BranchNode*>(node));
      case NodeType::List:
        for (const auto& n : static_cast<const parse::ListNode*>(node)->nodes) {
          Flow f = Walk(dot, n.get());
          // A break or continue skips the rest of this list and goes to the caller unchanged.
          if (f != Flow::Normal) return f;
        }
        return Flow::Normal;
      case NodeType::Range: WalkRange(dot, static_cast<const parse::BranchNode*>(node)); return Flow::Normal;
      case NodeType::Template: WalkTemplate(dot, static_cast<const parse::TemplateNode*>(node)); return Flow::Normal;
      case NodeType::Text:
        if (html_) {
          WriteHTMLText(static_cast<const parse::TextNode*>(node)->text);
        } else {
          out_ += static_cast<const parse::TextNode*>(node)->text;
        }
        return Flow::Normal;
      default: UnknownNode(node);
    }
  }

  // Kept out of Walk so that its frame, repeated at every level of nesting, stays small.
  [[gnu::noinline]] void WalkAction(const Value& dot, const parse::ActionNode* a) {
    const parse::PipeNode* pipe = a->pipe.get();
    // Fast path for the commonest action, {{.Field.Chain}} on structs; any
    // other case (and every error) goes through the general evaluation.
    if (pipe->decl.empty() && pipe->cmds.size() == 1 && pipe->cmds[0]->args.size() == 1 &&
        pipe->cmds[0]->args[0]->type == NodeType::Field) {
      Value v;
      if (FastField(dot, static_cast<const parse::FieldNode*>(pipe->cmds[0]->args[0].get()), v)) {
        PrintValue(a, v);
        return;
      }
    }
    Value val = EvalPipeline(dot, pipe);
    // A pipeline that declares or assigns variables is run for that effect alone and prints
    // nothing.
    if (pipe->decl.empty()) PrintValue(a, val);
  }

  // Finds a field's index, remembering the last type stored for this name in the template. One
  // 64-bit word holds both parts: index + 1 in the top 16 bits and the type's address in the low
  // 48. Index 2 is stored as 3, and reading it gives 3 - 1 = 2.
  static int CachedFieldIndex(const parse::FieldNode* f, std::size_t i, const Type* type) {
    // Relaxed order is enough because index and type travel in one atomic word: a thread sees one
    // whole entry or another, and a type that does not match only costs a fresh lookup. Executions
    // of the same tree share this cache, so the two parts must not be split.
    std::uint64_t c = f->cache[i].load(std::memory_order_relaxed);
    if ((c & ((std::uint64_t{1} << 48) - 1)) == reinterpret_cast<std::uintptr_t>(type) && c != 0) {
      return static_cast<int>(c >> 48) - 1;
    }
    int index = type->FieldIndex(f->ident[i]);
    // Stores only what the word can hold: the field must exist, index + 1 must fit 16 bits, and
    // the address must have its top 16 bits clear. Anything else is looked up again each time.
    if (index >= 0 && index < 0xFFFE && (reinterpret_cast<std::uintptr_t>(type) >> 48) == 0) {
      f->cache[i].store(static_cast<std::uint64_t>(index + 1) << 48 | reinterpret_cast<std::uintptr_t>(type),
                        std::memory_order_relaxed);
    }
    return index;
  }

  // Follows a chain of plain struct fields without touching the argument machinery. False means
  // that this path does not apply, for example to a pointer, a map or a method name. WalkAction
  // then starts over with the full evaluation and ignores out, which may hold a value from halfway
  // along the chain.
  static bool FastField(const Value& dot, const parse::FieldNode* f, Value& out) {
    const Value* cur = &dot;
    for (std::size_t i = 0; i < f->ident.size(); ++i) {
      if (!cur->IsValid() || cur->kind() != Kind::Struct) return false;
      int index = CachedFieldIndex(f, i, cur->type());
      if (index < 0) return false;
      out = cur->Field(static_cast<std::size_t>(index));
      // From here on cur points at out, so the next step reads the value this one left there.
      cur = &out;
    }
    if (cur != &out) out = *cur;
    if (out.IsValid() && out.kind() == Kind::Interface) out = Value();  // as EvalPipeline digs into interfaces
    return true;
  }

  // The mark is taken before the pipeline runs, so a variable declared there is visible in both
  // branches and gone afterwards. Only With changes dot, and only in the branch for a true value;
  // the else branch keeps the outer dot.
  [[gnu::noinline]] Flow WalkIfOrWith(const Value& dot, const parse::BranchNode* n) {
    std::size_t mark = Mark();
    Value val = EvalPipeline(dot, n->pipe.get());
    bool truth = IsTrue(IndirectInterface(val));
    Flow f = Flow::Normal;
    if (truth) {
      f = Walk(n->type == NodeType::With ? val : dot, n->list.get());
    } else if (n->else_list) {
      f = Walk(dot, n->else_list.get());
    }
    Pop(mark);
    return f;
  }

  [[gnu::noinline]] void WalkRange(const Value& dot, const parse::BranchNode* r) {
    At(r);
    std::size_t outer_mark = Mark();
    bool is_nil;
    // Pointers are followed to reach the collection. A nil pointer comes back as itself and ends
    // in the default case below as an error, while a missing value skips the switch and goes to
    // the else branch.
    Value val = Indirect(EvalPipeline(dot, r->pipe.get()), &is_nil);
    // This second mark lies above the variables the pipeline declared, so each iteration drops
    // what its body declared while the loop variables stay. outer_mark lies below them and removes
    // them at the end.
    std::size_t mark = Mark();
    auto one_iteration = [&](const Value& index, const Value& elem) -> bool {
      // Loop variables are set by place, not by name. A pipeline declaring $i, $e pushes them in
      // that order, so the element goes to the top entry and the index or key to the one under it.
      // With a single variable, that one gets the element.
      if (!r->pipe->decl.empty()) vars_[vars_.size() - 1].value = elem;
      if (r->pipe->decl.size() > 1) vars_[vars_.size() - 2].value = index;
      Flow f = Walk(elem, r->list.get());
      Pop(mark);
      // Continue needs nothing of its own, because the body's list has already stopped; only Break
      // ends the loop.
      return f != Flow::Break;
    };
    // Becomes true for a collection with entries, even if a break ended the first iteration, so
    // the else branch is kept for empty or missing values.
    bool ranged = false;
    if (val.IsValid()) {
      switch (val.kind()) {
        case Kind::Slice:
          if (val.Len() == 0) break;
          for (std::size_t i = 0; i < val.Len(); ++i) {
            if (!one_iteration(Value::Int(static_cast<std::int64_t>(i)), val.Index(i))) break;
          }
          ranged = true;
          break;
        case Kind::Map: {
          if (val.Len() == 0) break;
          // Keep the map alive while iterating over its entries.
          Value map = val;
          for (const auto& [key, elem] : map.MapEntries()) {
            if (!one_iteration(key, elem)) break;
          }
          ranged = true;
          break;
        }
        default: {
          std::string s;
          Value args[] = {val};
          AppendSprint(s, args);
          Errorf("range can't iterate over " + s);
        }
      }
    }
    if (!ranged && r->else_list) Walk(dot, r->else_list.get());
    Pop(outer_mark);
  }

  [[gnu::noinline]] void WalkTemplate(const Value& dot, const parse::TemplateNode* t) {
    At(t);
    // Looked up when the call is reached, so a template may call itself or one defined later in
    // the text, and an undefined name is an error only if execution gets here.
    auto it = trees_.find(t->name);
    if (it == trees_.end()) Errorf("template " + Quote(t->name) + " not defined");
    // Calls between templates have this limit besides the stack budget in Deeper. A template that
    // calls itself without end stops here, unless that budget or an execution limit stops it
    // sooner.
    if (depth_ == kMaxExecDepth) Errorf("exceeded maximum template depth (" + std::to_string(kMaxExecDepth) + ")");
    // Evaluated before the swap below, because the argument may use the caller's variables.
    // Without an argument, dot in the called template is the invalid value.
    Value new_dot = t->pipe ? EvalPipeline(dot, t->pipe.get()) : Value();
    // No dynamic scoping: the called template sees only "$".
    std::vector<Variable> saved_vars;
    // Swapping with an empty vector hides the caller's variables without copying them. "$" is then
    // bound to the new dot, not to the data of the whole execution.
    saved_vars.swap(vars_);
    const parse::Tree* saved_tmpl = tmpl_;
    vars_.push_back({"$", new_dot});
    // Switched so that Errorf names the template that is running.
    tmpl_ = it->second.get();
    ++depth_;
    // The returned Flow is ignored, so nothing in the called template can end a loop of its
    // caller. After an error the lines below do not run, and need not, as the State is not used
    // again.
    Walk(new_dot, tmpl_->root.get());
    --depth_;
    tmpl_ = saved_tmpl;
    vars_.swap(saved_vars);
  }

  [[gnu::noinline]] Value EvalPipelineDeeper(const Value& dot, const parse::PipeNode* pipe) {
    Value v;
    Deeper(pipe, [&] { v = EvalPipeline(dot, pipe); });
    return v;
  }

  // Runs the commands from left to right, each result becoming the last argument of the next: in
  // .Name | printf "%q" the name is the second argument of printf. The value of the last command
  // is both bound to the variables and returned, and the caller decides whether it is printed.
  Value EvalPipeline(const Value& dot, const parse::PipeNode* pipe) {
    if (!Room()) return EvalPipelineDeeper(dot, pipe);
    At(pipe);
    Value value;
    bool have = false;
    for (const auto& cmd : pipe->cmds) {
      // final points at value while the command runs; value is overwritten only after EvalCommand
      // has returned.
      value = EvalCommand(dot, cmd.get(), have ? &value : nullptr);
      have = true;
      if (value.IsValid() && value.kind() == Kind::Interface) value = Value();
    }
    // Variables are bound after the last command, so in $x := $x the right side still reads the
    // outer $x. An assignment changes an existing variable, while a declaration pushes a new one
    // that stays until a surrounding block pops it.
    for (const auto& v : pipe->decl) {
      if (pipe->is_assign) {
        SetVar(v->ident[0], value);
      } else {
        vars_.push_back({v->ident[0], value});
      }
    }
    return value;
  }

  // Refuses arguments to something that cannot take them, in either form: "3 4" has a second word,
  // and "1 | 2" has a piped value.
  void NotAFunction(const std::vector<parse::NodePtr>& args, const Value* final) {
    if (args.size() > 1 || final) Errorf("can't give argument to non-function " + args[0]->String());
  }

  // The first word decides how the command runs. Words that can take arguments get the whole list
  // and the piped value. A pipe in parentheses or a literal can take neither, so NotAFunction
  // checks that before it is evaluated.
  Value EvalCommand(const Value& dot, const parse::CommandNode* cmd, const Value* final) {
    const parse::Node* first = cmd->args[0].get();
    switch (first->type) {
      case NodeType::Field:
        return EvalFieldNode(dot, static_cast<const parse::FieldNode*>(first), cmd->args, final);
      case NodeType::Chain:
        return EvalChainNode(dot, static_cast<const parse::ChainNode*>(first), cmd->args, final);
      case NodeType::Identifier:
        return EvalFunction(dot, static_cast<const parse::IdentifierNode*>(first), cmd, cmd->args, final);
      case NodeType::Pipe:
        NotAFunction(cmd->args, final);
        return EvalPipeline(dot, static_cast<const parse::PipeNode*>(first));
      case NodeType::Variable:
        return EvalVariableNode(dot, static_cast<const parse::VariableNode*>(first), &cmd->args, final);
      default: break;
    }
    At(first);
    NotAFunction(cmd->args, final);
    switch (first->type) {
      case NodeType::Bool: return Value::Bool(static_cast<const parse::BoolNode*>(first)->value);
      case NodeType::Dot: return dot;
      // Errorf does not return, so control does not fall into the next case. Other switches in
      // this class depend on that too.
      case NodeType::Nil: Errorf("nil is not a command");
      case NodeType::Number: return IdealConstant(static_cast<const parse::NumberNode*>(first));
      case NodeType::String: return Value::StringView(static_cast<const parse::StringNode*>(first)->text);
      default: break;
    }
    Errorf("can't evaluate command " + Quote(first->String()));
  }

  // Picks a type for a number where no parameter type decides it. A literal may be valid as
  // several types at once, so its spelling counts: 1e3 is a float because of its e, but in 0x1E
  // the E is a digit and in 'e' it is the character itself, so those two are integers, 30 and 101.
  Value IdealConstant(const parse::NumberNode* c) {
    At(c);
    const std::string& text = c->text;
    bool hex_int = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X') &&
                   text.find_first_of("pP") == std::string::npos;
    bool rune_int = !text.empty() && text[0] == '\'';
    if (c->is_complex) return Value::Complex(c->real, c->imag);
    if (c->is_float && !hex_int && !rune_int && text.find_first_of(".eEpP") != std::string::npos) {
      return Value::Float(c->float64);
    }
    if (c->is_int) return Value::Int(c->int64);
    // The literal fits uint64 but not int64, as 9223372036854775808 does.
    if (c->is_uint) Errorf(text + " overflows int");
    return Value();
  }

  Value EvalFieldNode(const Value& dot, const parse::FieldNode* field, const std::vector<parse::NodePtr>& args,
                      const Value* final) {
    At(field);
    // dot is passed twice: first as the value that arguments are evaluated against, then as the
    // receiver of the first name.
    return EvalFieldChain(dot, dot, field, field->ident, 0, &args, final);
  }

  Value EvalChainNode(const Value& dot, const parse::ChainNode* chain, const std::vector<parse::NodePtr>& args,
                      const Value* final) {
    At(chain);
    if (chain->node->type == NodeType::Nil) Errorf("indirection through explicit nil in " + chain->String());
    // The part in front of the names, such as the parenthesized pipe in (index .M 1).Name, is
    // evaluated first and becomes the receiver.
    Value pipe = EvalArgUntyped(dot, chain->node.get());
    return EvalFieldChain(dot, pipe, chain, chain->field, 0, &args, final);
  }

  Value EvalVariableNode(const Value& dot, const parse::VariableNode* variable,
                         const std::vector<parse::NodePtr>* args, const Value* final) {
    At(variable);
    Value value = VarValue(variable->ident[0]);
    if (variable->ident.size() == 1) {
      if (args) NotAFunction(*args, final);
      return value;
    }
    // Starts at 1 because ident[0] is the variable's own name: $x.A.B resolves A and then B on the
    // value of $x.
    return EvalFieldChain(dot, value, variable, variable->ident, 1, args, final);
  }

  // Resolves names from left to right, each on the result of the one before. Only the last gets
  // the arguments and the piped value: in ".A.B 1" the 1 goes to B. There must be at least one
  // name at or after first.
  [[gnu::noinline]] Value EvalFieldChain(const Value& dot, Value receiver, const parse::Node* node, const std::vector<std::string>& ident,
                       std::size_t first, const std::vector<parse::NodePtr>* args, const Value* final) {
    std::size_t n = ident.size();
    for (std::size_t i = first; i + 1 < n; ++i) receiver = EvalField(dot, ident[i], node, nullptr, nullptr, receiver);
    return EvalField(dot, ident[n - 1], node, args, final, receiver);
  }

  // Resolves one name on a receiver, trying methods, then struct fields or map keys. A missing
  // receiver gives a missing result, so .A.B stays quietly missing when the map in dot has no A;
  // other names that cannot be resolved are errors.
  [[gnu::noinline]] Value EvalField(const Value& dot, const std::string& field_name, const parse::Node* node,
                  const std::vector<parse::NodePtr>* args, const Value* final, const Value& receiver_in) {
    if (!receiver_in.IsValid()) return Value();
    // The type before pointers are followed, so that messages name what the template really had,
    // such as *T.
    const Type* typ = receiver_in.type();
    bool is_nil;
    Value receiver = Indirect(receiver_in, &is_nil);
    if (receiver.kind() == Kind::Interface && is_nil) {
      Errorf("nil pointer evaluating " + typ->name + "." + field_name);
    }
    // Methods come before fields; a pointer has the methods of its target.
    const Type* method_type = receiver.kind() == Kind::Pointer ? receiver.type()->elem : receiver.type();
    if (const Method* method = method_type->FindMethod(field_name)) {
      if (is_nil) NilReceiver(method_type, field_name);
      return CallMethod(dot, receiver, *method, node, args, final);
    }
    // args begins with the command's first word, so there are real arguments only from the second
    // entry on.
    bool has_args = (args && args->size() > 1) || final != nullptr;
    switch (receiver.kind()) {
      case Kind::Struct: {
        int index = receiver.type()->FieldIndex(field_name);
        if (index >= 0) {
          if (has_args) Errorf(field_name + " has arguments but cannot be invoked as function");
          return receiver.Field(static_cast<std::size_t>(index));
        }
        break;
      }
      case Kind::Map:
        if (receiver.type()->key == BasicType(Kind::String)) {
          if (has_args) Errorf(field_name + " is not a method but has arguments");
          // A key that is not in the map gives the invalid value here, unlike Index, which puts
          // the zero value of the element type in its place.
          return receiver.MapIndex(Value::StringView(field_name));
        }
        break;
      // Only a nil pointer is still a pointer after Indirect. If its target is a struct without
      // that field, the message is about the field, as it would be for a pointer that is not nil;
      // otherwise the nil pointer is given as the reason.
      case Kind::Pointer: {
        const Type* etyp = receiver.type()->elem;
        if (etyp->kind == Kind::Struct && etyp->FieldIndex(field_name) < 0) break;
        if (is_nil) Errorf("nil pointer evaluating " + typ->name + "." + field_name);
        break;
      }
      default: break;
    }
    Errorf("can't evaluate field " + field_name + " in type " + typ->name);
  }

  // Go's evalCall for a method: the arguments after the command's first
  // word are evaluated against the parameter types, a piped value last.
  [[gnu::noinline]] Value CallMethod(const Value& dot, const Value& receiver, const Method& method,
                                     const parse::Node* node, const std::vector<parse::NodePtr>* args,
                                     const Value* final) {
    const Type* typ = method.type;
    // The first entry is the word that named the method and is not an argument. A piped value
    // counts as one more in num_in.
    std::size_t nargs = args && !args->empty() ? args->size() - 1 : 0;
    std::size_t num_in = nargs + (final ? 1 : 0);
    std::size_t num_params = typ->params.size();
    std::size_t num_fixed = nargs;
    if (typ->variadic) {
      // The number of parameters before the variadic one. nargs may be one less when the piped
      // value fills the last fixed place, which is why the loop below tests both bounds.
      num_fixed = num_params - 1;
      if (num_in < num_fixed) WrongArgs(method.name, "at least ", num_params - 1, nargs);
    } else if (num_in != num_params) {
      WrongArgs(method.name, "", num_params, num_in);
    }
    std::vector<Value> argv;
    argv.reserve(num_in);
    std::size_t i = 0;
    for (; i < num_fixed && i < nargs; ++i) argv.push_back(EvalTypedArg(dot, typ->params[i], (*args)[i + 1].get()));
    if (typ->variadic) {
      for (; i < nargs; ++i) argv.push_back(EvalTypedArg(dot, typ->params.back()->elem, (*args)[i + 1].get()));
    }
    if (final) {
      const Type* t = typ->params.back();
      // Finds the parameter that the piped value lands on. For (string, ...int) and no written
      // argument, num_in - 1 is 0, below num_fixed of 1, so it must be a string; after one written
      // argument it is 1, so it must be an int.
      if (typ->variadic) t = num_in - 1 < num_fixed ? typ->params[num_in - 1] : t->elem;
      argv.push_back(ValidateArgType(*final, t));
    }
    auto result = method.fn(receiver, argv);
    if (!result) {
      // Evaluating the arguments moved node_, so the method's own node is recorded again for the
      // message.
      At(node);
      CallFailed(method.name, result.error().message);
    }
    return *result;
  }

  // Go's method values on a nil pointer panic in the generated wrapper.
  [[noreturn, gnu::noinline]] void NilReceiver(const Type* type, const std::string& method) {
    const std::string& name = type->name;
    // For type pkg.T and method M this reads "value method pkg.T.M called using nil *T pointer". A
    // name without a dot is kept whole, since npos + 1 is 0.
    CallFailed(method, "value method " + name + "." + method + " called using nil *" +
                           name.substr(name.rfind('.') + 1) + " pointer");
  }

  // Go's evalArg for a parameter of type `typ`.
  Value EvalTypedArg(const Value& dot, const Type* typ, const parse::Node* n) {
    At(n);
    // These nodes can yield any type, so they are evaluated first and their value is checked
    // after. The literals further down are checked against the parameter type before a value is
    // made.
    switch (n->type) {
      case NodeType::Dot:
      case NodeType::Field:
      case NodeType::Variable:
      case NodeType::Pipe:
      case NodeType::Identifier:
      case NodeType::Chain: return ValidateArgType(EvalArgUntyped(dot, n), typ);
      case NodeType::Nil:
        if (CanBeNil(typ)) return ZeroOf(typ);
        Errorf("cannot assign nil to " + typ->name);
      default: break;
    }
    // Null for anything but a number, so the cases below can test both the node type and the
    // literal's flags in one condition.
    const auto* number = n->type == NodeType::Number ? static_cast<const parse::NumberNode*>(n) : nullptr;
    switch (typ->kind) {
      case Kind::Bool:
        if (n->type == NodeType::Bool) return Value::Bool(static_cast<const parse::BoolNode*>(n)->value, typ);
        Errorf("expected bool; found " + n->String());
      case Kind::Complex128:
        if (number && number->is_complex) return Value::Complex(number->real, number->imag);
        Errorf("expected complex; found " + n->String());
      case Kind::Float32:
      case Kind::Float64:
        if (number && number->is_float) return Value::Float(number->float64, typ);
        Errorf("expected float; found " + n->String());
      case Kind::String:
        if (n->type == NodeType::String) return Value::String(static_cast<const parse::StringNode*>(n)->text, typ);
        Errorf("expected string; found " + n->String());
      case Kind::Interface: return EvalEmptyInterface(dot, n);
      default: break;
    }
    if (IsSignedKind(typ->kind)) {
      // is_int speaks of the 64-bit value, not of the parameter's width. Truncate then keeps the
      // low bits, so 300 for an Int8 parameter arrives as 44.
      if (number && number->is_int) return Value::Int(Truncate(number->int64, typ->kind), typ);
      Errorf("expected integer; found " + n->String());
    }
    if (IsUnsignedKind(typ->kind)) {
      if (number && number->is_uint) {
        // Truncate takes a signed number. The casts there and back keep all 64 bits, so a literal
        // above the signed maximum arrives whole at a Uint64 parameter.
        return Value::Uint(static_cast<std::uint64_t>(Truncate(static_cast<std::int64_t>(number->uint64), typ->kind)),
                           typ);
      }
      Errorf("expected unsigned integer; found " + n->String());
    }
    Errorf("can't handle " + n->String() + " for arg of type " + typ->name);
  }

  // Go's validateType: a value for a parameter of type `typ`, through one
  // pointer at most.
  Value ValidateArgType(const Value& value, const Type* typ) {
    if (!value.IsValid()) {
      // A missing value turns into a typed nil where the parameter has one, so the function
      // receives a value of the type it expects.
      if (CanBeNil(typ)) return ZeroOf(typ);
      Errorf("invalid value; expected " + typ->name);
    }
    if (AssignableTo(value.type(), typ)) return value;
    if (value.kind() == Kind::Pointer && AssignableTo(value.type()->elem, typ)) {
      if (value.IsNil()) Errorf("dereference of nil pointer of type " + typ->name);
      return value.Elem();
    }
    Errorf("wrong type for value; expected " + typ->name + "; got " + value.type()->name);
  }

  // evalArg with no expected type (the receiver of a chain).
  Value EvalArgUntyped(const Value& dot, const parse::Node* n) {
    At(n);
    switch (n->type) {
      case NodeType::Dot: return dot;
      case NodeType::Nil: Errorf("cannot assign nil to <nil>");
      case NodeType::Field:
        return EvalFieldNode(dot, static_cast<const parse::FieldNode*>(n), {}, nullptr);
      case NodeType::Variable:
        return EvalVariableNode(dot, static_cast<const parse::VariableNode*>(n), nullptr, nullptr);
      case NodeType::Pipe: return EvalPipeline(dot, static_cast<const parse::PipeNode*>(n));
      case NodeType::Identifier: {
        static const std::vector<parse::NodePtr> kNoArgs;
        // A function name used as an argument is called with no arguments of its own. So print
        // passes the argument check in this place, while len fails it.
        return EvalFunction(dot, static_cast<const parse::IdentifierNode*>(n), n, kNoArgs, nullptr, true);
      }
      case NodeType::Chain:
        return EvalChainNode(dot, static_cast<const parse::ChainNode*>(n), {}, nullptr);
      default: Errorf("can't handle " + n->String() + " for arg of type <nil>");
    }
  }

  // Both callers have already dealt with fields, variables, pipes, functions, chains and nil, so
  // what arrives from them is a literal, which keeps its natural type.
  Value EvalEmptyInterface(const Value& dot, const parse::Node* n) {
    At(n);
    switch (n->type) {
      case NodeType::Bool: return Value::Bool(static_cast<const parse::BoolNode*>(n)->value);
      case NodeType::Dot: return dot;
      case NodeType::Number: return IdealConstant(static_cast<const parse::NumberNode*>(n));
      case NodeType::String: return Value::StringView(static_cast<const parse::StringNode*>(n)->text);
      case NodeType::Nil: Errorf("evalEmptyInterface: nil (can't happen)");
      default: break;
    }
    Errorf("can't handle assignment of " + n->String() + " to empty interface argument");
  }

  // evalArg for a built-in's parameter.
  Value EvalArg(const Value& dot, Param param, const parse::Node* n) {
    At(n);
    switch (n->type) {
      case NodeType::Dot:
      case NodeType::Field:
      case NodeType::Variable:
      case NodeType::Pipe:
      case NodeType::Identifier:
      case NodeType::Chain: {
        Value v;
        if (n->type == NodeType::Field) {
          // The list is empty, so the field counts as having no arguments.
          std::vector<parse::NodePtr> self;  // Go passes the field node itself as the only "arg"
          v = EvalFieldNode(dot, static_cast<const parse::FieldNode*>(n), self, nullptr);
        } else {
          v = EvalArgUntyped(dot, n);
        }
        return ValidateType(v, param);
      }
      case NodeType::Nil:
        // Nil reaches the function as the invalid value; bodies such as Length, Index and Slice
        // test for it before they read a type.
        if (param != Param::String) return Value();
        Errorf("cannot assign nil to string");
      default: break;
    }
    switch (param) {
      case Param::Value:
      case Param::Any: return EvalEmptyInterface(dot, n);
      case Param::String:
        if (n->type == NodeType::String) return Value::StringView(static_cast<const parse::StringNode*>(n)->text);
        Errorf("expected string; found " + n->String());
    }
    return Value();
  }

  // Only a string parameter restricts anything, and in the table that is the format of printf. The
  // type must be the basic string type itself or one pointer to it; another type of string kind is
  // refused.
  Value ValidateType(const Value& v, Param param) {
    if (param != Param::String) return v;
    if (!v.IsValid()) Errorf("invalid value; expected string");
    if (v.type() == BasicType(Kind::String)) return v;
    if (v.kind() == Kind::Pointer && v.type()->elem == BasicType(Kind::String)) {
      if (v.IsNil()) Errorf("dereference of nil pointer of type string");
      return v.Elem();
    }
    Errorf("wrong type for value; expected string; got " + v.type()->name);
  }

  Value EvalFunction(const Value& dot, const parse::IdentifierNode* node, const parse::Node* cmd,
                     const std::vector<parse::NodePtr>& args, const Value* final, bool no_args = false) {
    At(node);
    const Builtin* b = FindBuiltin(node->ident);
    if (!b) Errorf(Quote(node->ident) + " is not a defined function");
    // 1 skips the function's own name at the front of args. 0 does not mean that arguments start
    // there, but that there are none.
    return EvalCall(dot, *b, cmd, args, no_args ? 0 : 1, final);
  }

  // Checks the number of arguments before evaluating them, then evaluates them in order and runs
  // the body. The counts include the piped value, which is validated last, as the last argument.
  Value EvalCall(const Value& dot, const Builtin& fn, const parse::Node* node, const std::vector<parse::NodePtr>& all,
                 std::size_t first_arg, const Value* final) {
    std::size_t nargs = all.size() >= first_arg ? all.size() - first_arg : 0;
    if (first_arg == 0) nargs = 0;
    auto arg = [&](std::size_t i) { return all[first_arg + i].get(); };
    std::size_t num_in = nargs + (final ? 1 : 0);
    std::size_t num_params = fn.params.size();
    std::size_t num_fixed = nargs;
    if (fn.variadic) {
      num_fixed = num_params - 1;
      if (num_in < num_fixed) WrongArgs(fn.name, "at least ", num_params - 1, nargs);
    } else if (num_in != num_params) {
      WrongArgs(fn.name, "", num_params, num_in);
    }

    // These two evaluate their arguments one at a time and stop at the first that decides: "or" at
    // a true one, "and" at a false one. Later arguments are not evaluated, so "and .P (index .P
    // 0)" does not fail for an empty .P. The result is the deciding value itself, not a bool.
    if (fn.name == "and" || fn.name == "or") {
      Value v;
      bool want = fn.name == "or";
      for (std::size_t i = 0; i < nargs; ++i) {
        v = EvalArg(dot, Param::Value, arg(i));
        if (IsTrue(IndirectInterface(v)) == want) return v;
      }
      // The piped value was computed before this call. It is the result when no written argument
      // decided, whatever its own truth.
      if (final) v = *final;
      return v;
    }

    std::vector<Value> argv;
    argv.reserve(num_in);
    std::size_t i = 0;
    for (; i < num_fixed && i < nargs; ++i) argv.push_back(EvalArg(dot, fn.params[i], arg(i)));
    if (fn.variadic) {
      for (; i < nargs; ++i) argv.push_back(EvalArg(dot, fn.params.back(), arg(i)));
    }
    if (final) {
      Param p = fn.params.back();
      // A value piped into printf with nothing written after the name is its format and must be a
      // string. With a format written, num_in - 1 is 1, and the value is an ordinary argument.
      if (fn.variadic && num_in - 1 < num_fixed) p = fn.params[num_in - 1];
      argv.push_back(ValidateType(*final, p));
    }
    // Only the body runs inside the try. A failure while evaluating an argument is an ExecError
    // with its own position already, so it passes this handler and is not wrapped a second time.
    try {
      return CallBuiltin(fn.name, argv);
    } catch (const CallError& e) {
      At(node);
      CallFailed(fn.name, e.message);
    }
  }

  [[noreturn, gnu::noinline]] void WrongArgs(std::string_view name, const char* at_least, std::size_t want,
                                             std::size_t got) {
    Errorf("wrong number of args for " + std::string(name) + ": want " + at_least + std::to_string(want) + " got " +
           std::to_string(got));
  }

  [[noreturn, gnu::noinline]] void CallFailed(std::string_view name, const std::string& message) {
    Errorf("error calling " + std::string(name) + ": " + message);
  }

  // Built-in function bodies; failures throw CallError with Go's text.
  [[gnu::noinline]] Value CallBuiltin(std::string_view name, std::vector<Value>& a) {
    // Everything after the first argument. print can be called with nothing, and the pointer must
    // not be moved past an empty vector.
    std::span<const Value> rest(a.data() + (a.empty() ? 0 : 1), a.empty() ? 0 : a.size() - 1);
    // EvalCall has checked the argument counts, so a[0] exists in the branches that read it, and
    // a[1] in the comparisons that take exactly two.
    if (name == "print" || name == "println" || name == "printf") {
      std::string s;
      if (name == "print") {
        AppendSprint(s, a);
      } else if (name == "println") {
        AppendSprintln(s, a);
      } else {
        AppendSprintf(s, a[0].AsString(), rest);
      }
      return Value::String(std::move(s));
    }
    if (name == "html" || name == "js" || name == "urlquery") {
      std::string in = EvalArgs(a);
      std::string s;
      if (name == "html") {
        HTMLEscape(s, in);
      } else if (name == "js") {
        JSEscape(s, in);
      } else {
        QueryEscape(s, in);
      }
      return Value::String(std::move(s));
    }
    if (name == "not") return Value::Bool(!IsTrue(IndirectInterface(a[0])));
    if (name == "len") return Length(a[0]);
    if (name == "index") return Index(a[0], rest);
    if (name == "slice") return Slice(a[0], rest);
    if (name == "call") return Call(a[0], rest);
    if (name == "eq") return Value::Bool(Eq(a[0], rest));
    if (name == "ne") return Value::Bool(!Eq(a[0], rest));
    if (name == "lt") return Value::Bool(Lt(a[0], a[1]));
    // Lt runs first, so bool and complex arguments raise its error although Eq would accept them.
    // "gt" is the negation of this line, and "ge" that of "lt".
    if (name == "le") return Value::Bool(Lt(a[0], a[1]) || Eq(a[0], std::span<const Value>(&a[1], 1)));
    if (name == "gt") return Value::Bool(!(Lt(a[0], a[1]) || Eq(a[0], std::span<const Value>(&a[1], 1))));
    if (name == "ge") return Value::Bool(!Lt(a[0], a[1]));
    throw CallError{"unknown function"};
  }

  static Value Length(const Value& item_in) {
    if (!item_in.IsValid()) throw CallError{"reflect: call of reflect.Value.Type on zero Value"};
    bool is_nil;
    Value item = Indirect(item_in, &is_nil);
    // Tested before the kind, so a nil pointer gets its own message and not the one for a type
    // that has no length.
    if (is_nil) throw CallError{"len of nil pointer"};
    switch (item.kind()) {
      case Kind::Map:
      case Kind::Slice:
      case Kind::String: return Value::Int(static_cast<std::int64_t>(item.Len()));
      default: throw CallError{"len of type " + item.type()->name};
    }
  }

  // Converts an index and accepts 0 up to cap, both included, because a slice may end at its
  // length. Index, which needs an element at that place, refuses the length itself.
  static std::int64_t IndexArg(const Value& index_in, std::size_t cap) {
    Value index = IndirectInterface(index_in);
    std::int64_t x;
    if (!index.IsValid()) throw CallError{"cannot index slice/array with nil"};
    if (IsSignedKind(index.kind())) {
      x = index.AsInt();
    } else if (IsUnsignedKind(index.kind())) {
      // An unsigned value above the signed maximum turns negative here, and the range check below
      // catches it.
      x = static_cast<std::int64_t>(index.AsUint());
    } else {
      throw CallError{"cannot index slice/array with type " + index.type()->name};
    }
    if (x < 0 || static_cast<std::uint64_t>(x) > cap) throw CallError{"index out of range: " + std::to_string(x)};
    return x;
  }

  // Fits a value to a map's key type or a function's parameter type. It is looser than
  // ValidateArgType with integers, which convert to one another whatever their width: an int 300
  // for a Uint8 parameter becomes 44. It does not follow pointers.
  static Value PrepareArg(Value value, const Type* arg_type) {
    if (!value.IsValid()) {
      if (!CanBeNil(arg_type)) throw CallError{"value is nil; should be of type " + arg_type->name};
      value = ZeroOf(arg_type);
    }
    if (AssignableTo(value.type(), arg_type)) return value;
    if (IsIntKind(value.kind()) && IsIntKind(arg_type->kind)) {
      if (IsSignedKind(arg_type->kind)) {
        std::int64_t x = IsSignedKind(value.kind()) ? value.AsInt() : static_cast<std::int64_t>(value.AsUint());
        return Value::Int(Truncate(x, arg_type->kind), arg_type);
      }
      std::uint64_t x = IsSignedKind(value.kind()) ? static_cast<std::uint64_t>(value.AsInt()) : value.AsUint();
      return Value::Uint(static_cast<std::uint64_t>(Truncate(static_cast<std::int64_t>(x), arg_type->kind)), arg_type);
    }
    throw CallError{"value has type " + value.type()->name + "; should be " + arg_type->name};
  }

  // Go's integer conversion to a narrower kind.
  static std::int64_t Truncate(std::int64_t x, Kind k) {
    // Narrowing keeps the low bits: 200 becomes -56 as Int8, and -1 becomes 4294967295 as Uint32.
    // Kinds without a case, Int64 and Uint64 among them, get x back unchanged.
    switch (k) {
      case Kind::Int8: return static_cast<std::int8_t>(x);
      case Kind::Int16: return static_cast<std::int16_t>(x);
      case Kind::Int32: return static_cast<std::int32_t>(x);
      case Kind::Uint8: return static_cast<std::uint8_t>(x);
      case Kind::Uint16: return static_cast<std::uint16_t>(x);
      case Kind::Uint32: return static_cast<std::uint32_t>(x);
      default: return x;
    }
  }

  // Applies the indexes one after another, each to the result of the one before: with a map of
  // slices, index .M "a" 2 takes the slice under "a" and then its element 2. Without indexes the
  // item itself comes back.
  static Value Index(const Value& item_in, std::span<const Value> indexes) {
    Value item = IndirectInterface(item_in);
    if (!item.IsValid()) throw CallError{"index of untyped nil"};
    for (const Value& index_in : indexes) {
      Value index = IndirectInterface(index_in);
      bool is_nil;
      item = Indirect(item, &is_nil);
      if (is_nil) throw CallError{"index of nil pointer"};
      switch (item.kind()) {
        case Kind::Slice:
        case Kind::String: {
          std::int64_t x = IndexArg(index, item.Len());
          // IndexArg lets the length through, but there is no element at that place.
          if (static_cast<std::size_t>(x) == item.Len()) {
            throw CallError{item.kind() == Kind::String ? "reflect: string index out of range"
                                                        : "reflect: slice index out of range"};
          }
          if (item.kind() == Kind::String) {
            // The result is one byte as a Uint8, not a character: index "abc" 1 gives 98.
            item = Value::Uint(static_cast<unsigned char>(item.AsString()[static_cast<std::size_t>(x)]),
                               BasicType(Kind::Uint8));
          } else {
            item = item.Index(static_cast<std::size_t>(x));
          }
          break;
        }
        case Kind::Map: {
          // The key is converted first, so a literal int can be used with a map whose key is
          // another integer type.
          Value key = PrepareArg(index, item.type()->key);
          Value x = item.MapIndex(key);
          // A missing key gives the zero value of the element type, so a further step has a typed
          // value to work on. A struct type with fields has no such value and leaves the item
          // invalid.
          item = x.IsValid() ? x : ZeroOf(item.type()->elem);
          break;
        }
        default: throw CallError{"can't index item of type " + item.type()->name};
      }
    }
    return item;
  }

  static Value Slice(const Value& item_in, std::span<const Value> indexes) {
    Value item = IndirectInterface(item_in);
    if (!item.IsValid()) throw CallError{"slice of untyped nil"};
    if (indexes.size() > 3) throw CallError{"too many slice indexes: " + std::to_string(indexes.size())};
    std::size_t cap;
    switch (item.kind()) {
      case Kind::String:
        if (indexes.size() == 3) throw CallError{"cannot 3-index slice a string"};
        cap = item.Len();
        break;
      case Kind::Slice: cap = item.Len(); break;
      default: throw CallError{"can't slice item of type " + item.type()->name};
    }
    // The defaults cover the whole item, and the given indexes replace them from the left. slice
    // "hello" 1 3 sets 1 and 3 and takes 3 - 1 = 2 bytes, "el".
    std::int64_t idx[3] = {0, static_cast<std::int64_t>(item.Len()), 0};
    for (std::size_t i = 0; i < indexes.size(); ++i) idx[i] = IndexArg(indexes[i], cap);
    if (idx[0] > idx[1]) {
      throw CallError{"invalid slice index: " + std::to_string(idx[0]) + " > " + std::to_string(idx[1])};
    }
    // The third index is checked but has no effect on the result, which below is a new list of
    // just the chosen elements.
    if (indexes.size() == 3 && idx[1] > idx[2]) {
      throw CallError{"invalid slice index: " + std::to_string(idx[1]) + " > " + std::to_string(idx[2])};
    }
    if (item.kind() == Kind::String) {
      return Value::String(std::string(item.AsString().substr(static_cast<std::size_t>(idx[0]),
                                                              static_cast<std::size_t>(idx[1] - idx[0]))),
                           item.type());
    }
    std::vector<Value> elems;
    for (std::int64_t i = idx[0]; i < idx[1]; ++i) elems.push_back(item.Index(static_cast<std::size_t>(i)));
    // The item's own type is passed on, so slicing a named slice type gives that type again.
    return Value::Slice(item.type(), std::move(elems));
  }

  // Calls a function held in a value. Its results, the argument count and each argument are
  // checked before the call, and an error that the function returns becomes a CallError with the
  // same text.
  static Value Call(const Value& fn_in, std::span<const Value> args) {
    Value fn = IndirectInterface(fn_in);
    if (!fn.IsValid()) throw CallError{"call of nil"};
    const Type* typ = fn.type();
    if (typ->kind != Kind::Func) throw CallError{"non-function of type " + typ->name};
    std::size_t nres = typ->results.size();
    // A function may return one value, or a value and an error.
    if (!(nres == 1 || (nres == 2 && typ->results[1] == ErrorType()))) {
      throw CallError{"function called with " + std::to_string(nres) + " args; should be 1 or 2"};
    }
    std::size_t num_in = typ->params.size();
    const Type* ddd = nullptr;
    if (typ->variadic) {
      if (args.size() < num_in - 1) {
        throw CallError{"wrong number of args: got " + std::to_string(args.size()) + " want at least " +
                        std::to_string(num_in - 1)};
      }
      // The last parameter's type is the slice that gathers the extra arguments, so each of them
      // is fitted to its element type.
      ddd = typ->params.back()->elem;
    } else if (args.size() != num_in) {
      throw CallError{"wrong number of args: got " + std::to_string(args.size()) + " want " + std::to_string(num_in)};
    }
    std::vector<Value> argv;
    for (std::size_t i = 0; i < args.size(); ++i) {
      // For (string, ...int) num_in is 2: argument 0 is fitted to params[0], and arguments from 1
      // on to ddd.
      const Type* arg_type = (!typ->variadic || i < num_in - 1) ? typ->params[i] : ddd;
      try {
        argv.push_back(PrepareArg(IndirectInterface(args[i]), arg_type));
      } catch (const CallError& e) {
        // Caught here because only this loop knows which argument failed; the number counts from
        // 0.
        throw CallError{"arg " + std::to_string(i) + ": " + e.message};
      }
    }
    // Tested after the arguments, so when both are wrong the bad argument is reported.
    if (fn.IsNil()) throw CallError{"reflect.Value.Call: call of nil function"};
    auto result = fn.Func()(argv);
    if (!result) throw CallError{result.error().message};
    return *result;
  }

  // True if the first argument equals at least one of the others: eq $x 1 2 asks whether $x is 1
  // or 2. It stops at the first match, so a later argument of an incompatible type is an error
  // only if nothing before it matched.
  static bool Eq(const Value& arg1_in, std::span<const Value> arg2) {
    Value arg1 = IndirectInterface(arg1_in);
    if (arg2.empty()) throw CallError{"missing argument for comparison"};
    BasicKind k1 = BasicKindOf(arg1);
    for (const Value& arg_in : arg2) {
      Value arg = IndirectInterface(arg_in);
      BasicKind k2 = BasicKindOf(arg);
      bool truth = false;
      if (k1 != k2) {
        if (k1 == BasicKind::Int && k2 == BasicKind::Uint) {
          // The sign is tested before the cast, because -1 cast to unsigned would equal
          // 18446744073709551615.
          truth = arg1.AsInt() >= 0 && static_cast<std::uint64_t>(arg1.AsInt()) == arg.AsUint();
        } else if (k1 == BasicKind::Uint && k2 == BasicKind::Int) {
          truth = arg.AsInt() >= 0 && arg1.AsUint() == static_cast<std::uint64_t>(arg.AsInt());
        } else if (arg1.IsValid() && arg.IsValid()) {
          // Needs both values to be present. A missing value beside a basic one is no error; it
          // just leaves truth false.
          throw CallError{"incompatible types for comparison"};
        }
      } else {
        switch (k1) {
          case BasicKind::Bool: truth = arg1.AsBool() == arg.AsBool(); break;
          case BasicKind::Complex: truth = arg1.Real() == arg.Real() && arg1.Imag() == arg.Imag(); break;
          case BasicKind::Float: truth = arg1.AsFloat() == arg.AsFloat(); break;
          case BasicKind::Int: truth = arg1.AsInt() == arg.AsInt(); break;
          case BasicKind::String: truth = arg1.AsString() == arg.AsString(); break;
          case BasicKind::Uint: truth = arg1.AsUint() == arg.AsUint(); break;
          case BasicKind::Invalid: truth = EqOther(arg1, arg); break;
        }
      }
      if (truth) return true;
    }
    return false;
  }

  // eq for values that are not of a basic kind: nil-ness, then identity.
  static bool EqOther(const Value& a, const Value& b) {
    // Counts a missing value as nil, so a nil pointer equals a missing value.
    auto nil = [](const Value& v) {
      return !v.IsValid() || ((v.kind() == Kind::Pointer || v.kind() == Kind::Map || v.kind() == Kind::Slice ||
                               v.kind() == Kind::Func || v.kind() == Kind::Interface) &&
                              v.IsNil());
    };
    auto format = [](const char* verb, const Value& v) {
      std::string s;
      Value args[] = {v};
      AppendSprintf(s, verb, args);
      return s;
    };
    if (!a.IsValid() || !b.IsValid()) return nil(a) == nil(b);
    if (a.type() != b.type()) {
      throw CallError{"non-comparable types " + format("%s", a) + ": " + a.type()->name + ", " + b.type()->name +
                      ": " + format("%v", b)};
    }
    // Nil is settled before Comparable is asked, so a slice, map or function can be compared with
    // a nil of its type, although two that are not nil are refused.
    if (nil(a) || nil(b)) return nil(a) == nil(b);
    if (!Comparable(b)) throw CallError{"non-comparable type " + format("%s", b) + ": " + b.type()->name};
    return Identical(a, b);
  }

  // A struct is comparable only if its fields are, which the recursion checks down through nested
  // structs.
  static bool Comparable(const Value& v) {
    switch (v.kind()) {
      case Kind::Slice:
      case Kind::Map:
      case Kind::Func: return false;
      case Kind::Struct:
        for (std::size_t i = 0; i < v.type()->fields.size(); ++i) {
          if (!Comparable(v.Field(i))) return false;
        }
        return true;
      default: return true;
    }
  }

  // Go's == on comparable values of one type.
  static bool Identical(const Value& a, const Value& b) {
    if (!a.IsValid() || !b.IsValid()) return a.IsValid() == b.IsValid();
    if (a.type() != b.type()) return false;
    switch (BasicKindOf(a)) {
      case BasicKind::Bool: return a.AsBool() == b.AsBool();
      case BasicKind::Complex: return a.Real() == b.Real() && a.Imag() == b.Imag();
      case BasicKind::Float: return a.AsFloat() == b.AsFloat();
      case BasicKind::Int: return a.AsInt() == b.AsInt();
      case BasicKind::String: return a.AsString() == b.AsString();
      case BasicKind::Uint: return a.AsUint() == b.AsUint();
      case BasicKind::Invalid: break;
    }
    // Two pointers that are not nil are equal when they lead to the same object, not when their
    // targets hold equal contents.
    if (a.kind() == Kind::Pointer) return a.IsNil() || b.IsNil() ? a.IsNil() == b.IsNil() : &a.Elem() == &b.Elem();
    if (a.kind() == Kind::Interface) return true;
    if (a.kind() == Kind::Struct) {
      for (std::size_t i = 0; i < a.type()->fields.size(); ++i) {
        if (!Identical(a.Field(i), b.Field(i))) return false;
      }
      return true;
    }
    return false;
  }

  // Both arguments must fall into the same basic group, or be one signed and one unsigned integer.
  // Missing values, pointers, maps and structs are refused at once, since they have no order.
  static bool Lt(const Value& arg1_in, const Value& arg2_in) {
    Value arg1 = IndirectInterface(arg1_in);
    BasicKind k1 = BasicKindOf(arg1);
    if (k1 == BasicKind::Invalid) throw CallError{"invalid type for comparison"};
    Value arg2 = IndirectInterface(arg2_in);
    BasicKind k2 = BasicKindOf(arg2);
    if (k2 == BasicKind::Invalid) throw CallError{"invalid type for comparison"};
    if (k1 != k2) {
      if (k1 == BasicKind::Int && k2 == BasicKind::Uint) {
        // A negative number is below any unsigned one, and only once that is ruled out does the
        // cast keep its value. The next case mirrors this: a negative right side can never be the
        // larger.
        return arg1.AsInt() < 0 || static_cast<std::uint64_t>(arg1.AsInt()) < arg2.AsUint();
      }
      if (k1 == BasicKind::Uint && k2 == BasicKind::Int) {
        return arg2.AsInt() >= 0 && arg1.AsUint() < static_cast<std::uint64_t>(arg2.AsInt());
      }
      throw CallError{"incompatible types for comparison"};
    }
    switch (k1) {
      case BasicKind::Bool:
      case BasicKind::Complex: throw CallError{"invalid type for comparison"};
      case BasicKind::Float: return arg1.AsFloat() < arg2.AsFloat();
      case BasicKind::Int: return arg1.AsInt() < arg2.AsInt();
      case BasicKind::String: return arg1.AsString() < arg2.AsString();
      case BasicKind::Uint: return arg1.AsUint() < arg2.AsUint();
      default: return false;
    }
  }

  // Writes an action's result. Strings and common integers are appended directly, but only if
  // their type has no methods, since a method may provide the text; everything else goes through
  // AppendSprint. HTML mode takes its own route before any of this.
  [[gnu::noinline]] void PrintValue(const parse::Node* n, const Value& v_in) {
    At(n);
    if (html_) {
      PrintHTML(v_in);
      return;
    }
    if (!v_in.IsValid()) {
      out_ += "<no value>";
      return;
    }
    switch (v_in.kind()) {
      case Kind::String:
        if (!v_in.type()->methods.empty()) break;
        out_ += v_in.AsString();
        return;
      case Kind::Int:
      case Kind::Int64: {
        if (!v_in.type()->methods.empty()) break;  // a Stringer, such as a Duration
        // A signed 64-bit number needs at most 19 digits and a sign, 20 characters, so to_chars
        // has room and its error code is not checked.
        char buf[24];
        auto r = std::to_chars(buf, buf + sizeof buf, v_in.AsInt());
        out_.append(buf, r.ptr);
        return;
      }
      default: break;
    }
    Value v = v_in;
    if (v.kind() == Kind::Pointer) {
      bool is_nil;
      v = Indirect(v, &is_nil);
    }
    // The check comes after pointers are followed, so a pointer to a function is refused as well.
    if (v.kind() == Kind::Func) Errorf("can't print " + n->String() + " of type " + v.type()->name);
    Value args[] = {v};
    AppendSprint(out_, args);
  }

  // html/template rewrites a "<" in text that does not start a tag or comment
  // as "&lt;", so that the output stays well-formed.
  void WriteHTMLText(std::string_view text) {
    auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    for (std::size_t i = 0; i < text.size(); ++i) {
      char c = text[i];
      if (c != '<') {
        out_.push_back(c);
        continue;
      }
      std::string_view rest = text.substr(i + 1);
      // Judged by what follows the sign: a letter, a slash and a letter, or the start of a comment
      // keeps it. In "a < b" a space follows, so it is rewritten, as it is when nothing follows in
      // this text.
      bool tag = (!rest.empty() && letter(rest[0])) || (rest.size() >= 2 && rest[0] == '/' && letter(rest[1])) ||
                 rest.starts_with("!--");
      out_ += tag ? "<" : "&lt;";
    }
  }

  // html/template's escaper in HTML text context: a nil value prints nothing.
  [[gnu::noinline]] void PrintHTML(const Value& v_in) {
    Value v = IndirectInterface(v_in);
    if (!v.IsValid()) return;
    while (v.kind() == Kind::Pointer && !v.IsNil()) v = v.Elem();
    if (v.kind() == Kind::String) {
      HTMLTextEscape(out_, v.AsString());
      return;
    }
    // Other kinds are formatted first and escaped after, because the text of a map, for instance,
    // may contain characters that need it.
    std::string s;
    Value args[] = {v};
    AppendSprint(s, args);
    HTMLTextEscape(out_, s);
  }
};

}  // namespace

// A parse error is handed on unchanged. On success the trees move into a set held by shared_ptr,
// so they keep their place in memory however the Template itself is moved.
base::Expected<Template> Template::Parse(std::string_view name, std::string_view text, Options options) {
  auto trees = parse::Parse(name, text);
  if (!trees) return std::move(trees).error();
  auto set = std::make_shared<TreeSet>(std::move(*trees));
  return Template(std::string(name), std::move(set), options);
}

// The lookup uses name_, as the parameter has been moved from. main_ is a plain pointer into the
// set that trees_ keeps alive; if the name is not in the set, it is not assigned here.
Template::Template(std::string name, std::shared_ptr<const TreeSet> trees, Options options)
    : name_(std::move(name)), trees_(std::move(trees)), options_(options) {
  auto it = trees_->find(name_);
  if (it != trees_->end()) main_ = it->second.get();
}

// Appends to out as it goes and takes nothing back, so after an error out still holds what was
// written before it. The trees are shared, while the State belongs to this call alone.
base::Expected<void> Template::Execute(const Value& data, std::string& out) const {
  if (main_ == nullptr) {
    return base::MakeError("template: " + name_ + ": " + Quote(name_) + " is an incomplete or empty template");
  }
  // Must stand before the State, whose constructor reads deep_stack::t_low; being declared first,
  // it is also destroyed last.
  deep_stack::Scope scope;
  State state(*trees_, main_, out, options_);
  try {
    state.Run(data);
  } catch (const ExecError& e) {
    return base::MakeError(e.message);
  }
  return {};
}

}  // namespace stowbay::gotemplate
