/*
 * Walks a parsed template and appends what it prints to the caller's string. Template::Execute
 * sets the stack limit, builds a State for the run and turns an ExecError thrown below it into a
 * returned error. Walk handles statement nodes and hands their pipelines to EvalPipeline, which
 * works down through commands, fields, methods and built-ins to a Value. They share the variable
 * stack, the node that errors are located at and the stack limit; when Room finds too little
 * stack, Walk and EvalPipeline repeat the same call on a further deep stack while the current
 * thread waits.
 */
#include "gotemplate/template.h"

#include <charconv>
#include <cstdint>
#include <exception>
#include <string>
#include <vector>

#include "gotemplate/deep_stack.h"
#include "gotemplate/escape.h"
#include "gotemplate/format.h"
#include "gotemplate/funcs.h"
#include "gotemplate/parse.h"
#include "gotemplate/reflect.h"

namespace stowbay::gotemplate {
namespace {

using internal::AssignableTo;
using internal::Builtin;
using internal::CallBuiltin;
using internal::CallError;
using internal::CanBeNil;
using internal::FindBuiltin;
using internal::HTMLTextEscape;
using internal::Indirect;
using internal::IndirectInterface;
using internal::IsSignedKind;
using internal::IsTrue;
using internal::IsUnsignedKind;
using internal::Param;
using internal::Truncate;
using internal::ZeroOf;
using parse::NodeType;

// Thrown by Errorf and caught in Template::Execute. From a deep-stack thread it gets there because
// RunDeep rethrows it on the waiting thread.
struct ExecError {
  std::string message;
};

// How {{break}} and {{continue}} travel: Walk returns the value up through lists, ifs and withs
// until the enclosing WalkRange consumes it.
enum class Flow { Normal, Break, Continue };

// `name` is a view of an identifier in the parse tree, or of the literal "$"; the trees have to
// outlive the execution.
struct Variable {
  std::string_view name;
  Value value;
};

// The state of one execution. After an error it is thrown away, so most members are not put back
// when an exception passes.
class State {
 public:
  // The output limit is kept as an absolute size: with 100 bytes already in `out` and a limit of
  // 50, max_output_ is 150. stack_low_ copies the thread's limit, so a deep_stack::Scope must be
  // in place before the State is built.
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
    // The swap leaves an empty vector in `spare`, so an execution started on this thread while
    // this one runs gets a stack of its own.
    vars_.swap(spare);
    vars_.clear();
    vars_.push_back({"$", data});
    // Runs on an exception too. Clearing first lets go of the values, so that they don't live on
    // until the thread's next execution; the capacity is what is kept.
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
  bool limited_;
  std::uint64_t max_steps_;
  std::size_t max_output_;
  // Counted only while max_steps_ is not 0.
  std::uint64_t steps_ = 0;
  std::uintptr_t stack_low_;  // deep_stack::t_low of the stack executing
  // Innermost variable last. Scopes are marks into this vector: a block notes its size with Mark
  // and cuts back to it with Pop.
  std::vector<Variable> vars_;
  // Where Errorf places an error. Evaluating a part moves it, so code that reports after
  // evaluating arguments calls At again first.
  const parse::Node* node_ = nullptr;
  int depth_ = 0;

  void At(const parse::Node* n) { node_ = n; }

  [[noreturn]] void Errorf(const std::string& message) {
    const std::string& name = tmpl_->name;
    if (node_ == nullptr) throw ExecError{"template: " + name + ": " + message};
    // The position refers to the text the node was parsed from, while `name` is the template being
    // executed; the two may differ.
    const parse::Tree* tree = node_->tree ? node_->tree : tmpl_;
    std::string_view text(*tree->text);
    std::size_t pos = static_cast<std::size_t>(node_->pos);
    // substr throws for a start beyond the end, but column and line need a position inside the
    // text.
    if (pos > text.size()) pos = text.size();
    std::string_view before = text.substr(0, pos);
    std::size_t nl = before.rfind('\n');
    std::size_t col = nl == std::string_view::npos ? pos : pos - (nl + 1);
    std::size_t line = 1;
    for (char c : before) line += c == '\n';
    throw ExecError{"template: " + tree->parse_name + ":" + std::to_string(line) + ":" + std::to_string(col) +
                    ": executing " + Quote(name) + " at <" + node_->String() + ">: " + message};
  }

