/*
 * Builds parse trees from template text by recursive descent with up to three tokens of pushback.
 * Parse creates one Parser, whose constructor lexes the whole text; ParseMain then walks the
 * tokens, and definitions and blocks put trees of their own into the shared map before the main
 * tree is added. Actions lead to control clauses or to Pipeline, which calls Command, Operand and
 * Term and is re-entered for parentheses. The current tree, visible variables and range depth are
 * parser state that nested bodies must save and restore. An error is thrown as ParseError, which
 * abandons the parser and becomes Parse's error result.
 */
#include "gotemplate/parse.h"

#include <deque>

#include "gotemplate/deep_stack.h"
#include "gotemplate/format.h"
#include "gotemplate/funcs.h"
#include "gotemplate/lex.h"
#include "gotemplate/literal.h"

namespace stowbay::gotemplate::parse {

using internal::IsSpace;
using internal::Item;
using internal::ItemString;
using internal::ItemType;
using internal::Lex;
using internal::ParseFloatText;
using internal::ParseIntText;
using internal::Unquote;
using internal::UnquoteChar;

namespace {

// Go's limit on nested parenthesized pipelines in one template.
constexpr int kMaxParenDepth = 10000;

// Thrown by Errorf and caught in Parse. The message is already complete, with template name and
// line.
struct ParseError {
  std::string message;
};

// Parses one text, once. Members are not restored when a ParseError passes through, so a parser
// that has thrown must not be used again.
class Parser {
 public:
  Parser(std::string_view name, std::string_view text, std::map<std::string, std::unique_ptr<Tree>>& trees)
      : parse_name_(name), text_(std::make_shared<const std::string>(text)), trees_(trees) {
    // The shared copy is lexed, not the caller's text, so token positions are offsets into the
    // same string that the trees keep in `text`.
    items_ = Lex(*text_, lex_messages_);
  }

  void ParseMain() {
    auto tree = NewTree(std::string(parse_name_));
    tree_ = tree.get();
    vars_ = {"$"};
    tree->root = std::make_unique<ListNode>(Peek().pos, tree_);
    while (Peek().type != ItemType::Eof) {
      if (Peek().type == ItemType::LeftDelim) {
        // A definition can be recognized only by the token after the delimiter, so both are read
        // and, if it is something else, both are pushed back. This check exists just at the top
        // level; a {{define}} inside a branch or another body ends up in Pipeline and is an
        // unexpected token there.
        Item delim = Next();
        if (NextNonSpace().type == ItemType::Define) {
          ParseDefinition();
          continue;
        }
        Backup2(delim);
      }
      NodePtr n = TextOrAction();
      if (n->type == NodeType::End || n->type == NodeType::Else) Errorf("unexpected " + n->String());
      tree->root->nodes.push_back(std::move(n));
    }
    // The main tree comes last, so a non-empty {{define}} with the same name is already in the map
    // and is kept if the main text is blank.
    Add(std::move(tree));
  }

 private:
  // A view, so the caller's name must outlive the parser.
  std::string_view parse_name_;
  std::shared_ptr<const std::string> text_;
  std::map<std::string, std::unique_ptr<Tree>>& trees_;
  std::deque<std::string> lex_messages_;
  std::vector<Item> items_;
  std::size_t next_item_ = 0;
  // Pushback stack: with peek_count_ = n, token_[n - 1] is returned next and token_[0] last.
  // token_[0] is also the token most recently taken from the lexer.
  Item token_[3];
  int peek_count_ = 0;
  // Names visible at this point, including the '$', innermost last. Scopes end by cutting the
  // vector back to an earlier size.
  std::vector<std::string> vars_;
  // Line of the action being parsed, or 0; Unexpected uses it to tell where an unfinished action
  // began.
  int action_line_ = 0;
  // Number of {{range}} bodies around the current position within the current tree; {{break}} and
  // {{continue}} need it above 0.
  int range_depth_ = 0;
  int paren_depth_ = 0;
  // Not owning. The tree belongs to a local of the method parsing it until Add takes it, and Add
  // may destroy it, so nested bodies reset this pointer right after Add.
  Tree* tree_ = nullptr;

