#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// Parse trees of Go templates: the node kinds of text/template/parse, with
// the same positions and printed forms, since execution errors quote both.
namespace stowbay::gotemplate::parse {

enum class NodeType {
  Text,
  Action,
  Bool,
  Chain,
  Command,
  Dot,
  Field,
  Identifier,
  If,
  List,
  Nil,
  Number,
  Pipe,
  Range,
  String,
  Template,
  Variable,
  With,
  Comment,
  Break,
  Continue,
  Else,  // parser-internal
  End,   // parser-internal
};

struct Tree;

struct Node;
using NodePtr = std::unique_ptr<Node>;

struct Node {
  Node(NodeType t, int p, const Tree* tr) : type(t), pos(p), tree(tr) {}
  Node(const Node&) = delete;
  Node& operator=(const Node&) = delete;
  virtual ~Node() = default;
  // Move the nodes this one owns to `out`; lets deep trees be freed without
  // recursion (see TearDown).
  virtual void ReleaseChildren(std::vector<NodePtr>& out) { (void)out; }
  // Append the node's template source form, as Go's Node.String.
  virtual void Write(std::string& out) const = 0;
  std::string String() const {
    std::string s;
    Write(s);
    return s;
  }

  NodeType type;
  int pos;  // byte offset in the parsed text
  const Tree* tree;
};

// Frees the nodes `node` owns, however deep, with a loop instead of
// recursion; the destructors of nodes with children call it.
void TearDown(Node& node);

struct ListNode : Node {
  ListNode(int p, const Tree* t) : Node(NodeType::List, p, t) {}
  ~ListNode() override { TearDown(*this); }
  void ReleaseChildren(std::vector<NodePtr>& out) override;
  void Write(std::string& out) const override;
  std::vector<NodePtr> nodes;
};

struct TextNode : Node {
  TextNode(int p, const Tree* t, std::string text) : Node(NodeType::Text, p, t), text(std::move(text)) {}
  void Write(std::string& out) const override;
  std::string text;
};

struct CommentNode : Node {
  CommentNode(int p, const Tree* t, std::string text) : Node(NodeType::Comment, p, t), text(std::move(text)) {}
  void Write(std::string& out) const override;
  std::string text;
};

struct VariableNode : Node {
  VariableNode(int p, const Tree* t, std::vector<std::string> ident)
      : Node(NodeType::Variable, p, t), ident(std::move(ident)) {}
  void Write(std::string& out) const override;
  std::vector<std::string> ident;  // "$x", then field names
};

struct CommandNode;

struct PipeNode : Node {
  PipeNode(int p, const Tree* t, int l) : Node(NodeType::Pipe, p, t), line(l) {}
  ~PipeNode() override { TearDown(*this); }
  void ReleaseChildren(std::vector<NodePtr>& out) override;
  void Write(std::string& out) const override;
  int line;
  bool is_assign = false;
  std::vector<std::unique_ptr<VariableNode>> decl;
  std::vector<std::unique_ptr<CommandNode>> cmds;
};

struct CommandNode : Node {
  CommandNode(int p, const Tree* t) : Node(NodeType::Command, p, t) {}
  ~CommandNode() override { TearDown(*this); }
  void ReleaseChildren(std::vector<NodePtr>& out) override;
  void Write(std::string& out) const override;
  std::vector<NodePtr> args;
};

struct ActionNode : Node {
  ActionNode(int p, const Tree* t, int l, std::unique_ptr<PipeNode> pipe)
      : Node(NodeType::Action, p, t), line(l), pipe(std::move(pipe)) {}
  ~ActionNode() override { TearDown(*this); }
  void ReleaseChildren(std::vector<NodePtr>& out) override;
  void Write(std::string& out) const override;
  int line;
  std::unique_ptr<PipeNode> pipe;
};

struct IdentifierNode : Node {
  IdentifierNode(int p, const Tree* t, std::string ident) : Node(NodeType::Identifier, p, t), ident(std::move(ident)) {}
  void Write(std::string& out) const override;
  std::string ident;
};

struct DotNode : Node {
  DotNode(int p, const Tree* t) : Node(NodeType::Dot, p, t) {}
  void Write(std::string& out) const override;
};

struct NilNode : Node {
  NilNode(int p, const Tree* t) : Node(NodeType::Nil, p, t) {}
  void Write(std::string& out) const override;
};

struct Type;

struct FieldNode : Node {
  FieldNode(int p, const Tree* t, std::vector<std::string> ident)
      : Node(NodeType::Field, p, t), ident(std::move(ident)), cache(this->ident.size()) {}
  void Write(std::string& out) const override;
  std::vector<std::string> ident;
  // Per identifier, the struct type last seen and its field's index, packed
  // as (index + 1) << 48 | type address; lets repeated executions skip the
  // lookup by name. Atomic so that one template may run on several threads.
  mutable std::vector<std::atomic<std::uint64_t>> cache;
};

struct ChainNode : Node {
  ChainNode(int p, const Tree* t, NodePtr node) : Node(NodeType::Chain, p, t), node(std::move(node)) {}
  ~ChainNode() override { TearDown(*this); }
  void ReleaseChildren(std::vector<NodePtr>& out) override;
  void Write(std::string& out) const override;
  NodePtr node;
  std::vector<std::string> field;
};

struct BoolNode : Node {
  BoolNode(int p, const Tree* t, bool v) : Node(NodeType::Bool, p, t), value(v) {}
  void Write(std::string& out) const override;
  bool value;
};

struct NumberNode : Node {
  NumberNode(int p, const Tree* t, std::string text) : Node(NodeType::Number, p, t), text(std::move(text)) {}
  void Write(std::string& out) const override;
  bool is_int = false;
  bool is_uint = false;
  bool is_float = false;
  bool is_complex = false;
  std::int64_t int64 = 0;
  std::uint64_t uint64 = 0;
  double float64 = 0;
  double real = 0;
  double imag = 0;
  std::string text;
};

struct StringNode : Node {
  StringNode(int p, const Tree* t, std::string quoted, std::string text)
      : Node(NodeType::String, p, t), quoted(std::move(quoted)), text(std::move(text)) {}
  void Write(std::string& out) const override;
  std::string quoted;
  std::string text;
};

struct EndNode : Node {
  EndNode(int p, const Tree* t) : Node(NodeType::End, p, t) {}
  void Write(std::string& out) const override;
};

struct ElseNode : Node {
  ElseNode(int p, const Tree* t, int l) : Node(NodeType::Else, p, t), line(l) {}
  void Write(std::string& out) const override;
  int line;
};

struct BreakNode : Node {
  BreakNode(int p, const Tree* t) : Node(NodeType::Break, p, t) {}
  void Write(std::string& out) const override;
};

struct ContinueNode : Node {
  ContinueNode(int p, const Tree* t) : Node(NodeType::Continue, p, t) {}
  void Write(std::string& out) const override;
};

// if, range and with share one shape.
struct BranchNode : Node {
  BranchNode(NodeType t, int p, const Tree* tr) : Node(t, p, tr) {}
  ~BranchNode() override { TearDown(*this); }
  void ReleaseChildren(std::vector<NodePtr>& out) override;
  void Write(std::string& out) const override;
  int line = 0;
  std::unique_ptr<PipeNode> pipe;
  std::unique_ptr<ListNode> list;
  std::unique_ptr<ListNode> else_list;
};

struct TemplateNode : Node {
  TemplateNode(int p, const Tree* t, int l, std::string name, std::unique_ptr<PipeNode> pipe)
      : Node(NodeType::Template, p, t), line(l), name(std::move(name)), pipe(std::move(pipe)) {}
  ~TemplateNode() override { TearDown(*this); }
  void ReleaseChildren(std::vector<NodePtr>& out) override;
  void Write(std::string& out) const override;
  int line;
  std::string name;
  std::unique_ptr<PipeNode> pipe;
};

// One named template: the body of the main text, of a {{define}} or of a {{block}}.
struct Tree {
  std::string name;
  std::string parse_name;               // name of the top-level template the text was parsed as
  std::shared_ptr<const std::string> text;  // the whole parsed text, for error positions
  std::unique_ptr<ListNode> root;
};

}  // namespace stowbay::gotemplate::parse