  std::size_t Mark() const { return vars_.size(); }
  void Pop(std::size_t mark) { vars_.resize(mark); }

  // Searches from the end, so that an assignment reaches the innermost variable of that name and
  // leaves an outer one it shadows alone.
  void SetVar(std::string_view name, const Value& v) {
    for (std::size_t i = vars_.size(); i-- > 0;) {
      if (vars_[i].name == name) {
        vars_[i].value = v;
        return;
      }
    }
    Errorf("undefined variable: " + std::string(name));
  }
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
    // stack_low_ must be this thread's limit again once `f` is done or has thrown, since execution
    // then goes on here; addresses on the other stack say nothing about this one.
    struct Restore {
      std::uintptr_t& low;
      std::uintptr_t saved;
      ~Restore() { low = saved; }
    } restore{stack_low_, stack_low_};
    bool ran = deep_stack::RunDeep([&] {
      // t_low is thread-local, so it has to be read here, on the new thread, after RunDeep has set
      // it.
      stack_low_ = deep_stack::t_low;
      f();
    });
    // `f` has not run at all in this case, so nothing was printed or declared by it.
    if (!ran) {
      At(node);
      Errorf("exceeded maximum nesting depth");
    }
  }

  // Like deep_stack::Room, but against the limit held in the State, which Deeper keeps in step
  // with the thread that is executing.
  bool Room() const { return SB_GOTEMPLATE_FRAME_ADDRESS() > stack_low_; }

  // Walks the same node again on a fresh stack, where the Room test passes. RunDeep ignores what
  // its function returns, so the result comes back through the captured `f`.
  [[gnu::noinline]] Flow WalkDeeper(const Value& dot, const parse::Node* node) {
    Flow f = Flow::Normal;
    Deeper(node, [&] { f = Walk(dot, node); });
    return f;
  }

  // Builds its message here rather than in Walk, whose frame is repeated with the nesting.
  [[noreturn, gnu::noinline]] void UnknownNode(const parse::Node* node) { Errorf("unknown node: " + node->String()); }