  std::unique_ptr<Tree> NewTree(std::string name) {
    auto t = std::make_unique<Tree>();
    t->name = std::move(name);
    t->parse_name = std::string(parse_name_);
    t->text = text_;
    return t;
  }

  Item LexNext() {
    if (next_item_ < items_.size()) return items_[next_item_++];
    // After an error or EOF the lexer has nothing more; repeat the last item.
    return items_.back();
  }
  Item Next() {
    if (peek_count_ > 0) {
      --peek_count_;
    } else {
      token_[0] = LexNext();
    }
    return token_[peek_count_];
  }
  // Returns the token just read by Next, which still sits in token_[peek_count_]. Calling it twice
  // in a row would expose an older slot.
  void Backup() { ++peek_count_; }
  // Pushes `t1` back in front of the token just read, which is still in token_[0]. Next then gives
  // t1 followed by that token.
  void Backup2(Item t1) {
    token_[1] = std::move(t1);
    peek_count_ = 2;
  }
  // Arguments are in reading order: Next gives t2, then t1, then the token already in token_[0].
  void Backup3(Item t2, Item t1) {
    token_[1] = std::move(t1);
    token_[2] = std::move(t2);
    peek_count_ = 3;
  }
  Item Peek() {
    if (peek_count_ > 0) return token_[peek_count_ - 1];
    peek_count_ = 1;
    token_[0] = LexNext();
    return token_[0];
  }
  Item NextNonSpace() {
    Item token;
    for (;;) {
      token = Next();
      if (token.type != ItemType::Space) break;
    }
    return token;
  }
  // Drops the spaces it passes over; just the token found is pushed back. A caller for whom a
  // space matters must look with Peek first, as Pipeline does after a variable.
  Item PeekNonSpace() {
    Item token = NextNonSpace();
    Backup();
    return token;
  }

  // The line is that of the last token lexed, which can lie beyond the token being complained
  // about when several were pushed back.
  [[noreturn]] void Errorf(const std::string& message) {
    throw ParseError{"template: " + std::string(parse_name_) + ":" + std::to_string(token_[0].line) + ": " + message};
  }
  Item Expect(ItemType expected, const std::string& context) {
    Item token = NextNonSpace();
    if (token.type != expected) Unexpected(token, context);
    return token;
  }
  Item ExpectOneOf(ItemType e1, ItemType e2, const std::string& context) {
    Item token = NextNonSpace();
    if (token.type != e1 && token.type != e2) Unexpected(token, context);
    return token;
  }
  [[noreturn]] void Unexpected(const Item& token, const std::string& context) {
    // The text of an error token is the lexer's own message. If the action began on another line,
    // that line is added. For a message such as "unclosed action" the leading " in action" is cut
    // from the addition, giving "unclosed action started at t:1".
    if (token.type == ItemType::Error) {
      std::string extra;
      if (action_line_ != 0 && action_line_ != token.line) {
        extra = " in action started at " + std::string(parse_name_) + ":" + std::to_string(action_line_);
        if (token.val.ends_with(" action")) extra = extra.substr(std::string_view(" in action").size());
      }
      Errorf(std::string(token.val) + extra);
    }
    Errorf("unexpected " + ItemString(token) + " in " + context);
  }

  // Runs `f`, one level of recursion, on a deep stack when this one runs low.
  template <class F>
  [[gnu::noinline]] auto Deeper(F f) -> decltype(f()) {
    // `f` calls the same parsing method again, which then finds room and goes on. The result has
    // to be default-constructible because it is filled from inside the callback.
    decltype(f()) result;
    if (!deep_stack::RunDeep([&] { result = f(); })) Errorf("exceeded maximum nesting depth");
    return result;
  }

  void Add(std::unique_ptr<Tree> tree) {
    auto it = trees_.find(tree->name);
    // A tree of blanks and comments counts as no definition: a later one replaces it, and a blank
    // one arriving later is dropped. Two trees with real content under one name are an error.
    if (it == trees_.end() || IsEmptyTree(it->second->root.get())) {
      trees_[tree->name] = std::move(tree);
      return;
    }
    if (!IsEmptyTree(tree->root.get())) {
      Errorf("template: multiple definition of template " + Quote(tree->name));
    }
  }

