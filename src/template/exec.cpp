// Execution of a parsed template: Go's text/template evaluation rules (fields, variables,
// pipelines with the previous value as last argument, truth, range over lists and maps in key
// order) and its built-in functions, with Go's error texts.

#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "base/text.h"
#include "template/fmt.h"
#include "template/parser.h"
#include "template/template.h"
#include "template/text.h"

namespace velka::tmpl {

namespace detail {

namespace {

/// Thrown inside the executor only; execute() turns it into an error value.
struct ExecFailure {
  std::string text;
};

enum class Flow { Normal, Break, Continue };

/// How an argument is handed to a function, after Go's parameter types: reflect.Value keeps a
/// missing value as it is, interface{} turns it into nil, string wants a text.
enum class Param { Value, Any, String };

struct Builtin {
  std::string_view name;
  std::vector<Param> fixed;
  std::optional<Param> variadic;
};

const std::vector<Builtin>& builtins() {
  static const std::vector<Builtin> kBuiltins = {
      {"and", {Param::Value}, Param::Value},
      {"or", {Param::Value}, Param::Value},
      {"not", {Param::Value}, std::nullopt},
      {"len", {Param::Value}, std::nullopt},
      {"index", {Param::Value}, Param::Value},
      {"print", {}, Param::Any},
      {"println", {}, Param::Any},
      {"printf", {Param::String}, Param::Any},
      {"join", {Param::Any, Param::Any}, std::nullopt},
      {"eq", {Param::Value}, Param::Value},
      {"ne", {Param::Value, Param::Value}, std::nullopt},
      {"lt", {Param::Value, Param::Value}, std::nullopt},
      {"le", {Param::Value, Param::Value}, std::nullopt},
      {"gt", {Param::Value, Param::Value}, std::nullopt},
      {"ge", {Param::Value, Param::Value}, std::nullopt},
      {"html", {}, Param::Any},
      {"js", {}, Param::Any},
      {"urlquery", {}, Param::Any},
      {"slice", {Param::Value}, Param::Value},
  };
  return kBuiltins;
}

const Builtin* findBuiltin(std::string_view name) {
  for (const auto& b : builtins())
    if (b.name == name) return &b;
  return nullptr;
}

bool isTrue(const Value& v) {
  using K = Value::Kind;
  switch (v.kind()) {
    case K::Missing:
    case K::Nil: return false;
    case K::Bool: return v.asBool();
    case K::Int: return v.asInt() != 0;
    case K::Double: return v.asDouble() != 0;
    case K::String: return !v.asString().empty();
    case K::List: return !v.asList().empty();
    case K::Map: return !v.asMap().empty();
    case K::Record:
    case K::Error: return true;
  }
  return false;
}

// Comparison, as Go's eq/lt: basic kinds compare among themselves; nil compares with anything.
enum class Basic { Invalid, Bool, Int, Float, String };

Basic basicKind(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::Bool: return Basic::Bool;
    case Value::Kind::Int: return Basic::Int;
    case Value::Kind::Double: return Basic::Float;
    case Value::Kind::String: return Basic::String;
    default: return Basic::Invalid;
  }
}

using Outcome = std::expected<Value, std::string>;

std::expected<bool, std::string> eq(const Value& a, const std::vector<Value>& others) {
  if (others.empty()) return std::unexpected("missing argument for comparison");
  Basic k1 = basicKind(a);
  for (const auto& b : others) {
    Basic k2 = basicKind(b);
    bool truth = false;
    if (k1 != k2) {
      if (!a.isNil() && !b.isNil()) return std::unexpected("incompatible types for comparison");
    } else {
      switch (k1) {
        case Basic::Bool: truth = a.asBool() == b.asBool(); break;
        case Basic::Int: truth = a.asInt() == b.asInt(); break;
        case Basic::Float: truth = a.asDouble() == b.asDouble(); break;
        case Basic::String: truth = a.asString() == b.asString(); break;
        case Basic::Invalid:
          if (a.kind() != b.kind() && !a.isNil() && !b.isNil())
            return std::unexpected("non-comparable types " + sprintf("%s", {a}) + ": " + a.typeName() + ", " +
                                   b.typeName() + ": " + b.toString());
          if (a.isNil() || b.isNil()) {
            truth = a.isNil() == b.isNil();
          } else if (a.kind() == Value::Kind::Error) {
            truth = a.asString() == b.asString();
          } else {
            return std::unexpected("non-comparable type " + sprintf("%s", {b}) + ": " + b.typeName());
          }
          break;
      }
    }
    if (truth) return true;
  }
  return false;
}

std::expected<bool, std::string> lt(const Value& a, const Value& b) {
  Basic k1 = basicKind(a);
  Basic k2 = basicKind(b);
  if (k1 == Basic::Invalid || k2 == Basic::Invalid) return std::unexpected("invalid type for comparison");
  if (k1 != k2) return std::unexpected("incompatible types for comparison");
  switch (k1) {
    case Basic::Float: return a.asDouble() < b.asDouble();
    case Basic::Int: return a.asInt() < b.asInt();
    case Basic::String: return a.asString() < b.asString();
    default: return std::unexpected("invalid type for comparison");
  }
}

std::expected<bool, std::string> le(const Value& a, const Value& b) {
  auto less = lt(a, b);
  if (!less || *less) return less;
  return eq(a, {b});
}

Outcome length(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::List: return Value(v.asList().size());
    case Value::Kind::Map: return Value(v.asMap().size());
    case Value::Kind::String: return Value(v.asString().size());
    case Value::Kind::Missing:
    case Value::Kind::Nil: return std::unexpected("len of nil pointer");
    default: return std::unexpected("len of type " + v.typeName());
  }
}

Outcome index(Value item, const std::vector<Value>& indexes) {
  if (item.isNil()) return std::unexpected("index of untyped nil");
  for (const auto& idx : indexes) {
    switch (item.kind()) {
      case Value::Kind::List:
      case Value::Kind::String: {
        if (idx.isNil()) return std::unexpected("cannot index slice/array with nil");
        if (idx.kind() != Value::Kind::Int) return std::unexpected("cannot index slice/array with type " + idx.typeName());
        std::int64_t x = idx.asInt();
        std::size_t size = item.kind() == Value::Kind::List ? item.asList().size() : item.asString().size();
        if (x < 0 || static_cast<std::uint64_t>(x) >= size) return std::unexpected("index out of range: " + std::to_string(x));
        if (item.kind() == Value::Kind::List)
          item = item.asList()[static_cast<std::size_t>(x)];
        else
          item = Value(static_cast<unsigned char>(item.asString()[static_cast<std::size_t>(x)]));
        break;
      }
      case Value::Kind::Map: {
        if (idx.isNil()) return std::unexpected("value is nil; should be of type string");
        if (idx.kind() != Value::Kind::String)
          return std::unexpected("value has type " + idx.typeName() + "; should be string");
        auto it = item.asMap().find(idx.asString());
        item = it != item.asMap().end() ? it->second : item.mapZero();
        break;
      }
      case Value::Kind::Missing:
      case Value::Kind::Nil:
        return std::unexpected("index of nil pointer");
      default:
        return std::unexpected("can't index item of type " + item.typeName());
    }
  }
  return item;
}

/// join LIST SEP, or join SEP LIST (the order of pipelines: .List | join ", ").
Outcome join(const Value& a, const Value& b) {
  auto listLike = [](const Value& v) { return v.kind() == Value::Kind::List || v.isNil(); };
  const Value* list = nullptr;
  const Value* sep = nullptr;
  if (listLike(a) && b.kind() == Value::Kind::String) {
    list = &a;
    sep = &b;
  } else if (a.kind() == Value::Kind::String && listLike(b)) {
    list = &b;
    sep = &a;
  } else {
    return std::unexpected("join wants a list and a separator text, got " + a.typeName() + " and " + b.typeName());
  }
  std::string out;
  bool first = true;
  for (const auto& item : list->asList()) {
    if (!first) out += sep->asString();
    first = false;
    out += item.kind() == Value::Kind::String ? item.asString() : item.toString();
  }
  return Value(std::move(out));
}

/// The text the escaping functions work on: a single text argument as it is, anything else as
/// print would write it.
std::string escaperText(const std::vector<Value>& args) {
  if (args.size() == 1 && args[0].kind() == Value::Kind::String) return args[0].asString();
  return sprint(args);
}

std::string htmlEscape(std::string_view s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '\0': out += "\uFFFD"; break;
      case '"': out += "&#34;"; break;
      case '\'': out += "&#39;"; break;
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string jsEscape(std::string_view s) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    auto c = static_cast<unsigned char>(s[i]);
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
            out += kHex[c >> 4];
            out += kHex[c & 15];
          } else {
            out += static_cast<char>(c);
          }
      }
      continue;
    }
    // An invalid byte decodes as U+FFFD, which is printable: the byte is kept, as in Go.
    Rune r = decodeRune(s, i);
    if (isPrint(r.value)) {
      out.append(s.substr(i, r.width));
    } else {
      char buf[16];
      std::snprintf(buf, sizeof buf, "\\u%04X", static_cast<unsigned>(r.value));
      out += buf;
    }
    i += r.width - 1;
  }
  return out;
}