  // Executes one node with `dot` as the current value. The result tells the caller whether to go
  // on with the next node or to leave the enclosing loop body.
  Flow Walk(const Value& dot, const parse::Node* node) {
    if (!Room()) return WalkDeeper(dot, node);
    At(node);
    // Tested on entry to a node, so the size is what earlier nodes have written, and output of
    // exactly the limit passes. With max_steps_ 3, three nodes run and the fourth fails. A list
    // counts as a node as well as its members do.
    if (limited_ && ((max_steps_ != 0 && ++steps_ > max_steps_) || out_.size() > max_output_)) {
      Errorf("execution limit exceeded");
    }
    switch (node->type) {
      case NodeType::Action: WalkAction(dot, static_cast<const parse::ActionNode*>(node)); return Flow::Normal;
      case NodeType::Break: return Flow::Break;
      case NodeType::Continue: return Flow::Continue;
      case NodeType::Comment: return Flow::Normal;
      case NodeType::If:
      case NodeType::With: return WalkIfOrWith(dot, static_cast<const parse::BranchNode*>(node));
      case NodeType::List:
        for (const auto& n : static_cast<const parse::ListNode*>(node)->nodes) {
          Flow f = Walk(dot, n.get());
          // Skips the rest of the list and hands the break or continue outwards.
          if (f != Flow::Normal) return f;
        }
        return Flow::Normal;
      // The loop has used up any break or continue, so the nodes after it run normally.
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
    // Starts again from `dot` when the fast path gave up; it has printed nothing, and its half-way
    // value is dropped.
    Value val = EvalPipeline(dot, pipe);
    // A pipeline with a declaration or an assignment, such as {{$x := 1}}, prints nothing.
    if (pipe->decl.empty()) PrintValue(a, val);
  }

  // Looks up a field's index with a one-entry cache per name in the chain. The entry packs index +
  // 1 into the upper 16 bits and the type's address into the lower 48: index 2 is stored as 3 <<
  // 48 | address and read back as 3 - 1. An entry of 0 is empty.
  static int CachedFieldIndex(const parse::FieldNode* f, std::size_t i, const Type* type) {
    // Relaxed order is enough: type and index share one word, so a thread racing with a store sees
    // either the old pair or the new one, not a mixture.
    std::uint64_t c = f->cache[i].load(std::memory_order_relaxed);
    if ((c & ((std::uint64_t{1} << 48) - 1)) == reinterpret_cast<std::uintptr_t>(type) && c != 0) {
      return static_cast<int>(c >> 48) - 1;
    }
    int index = type->FieldIndex(f->ident[i]);
    // What does not fit the packing is not cached: a missing field, an index too large for 16
    // bits, or an address that uses the upper bits. Such lookups are merely repeated.
    if (index >= 0 && index < 0xFFFE && (reinterpret_cast<std::uintptr_t>(type) >> 48) == 0) {
      f->cache[i].store(static_cast<std::uint64_t>(index + 1) << 48 | reinterpret_cast<std::uintptr_t>(type),
                        std::memory_order_relaxed);
    }
    return index;
  }

  // Follows a chain of plain struct fields. False means that the general evaluation has to decide,
  // be it for a pointer, a map, a method or an error; `out` may then hold a value from part of the
  // chain.
  static bool FastField(const Value& dot, const parse::FieldNode* f, Value& out) {
    const Value* cur = &dot;
    for (std::size_t i = 0; i < f->ident.size(); ++i) {
      if (!cur->IsValid() || cur->kind() != Kind::Struct) return false;
      int index = CachedFieldIndex(f, i, cur->type());
      if (index < 0) return false;
      out = cur->Field(static_cast<std::size_t>(index));
      cur = &out;
    }
    if (cur != &out) out = *cur;
    if (out.IsValid() && out.kind() == Kind::Interface) out = Value();  // as EvalPipeline digs into interfaces
    return true;
  }

  [[gnu::noinline]] Flow WalkIfOrWith(const Value& dot, const parse::BranchNode* n) {
    // Taken before the pipeline runs, so that a variable declared in the condition is visible in
    // both branches and goes away at the end.
    std::size_t mark = Mark();
    Value val = EvalPipeline(dot, n->pipe.get());
    bool truth = IsTrue(IndirectInterface(val));
    Flow f = Flow::Normal;
    if (truth) {
      // Only `with` changes dot, and only in its main branch; the else branch keeps the outer one.
      f = Walk(n->type == NodeType::With ? val : dot, n->list.get());
    } else if (n->else_list) {
      f = Walk(dot, n->else_list.get());
    }
    Pop(mark);
    return f;
  }

  [[gnu::noinline]] void WalkRange(const Value& dot, const parse::BranchNode* r) {
    At(r);
    // Two marks are needed. With one variable on the stack, {{range $i, $e := .L}} has outer_mark
    // 1 and, once the pipeline has pushed its two, mark 3: an iteration cuts back to 3 and keeps
    // $i and $e, the end of the loop cuts back to 1.
    std::size_t outer_mark = Mark();
    bool is_nil;
    Value val = Indirect(EvalPipeline(dot, r->pipe.get()), &is_nil);
    std::size_t mark = Mark();
    auto one_iteration = [&](const Value& index, const Value& elem) -> bool {
      // For {{range $i, $e := .L}} the pipeline pushed $i and then $e, so the element goes into
      // the last slot and the index into the one before. With a single variable it is the element
      // that is stored.
      if (!r->pipe->decl.empty()) vars_[vars_.size() - 1].value = elem;
      if (r->pipe->decl.size() > 1) vars_[vars_.size() - 2].value = index;
      Flow f = Walk(elem, r->list.get());
      Pop(mark);
      // Continue counts as a normal end of the body; it has already skipped the rest of it.
      return f != Flow::Break;
    };
    bool ranged = false;
    // An invalid value is treated like an empty collection and leads to the else branch.
    if (val.IsValid()) {
      switch (val.kind()) {
        case Kind::Slice:
          // Leaves the switch with `ranged` still false, so that the else branch runs.
          if (val.Len() == 0) break;
          for (std::size_t i = 0; i < val.Len(); ++i) {
            if (!one_iteration(Value::Int(static_cast<std::int64_t>(i)), val.Index(i))) break;
          }
          // Set after a {{break}} as well: the else branch is for collections without elements,
          // not for loops that ended early.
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
    auto it = trees_.find(t->name);
    if (it == trees_.end()) Errorf("template " + Quote(t->name) + " not defined");
    // Bounds recursion between templates by count, apart from the limit on stack space. depth_
    // rises by one per call, so the equality test can't be jumped over.
    if (depth_ == kMaxExecDepth) Errorf("exceeded maximum template depth (" + std::to_string(kMaxExecDepth) + ")");
    // Evaluated before the variables are swapped out, because the argument may name one of the
    // caller's, as in {{template "row" $item}}. Without an argument the called template gets an
    // invalid dot.
    Value new_dot = t->pipe ? EvalPipeline(dot, t->pipe.get()) : Value();
    // No dynamic scoping: the called template sees only "$".
    std::vector<Variable> saved_vars;
    saved_vars.swap(vars_);
    const parse::Tree* saved_tmpl = tmpl_;
    vars_.push_back({"$", new_dot});
    // Also changes the name that errors report as being executed.
    tmpl_ = it->second.get();
    ++depth_;
    Walk(new_dot, tmpl_->root.get());
    // An exception skips these three steps, which does no harm as it ends the execution.
    --depth_;
    tmpl_ = saved_tmpl;
    vars_.swap(saved_vars);
  }

  [[gnu::noinline]] Value EvalPipelineDeeper(const Value& dot, const parse::PipeNode* pipe) {
    Value v;
    Deeper(pipe, [&] { v = EvalPipeline(dot, pipe); });
    return v;
  }

  // Runs the commands from left to right, passing the value of one to the next as its last
  // argument: {{"a" | printf "%s%s" "b"}} calls printf with "b" before "a". The last value is the
  // result.
  Value EvalPipeline(const Value& dot, const parse::PipeNode* pipe) {
    if (!Room()) return EvalPipelineDeeper(dot, pipe);
    At(pipe);
    Value value;
    bool have = false;
    for (const auto& cmd : pipe->cmds) {
      // A null pointer means that nothing was piped in. That differs from a piped invalid value,
      // which still counts as an argument.
      value = EvalCommand(dot, cmd.get(), have ? &value : nullptr);
      have = true;
      // A value still of kind Interface is turned into the invalid value here, so that neither the
      // next command nor a declared variable receives it. FastField does the same at its end.
      if (value.IsValid() && value.kind() == Kind::Interface) value = Value();
    }
    // Comes after the commands, so that {{$x := $x}} reads the outer $x. Declared variables are
    // not popped here: they last until the enclosing if, with or range pops them, or the template
    // ends.
    for (const auto& v : pipe->decl) {
      if (pipe->is_assign) {
        SetVar(v->ident[0], value);
      } else {
        vars_.push_back({v->ident[0], value});
      }
    }
    return value;
  }

  // `args` includes the command's first word, hence more than one means real arguments.
  void NotAFunction(const std::vector<parse::NodePtr>& args, const Value* final) {
    if (args.size() > 1 || final) Errorf("can't give argument to non-function " + args[0]->String());
  }

  // Chooses by the command's first word. Fields, chains, functions and variables deal with the
  // arguments themselves; a parenthesized pipeline and the constants further down accept none,
  // piped or written.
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
      case NodeType::Nil: Errorf("nil is not a command");
      case NodeType::Number: return IdealConstant(static_cast<const parse::NumberNode*>(first));
      case NodeType::String: return Value::StringView(static_cast<const parse::StringNode*>(first)->text);
      default: break;
    }
    Errorf("can't evaluate command " + Quote(first->String()));
  }

  // Gives an untyped number its type by the way it is written. "1e3" becomes a float although its
  // value is whole. "0x1E" and the rune 'e' contain an "e" too, so both are ruled out first and
  // stay integers; "0x1p4" has a hexadecimal exponent and is a float.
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
    // Reached by a constant that fits only unsigned, such as 9223372036854775808, one more than
    // the largest int64.
    if (c->is_uint) Errorf(text + " overflows int");
    return Value();
  }