  std::string UnquoteOrFail(const std::string& quoted) {
    std::string s;
    if (!Unquote(quoted, s)) Errorf("invalid syntax");
    return s;
  }

  void ParseDefinition() {
    const std::string context = "define clause";
    Item name = ExpectOneOf(ItemType::String, ItemType::RawString, context);
    // A definition is a template of its own, so its body starts with just "$" and cannot see outer
    // variables. range_depth_ needs no saving because definitions are met only at the top level,
    // where it is 0.
    auto tree = NewTree(UnquoteOrFail(std::string(name.val)));
    Tree* saved_tree = tree_;
    auto saved_vars = std::move(vars_);
    int saved_action_line = action_line_;
    tree_ = tree.get();
    vars_ = {"$"};
    Expect(ItemType::RightDelim, context);
    auto [list, end] = ItemList();
    // ItemList stops at {{else}} too, which has no meaning here.
    if (end->type != NodeType::End) Errorf("unexpected " + end->String() + " in " + context);
    tree->root = std::move(list);
    Add(std::move(tree));
    tree_ = saved_tree;
    vars_ = std::move(saved_vars);
    action_line_ = saved_action_line;
  }

  // Collects nodes up to {{end}} or {{else}} and returns that terminator separately, leaving the
  // caller to decide whether it fits. Reaching the end of the text first is an error.
  std::pair<std::unique_ptr<ListNode>, NodePtr> ItemList() {
    auto list = std::make_unique<ListNode>(PeekNonSpace().pos, tree_);
    while (PeekNonSpace().type != ItemType::Eof) {
      NodePtr n = TextOrAction();
      if (n->type == NodeType::End || n->type == NodeType::Else) return {std::move(list), std::move(n)};
      list->nodes.push_back(std::move(n));
    }
    Errorf("unexpected EOF");
  }

  NodePtr TextOrAction() {
    Item token = NextNonSpace();
    switch (token.type) {
      case ItemType::Text: return std::make_unique<TextNode>(token.pos, tree_, std::string(token.val));
      case ItemType::LeftDelim: {
        int saved = action_line_;
        action_line_ = token.line;
        NodePtr n = Action();
        action_line_ = saved == 0 ? 0 : saved;
        action_line_ = 0;
        return n;
      }
      case ItemType::Comment: return std::make_unique<CommentNode>(token.pos, tree_, std::string(token.val));
      default: Unexpected(token, "input");
    }
  }

  NodePtr Action() {
    // Nested actions recurse through here, so the stack is checked before any token is consumed;
    // the repeated call then starts from the same state.
    if (!deep_stack::Room()) return Deeper([this] { return Action(); });
    Item token = NextNonSpace();
    switch (token.type) {
      case ItemType::Block: return BlockControl();
      case ItemType::Break: return BreakControl(token.pos, token.line);
      case ItemType::Continue: return ContinueControl(token.pos, token.line);
      case ItemType::Else: return ElseControl();
      case ItemType::End: return EndControl();
      case ItemType::If: return BranchControl(NodeType::If, true, "if");
      case ItemType::Range: return BranchControl(NodeType::Range, false, "range");
      case ItemType::Template: return TemplateControl();
      case ItemType::With: return BranchControl(NodeType::With, false, "with");
      default: break;
    }
    // Not a keyword: the token is the start of a pipeline, so it goes back, and Peek supplies its
    // position for the node.
    Backup();
    Item first = Peek();
    auto pipe = Pipeline("command", ItemType::RightDelim);
    return std::make_unique<ActionNode>(first.pos, tree_, first.line, std::move(pipe));
  }

  NodePtr BreakControl(int pos, int line) {
    (void)line;
    Item token = NextNonSpace();
    if (token.type != ItemType::RightDelim) Unexpected(token, "{{break}}");
    if (range_depth_ == 0) Errorf("{{break}} outside {{range}}");
    return std::make_unique<BreakNode>(pos, tree_);
  }

  NodePtr ContinueControl(int pos, int line) {
    (void)line;
    Item token = NextNonSpace();
    if (token.type != ItemType::RightDelim) Unexpected(token, "{{continue}}");
    if (range_depth_ == 0) Errorf("{{continue}} outside {{range}}");
    return std::make_unique<ContinueNode>(pos, tree_);
  }