std::string queryEscape(std::string_view s) {
  std::string out;
  for (char c : s) {
    bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
                c == '.' || c == '~';
    if (keep) {
      out += c;
    } else if (c == ' ') {
      out += '+';
    } else {
      text::appendPercentEscaped(out, static_cast<unsigned char>(c));
    }
  }
  return out;
}

std::expected<std::size_t, std::string> sliceIndex(const Value& index, std::size_t cap) {
  if (index.isNil()) return std::unexpected("cannot index slice/array with nil");
  if (index.kind() != Value::Kind::Int) return std::unexpected("cannot index slice/array with type " + index.typeName());
  std::int64_t x = index.asInt();
  if (x < 0 || static_cast<std::uint64_t>(x) > cap) return std::unexpected("index out of range: " + std::to_string(x));
  return static_cast<std::size_t>(x);
}

/// slice ITEM [LOW [HIGH [MAX]]]: item[low:high] of a list or a text (bytes), as Go's slice.
Outcome slice(const Value& item, const std::vector<Value>& indexes) {
  if (item.isNil()) return std::unexpected("slice of untyped nil");
  if (indexes.size() > 3) return std::unexpected("too many slice indexes: " + std::to_string(indexes.size()));
  std::size_t cap = 0;
  if (item.kind() == Value::Kind::String) {
    if (indexes.size() == 3) return std::unexpected("cannot 3-index slice a string");
    cap = item.asString().size();
  } else if (item.kind() == Value::Kind::List) {
    cap = item.asList().size();
  } else {
    return std::unexpected("can't slice item of type " + item.typeName());
  }
  std::size_t idx[3] = {0, cap, cap};
  for (std::size_t i = 0; i < indexes.size(); ++i) {
    auto x = sliceIndex(indexes[i], cap);
    if (!x) return std::unexpected(x.error());
    idx[i] = *x;
  }
  if (idx[0] > idx[1]) return std::unexpected("invalid slice index: " + std::to_string(idx[0]) + " > " + std::to_string(idx[1]));
  if (indexes.size() == 3 && idx[1] > idx[2])
    return std::unexpected("invalid slice index: " + std::to_string(idx[1]) + " > " + std::to_string(idx[2]));
  if (item.kind() == Value::Kind::String) return Value(item.asString().substr(idx[0], idx[1] - idx[0]));
  const auto& list = item.asList();
  return Value::list(std::vector<Value>(list.begin() + static_cast<std::ptrdiff_t>(idx[0]),
                                        list.begin() + static_cast<std::ptrdiff_t>(idx[1])));
}

