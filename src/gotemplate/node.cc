/*
 * Frees parse trees and prints them back as template source, both without letting the depth of a
 * tree exhaust the call stack. For freeing, each node with children hands them over through
 * ReleaseChildren, and TearDown destroys them from a heap-allocated list. Printing does recurse
 * through Write, but lists and pipelines check the remaining stack first. Printed text is rebuilt
 * from the nodes, so spacing within an action is normalized.
 */
#include "gotemplate/node.h"

#include "gotemplate/deep_stack.h"
#include "gotemplate/format.h"

namespace stowbay::gotemplate::parse {

// Each node is stripped of its children before `next` goes out of scope. Its destructor calls
// TearDown again but finds nothing to release, so recursion stays one level deep. The call must
// come from the derived destructor: in ~Node the virtual ReleaseChildren would resolve to the
// empty base version.
void TearDown(Node& node) {
  std::vector<NodePtr> pending;
  node.ReleaseChildren(pending);
  while (!pending.empty()) {
    NodePtr next = std::move(pending.back());
    pending.pop_back();
    next->ReleaseChildren(pending);
  }
}

namespace {
// Null children are skipped, so TearDown can call into every entry of its list. Nulls do occur: a
// missing else list, a {{template}} without an argument, or a node dropped halfway through
// parsing.
template <class T>
void Release(std::unique_ptr<T>& child, std::vector<NodePtr>& out) {
  if (child) out.push_back(NodePtr(child.release()));
}
template <class T>
void Release(std::vector<std::unique_ptr<T>>& children, std::vector<NodePtr>& out) {
  for (auto& c : children) Release(c, out);
  children.clear();
}
}  // namespace

void ListNode::ReleaseChildren(std::vector<NodePtr>& out) { Release(nodes, out); }
void PipeNode::ReleaseChildren(std::vector<NodePtr>& out) {
  Release(decl, out);
  Release(cmds, out);
}
void CommandNode::ReleaseChildren(std::vector<NodePtr>& out) { Release(args, out); }
void ActionNode::ReleaseChildren(std::vector<NodePtr>& out) { Release(pipe, out); }
void ChainNode::ReleaseChildren(std::vector<NodePtr>& out) { Release(node, out); }
void BranchNode::ReleaseChildren(std::vector<NodePtr>& out) {
  Release(pipe, out);
  Release(list, out);
  Release(else_list, out);
}
void TemplateNode::ReleaseChildren(std::vector<NodePtr>& out) { Release(pipe, out); }

// Printed forms. Nesting runs through lists and pipelines; there, a deep
// tree moves on to a deep stack, or is cut short with "..." past that.

namespace {
template <class F>
bool WroteDeeper(std::string& out, F write) {
  // False means there is room and the caller should write the node itself. True means the output
  // has been dealt with, either by `write` calling the same Write again on a deep stack or by the
  // "..." mark.
  if (deep_stack::Room()) return false;
  if (!deep_stack::RunDeep(write)) out += "...";
  return true;
}
}  // namespace

void ListNode::Write(std::string& out) const {
  if (WroteDeeper(out, [&] { Write(out); })) return;
  for (const auto& n : nodes) n->Write(out);
}
void TextNode::Write(std::string& out) const { out += text; }
void CommentNode::Write(std::string& out) const {
  out += "{{";
  out += text;
  out += "}}";
}
void VariableNode::Write(std::string& out) const {
  for (std::size_t i = 0; i < ident.size(); ++i) {
    // The first part already carries its '$', so dots go between parts: {"$x", "A"} prints as
    // $x.A. FieldNode puts a dot before each part instead.
    if (i > 0) out.push_back('.');
    out += ident[i];
  }
}
void PipeNode::Write(std::string& out) const {
  if (WroteDeeper(out, [&] { Write(out); })) return;
  if (!decl.empty()) {
    for (std::size_t i = 0; i < decl.size(); ++i) {
      if (i > 0) out += ", ";
      decl[i]->Write(out);
    }
    out += is_assign ? " = " : " := ";
  }
  for (std::size_t i = 0; i < cmds.size(); ++i) {
    if (i > 0) out += " | ";
    cmds[i]->Write(out);
  }
}
void CommandNode::Write(std::string& out) const {
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (i > 0) out.push_back(' ');
    // PipeNode does not print its own parentheses, because the pipeline of an action or branch has
    // none. As an argument it needs them to stay one operand.
    if (args[i]->type == NodeType::Pipe) {
      out.push_back('(');
      args[i]->Write(out);
      out.push_back(')');
    } else {
      args[i]->Write(out);
    }
  }
}
void ActionNode::Write(std::string& out) const {
  out += "{{";
  pipe->Write(out);
  out += "}}";
}
void IdentifierNode::Write(std::string& out) const { out += ident; }
void DotNode::Write(std::string& out) const { out.push_back('.'); }
void NilNode::Write(std::string& out) const { out += "nil"; }
void FieldNode::Write(std::string& out) const {
  for (const auto& id : ident) {
    out.push_back('.');
    out += id;
  }
}
void ChainNode::Write(std::string& out) const {
  if (node->type == NodeType::Pipe) {
    out.push_back('(');
    node->Write(out);
    out.push_back(')');
  } else {
    node->Write(out);
  }
  for (const auto& f : field) {
    out.push_back('.');
    out += f;
  }
}
void BoolNode::Write(std::string& out) const { out += value ? "true" : "false"; }
void NumberNode::Write(std::string& out) const { out += text; }
void StringNode::Write(std::string& out) const { out += quoted; }
void EndNode::Write(std::string& out) const { out += "{{end}}"; }
void ElseNode::Write(std::string& out) const { out += "{{else}}"; }
void BreakNode::Write(std::string& out) const { out += "{{break}}"; }
void ContinueNode::Write(std::string& out) const { out += "{{continue}}"; }
void BranchNode::Write(std::string& out) const {
  const char* name = type == NodeType::If ? "if" : (type == NodeType::Range ? "range" : "with");
  out += "{{";
  out += name;
  out.push_back(' ');
  pipe->Write(out);
  out += "}}";
  list->Write(out);
  // An "else if" was parsed into an else list holding a nested branch, so it prints as
  // {{else}}{{if ...}} with two {{end}} marks.
  if (else_list) {
    out += "{{else}}";
    else_list->Write(out);
  }
  out += "{{end}}";
}
void TemplateNode::Write(std::string& out) const {
  out += "{{template ";
  // `name` holds the decoded text, so it has to be quoted again. StringNode keeps and prints its
  // original spelling.
  out += Quote(name);
  if (pipe) {
    out.push_back(' ');
    pipe->Write(out);
  }
  out += "}}";
}

}  // namespace stowbay::gotemplate::parse