  NodePtr ElseControl() {
    // PeekNonSpace leaves the keyword as the next token, where BranchControl looks for it. If it
    // does not match the open branch, as with "{{else with}}" under an if, ItemList meets the bare
    // keyword and reports it as unexpected.
    Item peek = PeekNonSpace();
    // "{{else if ...}}" and "{{else with ...}}" stand for "{{else}}{{if ...}}"
    // and "{{else}}{{with ...}}" closed by the same {{end}}: leave the keyword pending.
    if (peek.type == ItemType::If || peek.type == ItemType::With) {
      return std::make_unique<ElseNode>(peek.pos, tree_, peek.line);
    }
    Item token = Expect(ItemType::RightDelim, "else");
    return std::make_unique<ElseNode>(token.pos, tree_, token.line);
  }

  NodePtr EndControl() { return std::make_unique<EndNode>(Expect(ItemType::RightDelim, "end").pos, tree_); }

  NodePtr BranchControl(NodeType type, bool allow_else_if, const std::string& context) {
    // A long "else if" chain recurses directly from this method into itself without passing
    // Action, so it needs its own check.
    if (!deep_stack::Room()) return Deeper([&] { return BranchControl(type, allow_else_if, context); });
    (void)allow_else_if;
    // Variables declared in the pipeline or in either body go out of scope at the end of the
    // branch; the resize below removes them.
    std::size_t saved_vars = vars_.size();
    auto node = std::make_unique<BranchNode>(type, 0, tree_);
    node->pipe = Pipeline(context, ItemType::RightDelim);
    if (type == NodeType::Range) ++range_depth_;
    auto [list, next] = ItemList();
    // Lowered before the else part is parsed: that part is not in the loop, so a {{break}} there
    // refers to an outer range or is an error.
    if (type == NodeType::Range) --range_depth_;
    node->list = std::move(list);
    if (next->type == NodeType::Else) {
      bool done = false;
      // The nested branch reads up to the shared {{end}} and consumes it, so this level must not
      // call ItemList again. For "{{if a}}x{{else if b}}y{{end}}" the else list gets one node, the
      // branch for b.
      if (type == NodeType::If && Peek().type == ItemType::If) {
        Next();
        node->else_list = std::make_unique<ListNode>(next->pos, tree_);
        node->else_list->nodes.push_back(BranchControl(NodeType::If, true, "if"));
        done = true;
      } else if (type == NodeType::With && Peek().type == ItemType::With) {
        Next();
        node->else_list = std::make_unique<ListNode>(next->pos, tree_);
        node->else_list->nodes.push_back(BranchControl(NodeType::With, false, "with"));
        done = true;
      }
      if (!done) {
        auto [else_list, end] = ItemList();
        if (end->type != NodeType::End) Errorf("expected end; found " + end->String());
        node->else_list = std::move(else_list);
      }
    }
    // The node is created before its pipeline is parsed, so its position is filled in here.
    node->pos = node->pipe->pos;
    node->line = node->pipe->line;
    vars_.resize(saved_vars);
    return node;
  }

  std::string ParseTemplateName(const Item& token, const std::string& context) {
    if (token.type == ItemType::String || token.type == ItemType::RawString) return UnquoteOrFail(std::string(token.val));
    Unexpected(token, context);
  }

  // Does the work of a {{define}} followed by a {{template}}: the body becomes a separate tree in
  // the map, and a TemplateNode calling it by name takes its place.
  NodePtr BlockControl() {
    const std::string context = "block clause";
    Item token = NextNonSpace();
    std::string name = ParseTemplateName(token, context);
    // Parsed before the state is switched, so the argument belongs to the outer tree and may use
    // outer variables, which the body cannot.
    auto pipe = Pipeline(context, ItemType::RightDelim);

    auto block = NewTree(name);
    Tree* saved_tree = tree_;
    auto saved_vars = std::move(vars_);
    int saved_range = range_depth_;
    tree_ = block.get();
    vars_ = {"$"};
    // The body is a separate template, so a {{break}} in it cannot end a {{range}} that surrounds
    // the block.
    range_depth_ = 0;
    auto [list, end] = ItemList();
    if (end->type != NodeType::End) Errorf("unexpected " + end->String() + " in " + context);
    block->root = std::move(list);
    Add(std::move(block));
    tree_ = saved_tree;
    vars_ = std::move(saved_vars);
    range_depth_ = saved_range;
    return std::make_unique<TemplateNode>(token.pos, tree_, token.line, name, std::move(pipe));
  }

