#pragma once
// The parse tree of a template (internal to the template module). Node kinds and their text
// forms follow Go's text/template/parse, since execution errors quote a node's text form.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace velka::tmpl::detail {

/// The deepest nesting of control structures and parentheses a template may use. Templates are
/// user input; parsing and execution recurse along the nesting.
inline constexpr int kMaxNesting = 100;

enum class NodeType {
  Text, Action, Bool, Chain, Command, Dot, Field, Identifier, If, List, Nil, Number, Pipe, Range, String,
  Variable, With, Break, Continue, Else, End,
};

struct Node {
  Node(NodeType t, std::size_t p) : type(t), pos(p) {}
  virtual ~Node() = default;
  /// Appends the node's text form (Go's Node.String()).
  virtual void writeTo(std::string& out) const = 0;
  std::string str() const {
    std::string s;
    writeTo(s);
    return s;
  }
  NodeType type;
  std::size_t pos;  // byte offset in the template text
};
using NodePtr = std::unique_ptr<Node>;

struct TextNode : Node {
  TextNode(std::size_t p, std::string t) : Node(NodeType::Text, p), text(std::move(t)) {}
  void writeTo(std::string& out) const override { out += text; }
  std::string text;
};

struct DotNode : Node {
  explicit DotNode(std::size_t p) : Node(NodeType::Dot, p) {}
  void writeTo(std::string& out) const override { out += '.'; }
};

struct NilNode : Node {
  explicit NilNode(std::size_t p) : Node(NodeType::Nil, p) {}
  void writeTo(std::string& out) const override { out += "nil"; }
};

struct BoolNode : Node {
  BoolNode(std::size_t p, bool v) : Node(NodeType::Bool, p), value(v) {}
  void writeTo(std::string& out) const override { out += value ? "true" : "false"; }
  bool value;
};

struct NumberNode : Node {
  NumberNode(std::size_t p, std::string t) : Node(NodeType::Number, p), text(std::move(t)) {}
  void writeTo(std::string& out) const override { out += text; }
  std::string text;
  bool isInt = false;
  bool isFloat = false;
  bool uintOnly = false;  // fits only an unsigned 64-bit integer
  std::int64_t intValue = 0;
  double floatValue = 0;
};

struct StringNode : Node {
  StringNode(std::size_t p, std::string q, std::string t)
      : Node(NodeType::String, p), quoted(std::move(q)), text(std::move(t)) {}
  void writeTo(std::string& out) const override { out += quoted; }
  std::string quoted;  // as written, quotes included
  std::string text;    // the value
};

struct IdentifierNode : Node {
  IdentifierNode(std::size_t p, std::string n) : Node(NodeType::Identifier, p), name(std::move(n)) {}
  void writeTo(std::string& out) const override { out += name; }
  std::string name;
};

/// .A.B: the field names without dots.
struct FieldNode : Node {
  FieldNode(std::size_t p, std::vector<std::string> i) : Node(NodeType::Field, p), ident(std::move(i)) {}
  void writeTo(std::string& out) const override {
    for (const auto& f : ident) out += '.' + f;
  }
  std::vector<std::string> ident;
};

/// $x.A.B: the variable name ("$x") then the field names.
struct VariableNode : Node {
  VariableNode(std::size_t p, std::vector<std::string> i) : Node(NodeType::Variable, p), ident(std::move(i)) {}
  void writeTo(std::string& out) const override {
    for (std::size_t i = 0; i < ident.size(); ++i) out += (i ? "." : "") + ident[i];
  }
  std::vector<std::string> ident;
};

struct PipeNode;

struct CommandNode : Node {
  explicit CommandNode(std::size_t p) : Node(NodeType::Command, p) {}
  void writeTo(std::string& out) const override;
  std::vector<NodePtr> args;
};

struct PipeNode : Node {
  explicit PipeNode(std::size_t p) : Node(NodeType::Pipe, p) {}
  void writeTo(std::string& out) const override {
    for (std::size_t i = 0; i < decl.size(); ++i) {
      if (i) out += ", ";
      decl[i]->writeTo(out);
    }
    if (!decl.empty()) out += " := ";
    for (std::size_t i = 0; i < cmds.size(); ++i) {
      if (i) out += " | ";
      cmds[i]->writeTo(out);
    }
  }
  bool isAssign = false;
  std::vector<std::unique_ptr<VariableNode>> decl;
  std::vector<std::unique_ptr<CommandNode>> cmds;
};

inline void CommandNode::writeTo(std::string& out) const {
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (i) out += ' ';
    if (args[i]->type == NodeType::Pipe) {
      out += '(';
      args[i]->writeTo(out);
      out += ')';
    } else {
      args[i]->writeTo(out);
    }
  }
}

/// (pipeline).A.B or another term followed by fields.
struct ChainNode : Node {
  ChainNode(std::size_t p, NodePtr n) : Node(NodeType::Chain, p), node(std::move(n)) {}
  void writeTo(std::string& out) const override {
    if (node->type == NodeType::Pipe) {
      out += '(';
      node->writeTo(out);
      out += ')';
    } else {
      node->writeTo(out);
    }
    for (const auto& f : fields) out += '.' + f;
  }
  NodePtr node;
  std::vector<std::string> fields;
};

struct ListNode : Node {
  explicit ListNode(std::size_t p) : Node(NodeType::List, p) {}
  void writeTo(std::string& out) const override {
    for (const auto& n : nodes) n->writeTo(out);
  }
  std::vector<NodePtr> nodes;
};

struct ActionNode : Node {
  ActionNode(std::size_t p, std::unique_ptr<PipeNode> pp) : Node(NodeType::Action, p), pipe(std::move(pp)) {}
  void writeTo(std::string& out) const override {
    out += "{{";
    pipe->writeTo(out);
    out += "}}";
  }
  std::unique_ptr<PipeNode> pipe;
};

/// if, range and with.
struct BranchNode : Node {
  BranchNode(NodeType t, std::size_t p) : Node(t, p) {}
  void writeTo(std::string& out) const override {
    out += type == NodeType::If ? "{{if " : type == NodeType::Range ? "{{range " : "{{with ";
    pipe->writeTo(out);
    out += "}}";
    list->writeTo(out);
    if (elseList) {
      out += "{{else}}";
      elseList->writeTo(out);
    }
    out += "{{end}}";
  }
  std::unique_ptr<PipeNode> pipe;
  std::unique_ptr<ListNode> list;
  std::unique_ptr<ListNode> elseList;
};

/// break, continue, and the else and end markers that close lists while parsing.
struct KeywordNode : Node {
  KeywordNode(NodeType t, std::size_t p) : Node(t, p) {}
  void writeTo(std::string& out) const override {
    out += type == NodeType::Break      ? "{{break}}"
           : type == NodeType::Continue ? "{{continue}}"
           : type == NodeType::Else     ? "{{else}}"
                                        : "{{end}}";
  }
};

struct Tree {
  std::string name;
  std::string text;
  std::unique_ptr<ListNode> root;
};

}  // namespace velka::tmpl::detail