Outcome callBuiltin(std::string_view name, const std::vector<Value>& args) {
  auto flag = [](std::expected<bool, std::string> r) -> Outcome {
    if (!r) return std::unexpected(r.error());
    return Value(*r);
  };
  if (name == "not") return Value(!isTrue(args[0]));
  if (name == "len") return length(args[0]);
  if (name == "index") return index(args[0], std::vector<Value>(args.begin() + 1, args.end()));
  if (name == "print") return Value(sprint(args));
  if (name == "println") return Value(sprintln(args));
  if (name == "printf") return Value(sprintf(args[0].asString(), std::vector<Value>(args.begin() + 1, args.end())));
  if (name == "join") return join(args[0], args[1]);
  if (name == "html") return Value(htmlEscape(escaperText(args)));
  if (name == "js") return Value(jsEscape(escaperText(args)));
  if (name == "urlquery") return Value(queryEscape(escaperText(args)));
  if (name == "slice") return slice(args[0], std::vector<Value>(args.begin() + 1, args.end()));
  if (name == "eq") return flag(eq(args[0], std::vector<Value>(args.begin() + 1, args.end())));
  if (name == "ne") {
    auto r = eq(args[0], {args[1]});
    if (!r) return std::unexpected(r.error());
    return Value(!*r);
  }
  if (name == "lt") return flag(lt(args[0], args[1]));
  if (name == "le") return flag(le(args[0], args[1]));
  if (name == "gt") {
    auto r = le(args[0], args[1]);
    if (!r) return std::unexpected(r.error());
    return Value(!*r);
  }
  if (name == "ge") {
    auto r = lt(args[0], args[1]);
    if (!r) return std::unexpected(r.error());
    return Value(!*r);
  }
  return std::unexpected("unknown function");
}