  NodePtr TemplateControl() {
    const std::string context = "template clause";
    Item token = NextNonSpace();
    std::string name = ParseTemplateName(token, context);
    // Stays null for {{template "x"}} without an argument; TemplateNode::Write checks for that.
    std::unique_ptr<PipeNode> pipe;
    if (NextNonSpace().type != ItemType::RightDelim) {
      Backup();
      pipe = Pipeline(context, ItemType::RightDelim);
    }
    return std::make_unique<TemplateNode>(token.pos, tree_, token.line, name, std::move(pipe));
  }

  // Parses optional declarations, then commands until `end`, which it consumes. `context` is more
  // than message text: the value "range" is what permits a second variable, so changing that
  // string changes the grammar.
  std::unique_ptr<PipeNode> Pipeline(const std::string& context, ItemType end) {
    if (!deep_stack::Room()) return Deeper([&] { return Pipeline(context, end); });
    Item token = PeekNonSpace();
    auto pipe = std::make_unique<PipeNode>(token.pos, tree_, token.line);
  decls:
    // A leading variable may be a declaration or a plain operand, which the following token
    // decides. "range $i, $e := .X" comes through here twice: $i with its comma, then $e with
    // ":=", leaving two entries in `decl`.
    if (Item v = PeekNonSpace(); v.type == ItemType::Variable) {
      Next();
      Item token_after_variable = Peek();
      Item next = PeekNonSpace();
      if (next.type == ItemType::Assign || next.type == ItemType::Declare) {
        pipe->is_assign = next.type == ItemType::Assign;
        NextNonSpace();
        pipe->decl.push_back(std::make_unique<VariableNode>(v.pos, tree_, std::vector<std::string>{std::string(v.val)}));
        // The name becomes visible before the value is parsed, so UseVar accepts it in the
        // pipeline's own commands.
        vars_.push_back(std::string(v.val));
      } else if (next.type == ItemType::Char && next.val == ",") {
        NextNonSpace();
        pipe->decl.push_back(std::make_unique<VariableNode>(v.pos, tree_, std::vector<std::string>{std::string(v.val)}));
        vars_.push_back(std::string(v.val));
        if (context == "range" && pipe->decl.size() < 2) {
          ItemType t = PeekNonSpace().type;
          // A closing token is let through as well, so that "range $i,}}" is reported by
          // CheckPipeline as a missing value.
          if (t == ItemType::Variable || t == ItemType::RightDelim || t == ItemType::RightParen) goto decls;
          Errorf("range can only initialize variables");
        }
        Errorf("too many declarations in " + context);
      } else if (token_after_variable.type == ItemType::Space) {
        // PeekNonSpace has discarded the space, but Command relies on it to separate arguments:
        // without it, "$x 1" would fail as two adjoining operands. All three tokens are therefore
        // put back.
        Backup3(v, token_after_variable);
      } else {
        Backup2(v);
      }
    }
    for (;;) {
      Item t = NextNonSpace();
      if (t.type == end) {
        CheckPipeline(*pipe, context);
        return pipe;
      }
      switch (t.type) {
        case ItemType::Bool:
        case ItemType::CharConstant:
        case ItemType::Complex:
        case ItemType::Dot:
        case ItemType::Field:
        case ItemType::Identifier:
        case ItemType::Number:
        case ItemType::Nil:
        case ItemType::RawString:
        case ItemType::String:
        case ItemType::Variable:
        case ItemType::LeftParen:
          Backup();
          pipe->cmds.push_back(Command());
          break;
        default: Unexpected(t, context);
      }
    }
  }