  Value EvalFieldNode(const Value& dot, const parse::FieldNode* field, const std::vector<parse::NodePtr>& args,
                      const Value* final) {
    At(field);
    // Dot is passed twice: as the receiver the chain starts from, and as the context for
    // evaluating the arguments.
    return EvalFieldChain(dot, dot, field, field->ident, 0, &args, final);
  }

  Value EvalChainNode(const Value& dot, const parse::ChainNode* chain, const std::vector<parse::NodePtr>& args,
                      const Value* final) {
    At(chain);
    if (chain->node->type == NodeType::Nil) Errorf("indirection through explicit nil in " + chain->String());
    // The part before the fields is evaluated without arguments; the command's arguments go to the
    // last field of the chain.
    Value pipe = EvalArgUntyped(dot, chain->node.get());
    return EvalFieldChain(dot, pipe, chain, chain->field, 0, &args, final);
  }

  // ident[0] is the variable and the rest are fields of it, so for $x.A.B the chain starts at
  // index 1. `args` is null when the variable is itself an argument.
  Value EvalVariableNode(const Value& dot, const parse::VariableNode* variable,
                         const std::vector<parse::NodePtr>* args, const Value* final) {
    At(variable);
    Value value = VarValue(variable->ident[0]);
    if (variable->ident.size() == 1) {
      if (args) NotAFunction(*args, final);
      return value;
    }
    return EvalFieldChain(dot, value, variable, variable->ident, 1, args, final);
  }