using Args = std::vector<const Node*>;
using Final = std::optional<Value>;

class State {
 public:
  State(const Tree& tree, const std::function<void(std::string_view)>& write, const Value& data)
      : tree_(tree), write_(write) {
    vars_.emplace_back("$", data);
  }

  Flow walk(const Value& dot, const Node& node) {
    at(node);
    switch (node.type) {
      case NodeType::Action: {
        const auto& action = static_cast<const ActionNode&>(node);
        Value v = evalPipeline(dot, action.pipe.get());
        if (action.pipe->decl.empty()) {
          at(node);
          write_(formatValue(v, false));
        }
        return Flow::Normal;
      }
      case NodeType::Break: return Flow::Break;
      case NodeType::Continue: return Flow::Continue;
      case NodeType::If:
      case NodeType::With: return walkIfOrWith(dot, static_cast<const BranchNode&>(node));
      case NodeType::Range: return walkRange(dot, static_cast<const BranchNode&>(node));
      case NodeType::List:
        for (const auto& n : static_cast<const ListNode&>(node).nodes) {
          Flow f = walk(dot, *n);
          if (f != Flow::Normal) return f;
        }
        return Flow::Normal;
      case NodeType::Text:
        write_(static_cast<const TextNode&>(node).text);
        return Flow::Normal;
      default:
        errorf("unknown node: " + node.str());
    }
  }

 private:
  void at(const Node& node) { node_ = &node; }

  [[noreturn]] void errorf(const std::string& message) {
    std::string text = "template: " + tree_.name + ": ";
    if (node_) {
      std::size_t pos = node_->pos;
      std::string_view before = std::string_view(tree_.text).substr(0, pos);
      auto nl = before.rfind('\n');
      std::size_t col = nl == std::string_view::npos ? pos : pos - nl - 1;
      std::size_t line = 1 + static_cast<std::size_t>(std::count(before.begin(), before.end(), '\n'));
      text = "template: " + tree_.name + ":" + std::to_string(line) + ":" + std::to_string(col) + ": executing " +
             quote(tree_.name) + " at <" + node_->str() + ">: ";
    }
    throw ExecFailure{text + message};
  }

  Flow walkIfOrWith(const Value& dot, const BranchNode& node) {
    std::size_t mark = vars_.size();
    Value v = evalPipeline(dot, node.pipe.get());
    Flow f = Flow::Normal;
    if (isTrue(v))
      f = walk(node.type == NodeType::With ? v : dot, *node.list);
    else if (node.elseList)
      f = walk(dot, *node.elseList);
    vars_.resize(mark);
    return f;
  }