  void CheckPipeline(const PipeNode& pipe, const std::string& context) {
    if (pipe.cmds.empty()) Errorf("missing value for " + context);
    for (std::size_t i = 1; i < pipe.cmds.size(); ++i) {
      // args[0] exists because Command rejects an empty command. Later stages receive the previous
      // value as an argument, which a constant or dot cannot take: "1 | 2" fails at i = 1,
      // reported as stage 2.
      switch (pipe.cmds[i]->args[0]->type) {
        case NodeType::Bool:
        case NodeType::Dot:
        case NodeType::Nil:
        case NodeType::Number:
        case NodeType::String:
          Errorf("non executable command in pipeline stage " + std::to_string(i + 1));
        default: break;
      }
    }
  }

  // Reads space-separated operands. A closing delimiter or parenthesis is put back for Pipeline to
  // compare with its `end`, while a '|' is consumed, so Pipeline's next token starts the following
  // command.
  std::unique_ptr<CommandNode> Command() {
    auto cmd = std::make_unique<CommandNode>(PeekNonSpace().pos, tree_);
    for (;;) {
      PeekNonSpace();
      // Operand gives null when a space is followed by a closing token, as in "{{.X }}"; the next
      // token then ends the loop.
      if (NodePtr operand = Operand()) cmd->args.push_back(std::move(operand));
      Item token = Next();
      if (token.type == ItemType::Space) continue;
      if (token.type == ItemType::RightDelim || token.type == ItemType::RightParen) {
        Backup();
      } else if (token.type != ItemType::Pipe) {
        Unexpected(token, "operand");
      }
      break;
    }
    if (cmd->args.empty()) Errorf("empty command");
    return cmd;
  }

  // Returns at least one part, even for an empty string, which is why UseVar can read ident[0].
  // "$x.A" gives {"$x", "A"}.
  static std::vector<std::string> SplitIdent(const std::string& s) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (;;) {
      std::size_t dot = s.find('.', start);
      if (dot == std::string::npos) {
        parts.push_back(s.substr(start));
        return parts;
      }
      parts.push_back(s.substr(start, dot - start));
      start = dot + 1;
    }
  }

  NodePtr Operand() {
    NodePtr node = Term();
    if (!node) return nullptr;
    // Uses Peek, not PeekNonSpace: ".A.B" is one operand, but in ".A .B" the space keeps them two
    // arguments.
    if (Peek().type == ItemType::Field) {
      auto chain = std::make_unique<ChainNode>(Peek().pos, tree_, nullptr);
      while (Peek().type == ItemType::Field) {
        std::string field(Next().val);
        // Field tokens start with their dot, which is not part of the name.
        chain->field.push_back(field.substr(1));
      }
      switch (node->type) {
        case NodeType::Field: {
          auto* f = static_cast<FieldNode*>(node.get());
          std::vector<std::string> ident = f->ident;
          ident.insert(ident.end(), chain->field.begin(), chain->field.end());
          // A new node is needed instead of appending to `ident`, because the constructor sizes
          // `cache` to match the number of identifiers.
          return std::make_unique<FieldNode>(chain->pos, tree_, std::move(ident));
        }
        case NodeType::Variable: {
          auto* v = static_cast<VariableNode*>(node.get());
          std::vector<std::string> ident = v->ident;
          ident.insert(ident.end(), chain->field.begin(), chain->field.end());
          return std::make_unique<VariableNode>(chain->pos, tree_, std::move(ident));
        }
        case NodeType::Bool:
        case NodeType::String:
        case NodeType::Number:
        case NodeType::Nil:
        case NodeType::Dot:
          Errorf("unexpected . after term " + Quote(node->String()));
        default:
          // Function names and parenthesized pipelines have a value known only at execution, so
          // the fields stay in a chain, as for "(index .X 0).Name".
          chain->node = std::move(node);
          return chain;
      }
    }
    return node;
  }