  [[gnu::noinline]] Value EvalFieldChain(const Value& dot, Value receiver, const parse::Node* node, const std::vector<std::string>& ident,
                       std::size_t first, const std::vector<parse::NodePtr>* args, const Value* final) {
    // Only the last name receives the arguments: in {{.A.B 1}}, A is evaluated without any and B
    // gets 1. There must be at least one name from `first` on, as n - 1 is used unchecked.
    std::size_t n = ident.size();
    for (std::size_t i = first; i + 1 < n; ++i) receiver = EvalField(dot, ident[i], node, nullptr, nullptr, receiver);
    return EvalField(dot, ident[n - 1], node, args, final, receiver);
  }

  [[gnu::noinline]] Value EvalField(const Value& dot, const std::string& field_name, const parse::Node* node,
                  const std::vector<parse::NodePtr>* args, const Value* final, const Value& receiver_in) {
    // An invalid receiver gives an invalid result instead of an error, and so do the names after
    // it in the chain.
    if (!receiver_in.IsValid()) return Value();
    const Type* typ = receiver_in.type();
    bool is_nil;
    Value receiver = Indirect(receiver_in, &is_nil);
    if (receiver.kind() == Kind::Interface && is_nil) {
      Errorf("nil pointer evaluating " + typ->name + "." + field_name);
    }
    // Methods come before fields; a pointer has the methods of its target.
    const Type* method_type = receiver.kind() == Kind::Pointer ? receiver.type()->elem : receiver.type();
    if (const Method* method = method_type->FindMethod(field_name)) {
      // The lookup went by the pointer's target type, but there is no target to call the method
      // on.
      if (is_nil) NilReceiver(method_type, field_name);
      return CallMethod(dot, receiver, *method, node, args, final);
    }
    // A struct field or map entry can't take arguments, and a piped value counts as one: {{1 |
    // .Name}} fails if Name is a field.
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
        // Compares type identity, not kind: a map whose key is a defined type based on string does
        // not match.
        if (receiver.type()->key == BasicType(Kind::String)) {
          if (has_args) Errorf(field_name + " is not a method but has arguments");
          return receiver.MapIndex(Value::StringView(field_name));
        }
        break;
      case Kind::Pointer: {
        const Type* etyp = receiver.type()->elem;
        // A name the struct does not have is reported as such even if the pointer is nil; the nil
        // error is for names that could have been evaluated.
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
    // The first entry is the method's own word, not an argument. `args` is null for a method in
    // the middle of a chain.
    std::size_t nargs = args && !args->empty() ? args->size() - 1 : 0;
    std::size_t num_in = nargs + (final ? 1 : 0);
    std::size_t num_params = typ->params.size();
    std::size_t num_fixed = nargs;
    // The variadic parameter itself is not among the fixed ones. For (string, ...int) called with
    // "a" 1 2, num_params is 2 and num_fixed 1: "a" is evaluated as a string, 1 and 2 as the
    // element type int.
    if (typ->variadic) {
      num_fixed = num_params - 1;
      if (num_in < num_fixed) WrongArgs(method.name, "at least ", num_params - 1, nargs);
    } else if (num_in != num_params) {
      WrongArgs(method.name, "", num_params, num_in);
    }
    std::vector<Value> argv;
    argv.reserve(num_in);
    std::size_t i = 0;
    // Also bounded by nargs, because a piped value may fill the last fixed parameter.
    for (; i < num_fixed && i < nargs; ++i) argv.push_back(EvalTypedArg(dot, typ->params[i], (*args)[i + 1].get()));
    if (typ->variadic) {
      for (; i < nargs; ++i) argv.push_back(EvalTypedArg(dot, typ->params.back()->elem, (*args)[i + 1].get()));
    }
    if (final) {
      const Type* t = typ->params.back();
      // num_in - 1 is the position of the piped value. If (string, ...int) gets nothing but a
      // piped value, that is 0, below num_fixed, and the string type applies; after one written
      // argument it is 1 and the element type does.
      if (typ->variadic) t = num_in - 1 < num_fixed ? typ->params[num_in - 1] : t->elem;
      argv.push_back(ValidateArgType(*final, t));
    }
    auto result = method.fn(receiver, argv);
    if (!result) {
      // Evaluating the arguments has moved the error position, so it is set back to the call.
      At(node);
      CallFailed(method.name, result.error().message);
    }
    return *result;
  }

  // Go's method values on a nil pointer panic in the generated wrapper.
  [[noreturn, gnu::noinline]] void NilReceiver(const Type* type, const std::string& method) {
    // For type "time.Duration" and method "Hours" this reads "value method time.Duration.Hours
    // called using nil *Duration pointer". In a name without a dot, rfind gives npos, and adding 1
    // wraps to 0, which keeps the whole name.
    const std::string& name = type->name;
    CallFailed(method, "value method " + name + "." + method + " called using nil *" +
                           name.substr(name.rfind('.') + 1) + " pointer");
  }

  // Go's evalArg for a parameter of type `typ`.
  Value EvalTypedArg(const Value& dot, const Type* typ, const parse::Node* n) {
    At(n);
    // These nodes have a value with a type of its own, which is evaluated first and then checked.
    // Constants are handled below, where the parameter type decides what they become.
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
      if (number && number->is_int) return Value::Int(Truncate(number->int64, typ->kind), typ);
      Errorf("expected integer; found " + n->String());
    }
    if (IsUnsignedKind(typ->kind)) {
      if (number && number->is_uint) {
        // Truncate works on signed values; the casts there and back keep the bit pattern.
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
      if (CanBeNil(typ)) return ZeroOf(typ);
      Errorf("invalid value; expected " + typ->name);
    }
    // Tested before the pointer case, so a parameter that accepts the pointer itself gets it
    // without a dereference.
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
        // The empty argument list tells the field chain that there are no arguments, since those
        // of the surrounding command belong to that command.
        return EvalFieldNode(dot, static_cast<const parse::FieldNode*>(n), {}, nullptr);
      case NodeType::Variable:
        return EvalVariableNode(dot, static_cast<const parse::VariableNode*>(n), nullptr, nullptr);
      case NodeType::Pipe: return EvalPipeline(dot, static_cast<const parse::PipeNode*>(n));
      case NodeType::Identifier: {
        static const std::vector<parse::NodePtr> kNoArgs;
        // A function name used as an argument is called with no arguments of its own, which the
        // last parameter says; `n` stands in as the node for errors.
        return EvalFunction(dot, static_cast<const parse::IdentifierNode*>(n), n, kNoArgs, nullptr, true);
      }
      case NodeType::Chain:
        return EvalChainNode(dot, static_cast<const parse::ChainNode*>(n), {}, nullptr);
      default: Errorf("can't handle " + n->String() + " for arg of type <nil>");
    }
  }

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
          std::vector<parse::NodePtr> self;  // Go passes the field node itself as the only "arg"
          v = EvalFieldNode(dot, static_cast<const parse::FieldNode*>(n), self, nullptr);
        } else {
          v = EvalArgUntyped(dot, n);
        }
        return ValidateType(v, param);
      }
      case NodeType::Nil:
        // Nil is passed on as an invalid value, except to a parameter that must be a string.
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

  Value ValidateType(const Value& v, Param param) {
    // Other parameters take what they get, including invalid values; checking those is left to the
    // built-in.
    if (param != Param::String) return v;
    if (!v.IsValid()) Errorf("invalid value; expected string");
    // Only the plain string type passes, or a non-nil pointer to it; a defined type of kind string
    // is refused.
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
    // Arguments begin at index 1, after the function's name. 0 marks a call without arguments, for
    // which EvalCall does not look into the list.
    return EvalCall(dot, *b, cmd, args, no_args ? 0 : 1, final);
  }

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

    // Handled before the arguments are evaluated, because these two stop early: {{or 0 "x" 5}}
    // skips 0, returns "x" and does not evaluate 5. If nothing decides, the last value is the
    // result, a piped one coming last.
    if (fn.name == "and" || fn.name == "or") {
      Value v;
      bool want = fn.name == "or";
      for (std::size_t i = 0; i < nargs; ++i) {
        v = EvalArg(dot, Param::Value, arg(i));
        if (IsTrue(IndirectInterface(v)) == want) return v;
      }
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
      // The piped value is checked against a fixed parameter if its position falls among those, as
      // in CallMethod.
      if (fn.variadic && num_in - 1 < num_fixed) p = fn.params[num_in - 1];
      argv.push_back(ValidateType(*final, p));
    }
    try {
      return CallBuiltin(fn.name, argv);
    } catch (const CallError& e) {
      // The arguments have moved the error position; the failure is reported at the call.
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
        // A type with methods may have its own way of printing, so it takes the general route
        // through AppendSprint.
        if (!v_in.type()->methods.empty()) break;
        out_ += v_in.AsString();
        return;
      case Kind::Int:
      case Kind::Int64: {
        if (!v_in.type()->methods.empty()) break;  // a Stringer, such as a Duration
        // Large enough for any int64: the longest, -9223372036854775808, has 20 characters.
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
      // A pointer prints as what it points to.
      v = Indirect(v, &is_nil);
    }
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
      // "a < b <b>" becomes "a &lt; b <b>": a letter, a slash and a letter, or "!--" has to
      // follow. The test sees this text node alone, so a "<" at its very end is escaped.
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
    // Other values are formatted aside first, since escaping has to cover the finished text but
    // not what `out_` already holds.
    std::string s;
    Value args[] = {v};
    AppendSprint(s, args);
    HTMLTextEscape(out_, s);
  }
};

}  // namespace

base::Expected<Template> Template::Parse(std::string_view name, std::string_view text, Options options) {
  auto trees = parse::Parse(name, text);
  if (!trees) return std::move(trees).error();
  // The set is shared and const from here on, so copies of the Template can use the same trees.
  auto set = std::make_shared<TreeSet>(std::move(*trees));
  return Template(std::string(name), std::move(set), options);
}

Template::Template(std::string name, std::shared_ptr<const TreeSet> trees, Options options)
    : name_(std::move(name)), trees_(std::move(trees)), options_(options) {
  // main_ points into the shared set and stays valid as long as trees_ holds it. It remains unset
  // if no tree has the template's name, which Execute reports.
  auto it = trees_->find(name_);
  if (it != trees_->end()) main_ = it->second.get();
}

base::Expected<void> Template::Execute(const Value& data, std::string& out) const {
  if (main_ == nullptr) {
    return base::MakeError("template: " + name_ + ": " + Quote(name_) + " is an incomplete or empty template");
  }
  // Must precede the State, whose constructor reads the limit that Scope sets. On a deep-stack
  // thread Scope leaves the existing limit in place.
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