  Flow walkRange(const Value& dot, const BranchNode& node) {
    at(node);
    std::size_t mark = vars_.size();
    Value v = evalPipeline(dot, node.pipe.get());
    std::size_t bodyMark = vars_.size();
    std::size_t decls = node.pipe->decl.size();
    auto iteration = [&](const Value& key, const Value& elem) {
      if (decls > 0) vars_[vars_.size() - 1].second = elem;
      if (decls > 1) vars_[vars_.size() - 2].second = key;
      Flow f = walk(elem, *node.list);
      vars_.resize(bodyMark);
      return f;
    };
    bool ranged = false;
    switch (v.kind()) {
      case Value::Kind::List:
        for (std::size_t i = 0; i < v.asList().size(); ++i) {
          ranged = true;
          if (iteration(Value(i), v.asList()[i]) == Flow::Break) break;
        }
        break;
      case Value::Kind::Map:
        for (const auto& [key, elem] : v.asMap()) {
          ranged = true;
          if (iteration(Value(key), elem) == Flow::Break) break;
        }
        break;
      case Value::Kind::Missing:
      case Value::Kind::Nil:
        break;
      default:
        errorf("range can't iterate over " + v.toString());
    }
    Flow f = Flow::Normal;
    if (!ranged && node.elseList) f = walk(dot, *node.elseList);
    vars_.resize(mark);
    return f;
  }

  Value evalPipeline(const Value& dot, const PipeNode* pipe) {
    if (!pipe) return Value::missing();
    at(*pipe);
    Final value;
    for (const auto& cmd : pipe->cmds) value = evalCommand(dot, *cmd, value);
    // A nil taken from the data is "no value" here, as Go's nil interface{} values are.
    Value result = value && value->kind() != Value::Kind::Nil ? *value : Value::missing();
    for (const auto& var : pipe->decl) {
      if (pipe->isAssign)
        setVar(var->ident[0], result);
      else
        vars_.emplace_back(var->ident[0], result);
    }
    return result;
  }

  void setVar(const std::string& name, const Value& value) {
    for (auto it = vars_.rbegin(); it != vars_.rend(); ++it) {
      if (it->first == name) {
        it->second = value;
        return;
      }
    }
    errorf("undefined variable: " + name);
  }

  Value varValue(const std::string& name) {
    for (auto it = vars_.rbegin(); it != vars_.rend(); ++it)
      if (it->first == name) return it->second;
    errorf("undefined variable: " + name);
  }

  static Args argsOf(const CommandNode& cmd) {
    Args out;
    for (const auto& a : cmd.args) out.push_back(a.get());
    return out;
  }

  void notAFunction(const Args& args, const Final& final) {
    if (args.size() > 1 || final) errorf("can't give argument to non-function " + args[0]->str());
  }

  Value evalCommand(const Value& dot, const CommandNode& cmd, const Final& final) {
    const Node& first = *cmd.args[0];
    Args args = argsOf(cmd);
    switch (first.type) {
      case NodeType::Field: return evalFieldNode(dot, static_cast<const FieldNode&>(first), args, final);
      case NodeType::Chain: return evalChainNode(dot, static_cast<const ChainNode&>(first), args, final);
      case NodeType::Identifier:
        return evalFunction(dot, static_cast<const IdentifierNode&>(first), cmd, args, final);
      case NodeType::Pipe:
        notAFunction(args, final);
        return evalPipeline(dot, static_cast<const PipeNode*>(&first));
      case NodeType::Variable: return evalVariableNode(dot, static_cast<const VariableNode&>(first), args, final);
      default: break;
    }
    at(first);
    notAFunction(args, final);
    switch (first.type) {
      case NodeType::Bool: return Value(static_cast<const BoolNode&>(first).value);
      case NodeType::Dot: return dot;
      case NodeType::Nil: errorf("nil is not a command");
      case NodeType::Number: return idealConstant(static_cast<const NumberNode&>(first));
      case NodeType::String: return Value(static_cast<const StringNode&>(first).text);
      default: errorf("can't evaluate command " + quote(first.str()));
    }
  }

  Value idealConstant(const NumberNode& n) {
    at(n);
    bool hexInt = n.text.size() > 2 && n.text[0] == '0' && (n.text[1] == 'x' || n.text[1] == 'X') &&
                  n.text.find_first_of("pP") == std::string::npos;
    bool runeInt = !n.text.empty() && n.text[0] == '\'';
    if (n.isFloat && !hexInt && !runeInt && n.text.find_first_of(".eEpP") != std::string::npos)
      return Value(n.floatValue);
    if (n.isInt) return Value(n.intValue);
    if (n.uintOnly) errorf(n.text + " overflows int");
    return Value::missing();
  }