  // Parses one operand without trailing fields. A token that cannot start one is put back and null
  // returned, so the caller decides whether that is an error.
  NodePtr Term() {
    Item token = NextNonSpace();
    switch (token.type) {
      case ItemType::Identifier: {
        const bool known = internal::FindBuiltin(token.val) != nullptr;
        // Names are looked up among the builtins alone, so an unknown function fails at parse
        // time.
        if (!known) Errorf("function " + Quote(token.val) + " not defined");
        return std::make_unique<IdentifierNode>(token.pos, tree_, std::string(token.val));
      }
      case ItemType::Dot: return std::make_unique<DotNode>(token.pos, tree_);
      case ItemType::Nil: return std::make_unique<NilNode>(token.pos, tree_);
      case ItemType::Variable: return UseVar(token.pos, std::string(token.val));
      case ItemType::Field: return std::make_unique<FieldNode>(token.pos, tree_, SplitIdent(std::string(token.val.substr(1))));
      case ItemType::Bool: return std::make_unique<BoolNode>(token.pos, tree_, token.val == "true");
      case ItemType::CharConstant:
      case ItemType::Complex:
      case ItemType::Number: return NewNumber(token);
      case ItemType::LeftParen: {
        // Counted apart from the stack check, so the limit is the same however much stack is
        // available.
        if (paren_depth_ >= kMaxParenDepth) Errorf("max expression depth exceeded");
        ++paren_depth_;
        auto pipe = Pipeline("parenthesized pipeline", ItemType::RightParen);
        --paren_depth_;
        return pipe;
      }
      case ItemType::String:
      case ItemType::RawString: {
        std::string s = UnquoteOrFail(std::string(token.val));
        return std::make_unique<StringNode>(token.pos, tree_, std::string(token.val), std::move(s));
      }
      default: break;
    }
    Backup();
    return nullptr;
  }

  NodePtr UseVar(int pos, const std::string& name) {
    auto v = std::make_unique<VariableNode>(pos, tree_, SplitIdent(name));
    // Just the part before the first dot is a variable name; "$" itself is found because each
    // scope starts with it.
    for (const auto& var : vars_) {
      if (var == v->ident[0]) return v;
    }
    Errorf("undefined variable " + Quote(v->ident[0]));
  }

  // Records each numeric type that can hold the literal, since one constant may serve as several:
  // 1e3 becomes an integer, an unsigned and a float.
  NodePtr NewNumber(const Item& token) {
    auto n = std::make_unique<NumberNode>(token.pos, tree_, std::string(token.val));
    const std::string& text = n->text;
    if (token.type == ItemType::CharConstant) {
      std::string_view rest = std::string_view(text).substr(1);
      char32_t r;
      bool multibyte;
      if (!UnquoteChar(rest, '\'', r, multibyte)) Errorf("invalid syntax");
      // After one character just the closing quote may remain, which rejects 'ab'.
      if (rest != "'") Errorf("malformed character constant: " + text);
      n->int64 = r;
      n->is_int = true;
      n->uint64 = r;
      n->is_uint = true;
      n->float64 = r;
      n->is_float = true;
      return n;
    }
    if (token.type == ItemType::Complex) {
      // "a+bi" or "a-bi": split at the sign that starts the imaginary part.
      std::size_t split = std::string::npos;
      // Scans from the end and skips exponent signs: "1e-3+2i" splits at index 4 into "1e-3" and
      // "+2", with the final 'i' left off. Index 0 is excluded because a sign there belongs to the
      // real part.
      for (std::size_t i = text.size() - 1; i > 0; --i) {
        if ((text[i] == '+' || text[i] == '-') && (text[i - 1] | 0x20) != 'e' && (text[i - 1] | 0x20) != 'p') {
          split = i;
          break;
        }
      }
      double re = 0, im = 0;
      if (split == std::string::npos || !ParseFloatText(text.substr(0, split), re) ||
          !ParseFloatText(text.substr(split, text.size() - split - 1), im)) {
        Errorf("expected integer");
      }
      n->is_complex = true;
      n->real = re;
      n->imag = im;
      SimplifyComplex(*n);
      return n;
    }
    if (!text.empty() && text.back() == 'i') {
      double f;
      if (ParseFloatText(text.substr(0, text.size() - 1), f)) {
        n->is_complex = true;
        n->real = 0;
        n->imag = f;
        SimplifyComplex(*n);
        return n;
      }
    }
    std::uint64_t u = 0;
    std::int64_t i = 0;
    bool u_ok = false, i_ok = false;
    // The result is ignored because the flags say enough; a text that is no integer is tried as a
    // float below.
    ParseIntText(text, u, u_ok, i, i_ok);
    if (u_ok) {
      n->is_uint = true;
      n->uint64 = u;
    }
    if (i_ok) {
      n->is_int = true;
      n->int64 = i;
      // "-0" and "+0" are refused as unsigned for their sign, though zero fits; u is still 0 or
      // was set to 0.
      if (i == 0) {
        n->is_uint = true;
        n->uint64 = u;
      }
    }
    if (n->is_int) {
      n->is_float = true;
      n->float64 = static_cast<double>(n->int64);
    } else if (n->is_uint) {
      n->is_float = true;
      n->float64 = static_cast<double>(n->uint64);
    } else {
      double f;
      if (ParseFloatText(text, f)) {
        // Digits without point or exponent that got this far did not fit as an integer, such as
        // 18446744073709551616, and must not silently become a rounded float.
        if (text.find_first_of(".eEpP") == std::string::npos) Errorf("integer overflow: " + Quote(text));
        n->is_float = true;
        n->float64 = f;
        // The range must be tested before the cast, which is undefined for values that do not fit.
        // The upper bound 2^63 is excluded since INT64_MAX is one less. Casting back detects
        // fractions: 1.5 becomes 1 and differs, so it stays a float.
        if (!n->is_int && f >= -9223372036854775808.0 && f < 9223372036854775808.0 &&
            static_cast<double>(static_cast<std::int64_t>(f)) == f) {
          n->is_int = true;
          n->int64 = static_cast<std::int64_t>(f);
        }
        if (!n->is_uint && f >= 0 && f < 18446744073709551616.0 &&
            static_cast<double>(static_cast<std::uint64_t>(f)) == f) {
          n->is_uint = true;
          n->uint64 = static_cast<std::uint64_t>(f);
        }
      }
    }
    if (!n->is_int && !n->is_uint && !n->is_float) Errorf("illegal number syntax: " + Quote(text));
    return n;
  }