  Value evalFieldNode(const Value& dot, const FieldNode& field, const Args& args, const Final& final) {
    at(field);
    return evalFieldChain(dot, dot, field, field.ident, args, final);
  }

  Value evalChainNode(const Value& dot, const ChainNode& chain, const Args& args, const Final& final) {
    at(chain);
    if (chain.node->type == NodeType::Nil) errorf("indirection through explicit nil in " + chain.str());
    Value receiver = evalArg(dot, std::nullopt, *chain.node);
    return evalFieldChain(dot, receiver, chain, chain.fields, args, final);
  }

  Value evalVariableNode(const Value& dot, const VariableNode& variable, const Args& args, const Final& final) {
    at(variable);
    Value value = varValue(variable.ident[0]);
    if (variable.ident.size() == 1) {
      notAFunction(args, final);
      return value;
    }
    return evalFieldChain(dot, value, variable, std::vector<std::string>(variable.ident.begin() + 1, variable.ident.end()),
                          args, final);
  }

  Value evalFieldChain(const Value& dot, Value receiver, const Node& node, const std::vector<std::string>& ident,
                       const Args& args, const Final& final) {
    for (std::size_t i = 0; i + 1 < ident.size(); ++i) receiver = evalField(dot, ident[i], node, {}, std::nullopt, receiver);
    return evalField(dot, ident.back(), node, args, final, receiver);
  }

  /// A method of the value with no parameters (Error of errors, String of records with a text).
  Value callMethod(const std::string& name, const Args& args, const Final& final, std::string result) {
    std::size_t numIn = (args.empty() ? 0 : args.size() - 1) + (final ? 1 : 0);
    if (numIn != 0) errorf("wrong number of args for " + name + ": want 0 got " + std::to_string(numIn));
    return Value(std::move(result));
  }

  Value evalField(const Value& dot, const std::string& name, const Node& node, const Args& args, const Final& final,
                  const Value& receiver) {
    (void)dot;
    (void)node;
    bool hasArgs = args.size() > 1 || final;
    switch (receiver.kind()) {
      case Value::Kind::Missing:
        return Value::missing();
      case Value::Kind::Nil:
        errorf("nil pointer evaluating interface {}." + name);
      case Value::Kind::Error:
        if (name == "Error") return callMethod(name, args, final, receiver.asString());
        break;
      case Value::Kind::Record:
        if (const Value* f = receiver.field(name)) {
          if (hasArgs) errorf(name + " has arguments but cannot be invoked as function");
          return *f;
        }
        if (name == "String" && receiver.recordText()) return callMethod(name, args, final, *receiver.recordText());
        break;
      case Value::Kind::Map: {
        if (hasArgs) errorf(name + " is not a method but has arguments");
        auto it = receiver.asMap().find(name);
        return it != receiver.asMap().end() ? it->second : Value::missing();
      }
      default:
        break;
    }
    errorf("can't evaluate field " + name + " in type " + receiver.typeName());
  }

  Value evalFunction(const Value& dot, const IdentifierNode& ident, const Node& cmd, const Args& args,
                     const Final& final) {
    at(ident);
    const Builtin* fn = findBuiltin(ident.name);
    if (!fn) errorf(quote(ident.name) + " is not a defined function");
    return evalCall(dot, *fn, cmd, args, final);
  }

  Value evalCall(const Value& dot, const Builtin& fn, const Node& node, const Args& allArgs, const Final& final) {
    Args args = allArgs.empty() ? Args{} : Args(allArgs.begin() + 1, allArgs.end());
    std::string name(fn.name);
    std::size_t numIn = args.size() + (final ? 1 : 0);
    std::size_t numFixed = fn.fixed.size();
    if (fn.variadic) {
      if (numIn < numFixed)
        errorf("wrong number of args for " + name + ": want at least " + std::to_string(numFixed) + " got " +
               std::to_string(args.size()));
    } else if (numIn != numFixed) {
      errorf("wrong number of args for " + name + ": want " + std::to_string(numFixed) + " got " + std::to_string(numIn));
    }

    if (name == "and" || name == "or") {
      Value v = Value::missing();
      for (const Node* arg : args) {
        v = evalArg(dot, Param::Value, *arg);
        if (isTrue(v) == (name == "or")) return v;
      }
      if (final) v = validateType(*final, Param::Value);
      return v;
    }

    std::vector<Value> argv;
    argv.reserve(numIn);
    std::size_t i = 0;
    for (; i < numFixed && i < args.size(); ++i) argv.push_back(evalArg(dot, fn.fixed[i], *args[i]));
    if (fn.variadic)
      for (; i < args.size(); ++i) argv.push_back(evalArg(dot, *fn.variadic, *args[i]));
    if (final) {
      Param p = fn.variadic && numIn - 1 >= numFixed ? *fn.variadic : fn.fixed[numIn - 1];
      argv.push_back(validateType(*final, p));
    }
    auto result = callBuiltin(fn.name, argv);
    if (!result) {
      at(node);
      errorf("error calling " + name + ": " + result.error());
    }
    return std::move(*result);
  }

  Value validateType(const Value& value, std::optional<Param> param) {
    if (!param) return value;
    switch (*param) {
      case Param::Value: return value;
      case Param::Any: return value.kind() == Value::Kind::Missing ? Value() : value;
      case Param::String:
        if (value.kind() == Value::Kind::Missing) errorf("invalid value; expected string");
        if (value.kind() != Value::Kind::String)
          errorf("wrong type for value; expected string; got " +
                 std::string(value.kind() == Value::Kind::Nil ? "interface {}" : value.typeName()));
        return value;
    }
    return value;
  }

  Value evalArg(const Value& dot, std::optional<Param> param, const Node& n) {
    at(n);
    switch (n.type) {
      case NodeType::Dot: return validateType(dot, param);
      case NodeType::Nil:
        if (param == Param::String) errorf("cannot assign nil to string");
        return param == Param::Any ? Value() : Value::missing();
      case NodeType::Field:
        return validateType(evalFieldNode(dot, static_cast<const FieldNode&>(n), {&n}, std::nullopt), param);
      case NodeType::Variable:
        return validateType(evalVariableNode(dot, static_cast<const VariableNode&>(n), {}, std::nullopt), param);
      case NodeType::Pipe: return validateType(evalPipeline(dot, static_cast<const PipeNode*>(&n)), param);
      case NodeType::Identifier:
        return validateType(evalFunction(dot, static_cast<const IdentifierNode&>(n), n, {}, std::nullopt), param);
      case NodeType::Chain:
        return validateType(evalChainNode(dot, static_cast<const ChainNode&>(n), {}, std::nullopt), param);
      default: break;
    }
    if (param == Param::String) {
      if (n.type == NodeType::String) return Value(static_cast<const StringNode&>(n).text);
      errorf("expected string; found " + n.str());
    }
    switch (n.type) {
      case NodeType::Bool: return Value(static_cast<const BoolNode&>(n).value);
      case NodeType::Number: return idealConstant(static_cast<const NumberNode&>(n));
      case NodeType::String: return Value(static_cast<const StringNode&>(n).text);
      default: errorf("can't handle assignment of " + n.str() + " to empty interface argument");
    }
  }

  const Tree& tree_;
  const std::function<void(std::string_view)>& write_;
  const Node* node_ = nullptr;
  std::vector<std::pair<std::string, Value>> vars_;
};

}  // namespace

bool isFunction(std::string_view name) { return findBuiltin(name) != nullptr; }

}  // namespace detail

std::expected<Template, Error> Template::parse(std::string name, std::string_view text) {
  auto tree = detail::parseTree(std::move(name), text);
  if (!tree) return std::unexpected(Error(tree.error()));
  return Template(std::move(*tree));
}

std::expected<void, Error> Template::execute(const Value& data,
                                             const std::function<void(std::string_view)>& write) const {
  try {
    detail::State state(*tree_, write, data);
    state.walk(data, *tree_->root);
  } catch (const detail::ExecFailure& failure) {
    return std::unexpected(Error(failure.text));
  }
  return {};
}

std::expected<std::string, Error> Template::render(const Value& data) const {
  std::string out;
  auto done = execute(data, [&](std::string_view s) { out.append(s); });
  if (!done) return std::unexpected(done.error());
  return out;
}

const std::string& Template::name() const { return tree_->name; }

}  // namespace velka::tmpl