  static void SimplifyComplex(NumberNode& n) {
    // With no imaginary part the constant can serve as a real number too, so "4+0i" also gets its
    // float, integer and unsigned forms. is_complex stays set.
    if (n.imag == 0) {
      n.is_float = true;
      n.float64 = n.real;
      if (n.float64 >= -9223372036854775808.0 && n.float64 < 9223372036854775808.0 &&
          static_cast<double>(static_cast<std::int64_t>(n.float64)) == n.float64) {
        n.is_int = true;
        n.int64 = static_cast<std::int64_t>(n.float64);
      }
      if (n.float64 >= 0 && n.float64 < 18446744073709551616.0 &&
          static_cast<double>(static_cast<std::uint64_t>(n.float64)) == n.float64) {
        n.is_uint = true;
        n.uint64 = static_cast<std::uint64_t>(n.float64);
      }
    }
  }
};

}  // namespace

// Decides for Add whether a tree counts as a definition. A list is empty if all its nodes are, so
// one action or one non-blank character makes it non-empty; null covers a tree without a root.
bool IsEmptyTree(const Node* node) {
  if (node == nullptr) return true;
  switch (node->type) {
    case NodeType::List: {
      for (const auto& n : static_cast<const ListNode*>(node)->nodes) {
        if (!IsEmptyTree(n.get())) return false;
      }
      return true;
    }
    case NodeType::Text: {
      for (char c : static_cast<const TextNode*>(node)->text) {
        if (!IsSpace(static_cast<unsigned char>(c))) return false;
      }
      return true;
    }
    case NodeType::Comment: return true;
    default: return false;
  }
}

base::Expected<std::map<std::string, std::unique_ptr<Tree>>> Parse(std::string_view name, std::string_view text) {
  std::map<std::string, std::unique_ptr<Tree>> trees;
  // Outlives the parser declared below, so all its Room and RunDeep calls fall within this scope.
  deep_stack::Scope scope;
  try {
    Parser parser(name, text, trees);
    parser.ParseMain();
  } catch (const ParseError& e) {
    // Trees finished before the error are dropped with the local map; the caller gets either the
    // full set or the message.
    return base::MakeError(e.message);
  }
  return trees;
}

}  // namespace stowbay::gotemplate::parse
