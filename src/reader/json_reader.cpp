#include "reader/json_reader.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <vector>

#include "base/json.h"
#include "message/kinds.h"

namespace velka::reader {

using json = nlohmann::ordered_json;

namespace {

// Builds one value from parser events. Numbers, texts and keys are moved in, never copied.
class ValueBuilder {
 public:
  bool active() const { return active_; }
  bool done() const { return active_ && stack_.empty(); }
  json take() {
    active_ = false;
    return std::move(value_);
  }

  void scalar(json&& v) {
    if (!active_) {
      begin();
      value_ = std::move(v);
      return;
    }
    place(std::move(v));
  }
  void open(json&& container) {
    if (!active_) {
      begin();
      value_ = std::move(container);
      stack_.push_back(&value_);
      return;
    }
    stack_.push_back(place(std::move(container)));
  }
  void key(std::string& k) { key_ = std::move(k); }
  void close() { stack_.pop_back(); }

 private:
  void begin() {
    active_ = true;
    stack_.clear();
  }
  json* place(json&& v) {
    json& parent = *stack_.back();
    if (parent.is_array()) {
      parent.push_back(std::move(v));
      return &parent.back();
    }
    json& slot = parent[std::move(key_)];
    slot = std::move(v);
    return &slot;
  }

  bool active_ = false;
  json value_;
  std::vector<json*> stack_;
  std::string key_;
};

// Shared handling of syntax errors: the first one is kept with the byte offset in the source.
class ErrorSink {
 public:
  explicit ErrorSink(ByteSource& src) : src_(src) {}
  bool syntax(const nlohmann::detail::exception& ex) {
    if (error_) return false;
    std::string text = ex.what();
    // "[json.exception.parse_error.101] parse error at line 1, column 5: syntax error ..."
    if (auto close = text.find("] "); text.starts_with("[json.exception") && close != std::string::npos)
      text.erase(0, close + 2);
    if (auto colon = text.find(": "); text.starts_with("parse error at line") && colon != std::string::npos)
      text.erase(0, colon + 2);
    error_ = Error("invalid JSON at byte " + std::to_string(src_.offset()) + ": " + text);
    return false;
  }
  bool fail(Error e) {
    if (!error_) error_ = std::move(e);
    return false;
  }
  // Counts a list or object opening (false past the deepest nesting accepted) and closing.
  bool enter() {
    if (++depth_ > velka::json::kMaxDepth) return fail(velka::json::depthError(src_.offset() - 1));
    return true;
  }
  void leave() { --depth_; }
  std::optional<Error>& error() { return error_; }

 private:
  ByteSource& src_;
  std::optional<Error> error_;
  std::size_t depth_ = 0;
};

// Whole documents as one value.
class ValueHandler : public nlohmann::json_sax<json> {
 public:
  explicit ValueHandler(ByteSource& src) : errors_(src) {}

  bool null() override { return b_.scalar(nullptr), true; }
  bool boolean(bool v) override { return b_.scalar(v), true; }
  bool number_integer(number_integer_t v) override { return b_.scalar(v), true; }
  bool number_unsigned(number_unsigned_t v) override { return b_.scalar(v), true; }
  bool number_float(number_float_t v, const string_t&) override { return b_.scalar(v), true; }
  bool string(string_t& v) override { return b_.scalar(std::move(v)), true; }
  bool binary(binary_t&) override { return true; }
  bool start_object(std::size_t) override { return errors_.enter() && (b_.open(json::object()), true); }
  bool key(string_t& k) override { return b_.key(k), true; }
  bool end_object() override { return errors_.leave(), b_.close(), true; }
  bool start_array(std::size_t) override { return errors_.enter() && (b_.open(json::array()), true); }
  bool end_array() override { return errors_.leave(), b_.close(), true; }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) override {
    return errors_.syntax(ex);
  }

  ValueBuilder b_;
  ErrorSink errors_;
};

// A document whose list member `member` is handed over element by element; with an empty
// member the document itself is the list.
class ElementHandler : public nlohmann::json_sax<json> {
 public:
  ElementHandler(ByteSource& src, std::string_view member, std::string_view typeName,
                 const std::function<Status(json&&)>& onElement)
      : errors_(src),
        member_(member),
        typeName_(typeName),
        onElement_(onElement),
        listDepth_(member.empty() ? 1 : 2) {}

  bool null() override { return scalar(nullptr, "null"); }
  bool boolean(bool v) override { return scalar(v, "bool"); }
  bool number_integer(number_integer_t v) override { return scalar(v, "number"); }
  bool number_unsigned(number_unsigned_t v) override { return scalar(v, "number"); }
  bool number_float(number_float_t v, const string_t&) override { return scalar(v, "number"); }
  bool string(string_t& v) override { return scalar(std::move(v), "string"); }
  bool binary(binary_t&) override { return true; }

  bool start_object(std::size_t) override { return errors_.enter() && open(json::object(), "object"); }
  bool start_array(std::size_t) override { return errors_.enter() && open(json::array(), "array"); }
  bool end_object() override { return errors_.leave(), close(); }
  bool end_array() override { return errors_.leave(), close(); }
  bool key(string_t& k) override {
    if (!listOpen_ && depth_ == 1 && !member_.empty()) {
      inMember_ = k == member_;
      return true;
    }
    if (inElement()) b_.key(k);
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) override {
    return errors_.syntax(ex);
  }

  ErrorSink errors_;

 private:
  // The list's elements sit at depth listDepth_ (1: the document is the list; 2: the list is a
  // member of the document object); deeper levels are inside one element.
  bool inElement() const { return listOpen_ && depth_ >= listDepth_; }
  // Whether the value about to start is the list itself.
  bool atList() const { return !listOpen_ && depth_ == listDepth_ - 1 && (member_.empty() || inMember_); }
  std::string listName() const { return member_.empty() ? typeName_ : "list"; }

  bool scalar(json&& v, std::string_view kind) {
    if (inElement()) {
      if (depth_ == listDepth_) return deliver(std::move(v));
      b_.scalar(std::move(v));
      return true;
    }
    if (atList()) {
      if (kind == "null") return true;  // no list: nothing to hand over
      return errors_.fail(unmarshalTypeError(kind, listName(), member_));
    }
    if (depth_ == 0) {
      if (kind == "null") return true;  // a null document holds nothing
      return errors_.fail(unmarshalTypeError(kind, typeName_, ""));
    }
    return true;  // a value of another member
  }

  bool open(json&& container, std::string_view kind) {
    if (inElement()) {
      b_.open(std::move(container));
    } else if (atList()) {
      if (kind != "array") return errors_.fail(unmarshalTypeError(kind, listName(), member_));
      listOpen_ = true;
    } else if (depth_ == 0 && kind != "object") {
      return errors_.fail(unmarshalTypeError(kind, typeName_, ""));
    }
    ++depth_;
    return true;
  }

  bool close() {
    --depth_;
    if (listOpen_ && depth_ == listDepth_ - 1) {
      listOpen_ = false;
      inMember_ = false;
      return true;
    }
    if (inElement()) {
      b_.close();
      if (depth_ == listDepth_) return deliver(b_.take());
    }
    return true;
  }

  bool deliver(json&& element) {
    auto st = onElement_(std::move(element));
    if (!st) return errors_.fail(std::move(st.error()));
    return true;
  }

  ValueBuilder b_;
  std::string member_;
  std::string typeName_;
  const std::function<Status(json&&)>& onElement_;
  const int listDepth_;
  int depth_ = 0;
  bool inMember_ = false;
  bool listOpen_ = false;
};

template <typename Handler>
Status parseOne(ByteSource& src, Handler& handler) {
  src.skipSpace();
  // The parser would skip a byte-order mark before each document; only the source's leading
  // one is allowed (and skipped by the caller), one between documents is an error.
  if (src.peek() == 0xEF)
    return fail("invalid JSON at byte " + std::to_string(src.offset()) +
                ": invalid character '\\xef' looking for beginning of value");
  const int first = src.peek();
  const bool number = first == '-' || (first >= '0' && first <= '9');
  bool ok = json::sax_parse(src.begin(), src.end(), &handler, json::input_format_t::json, false);
  // A number ends only where the next byte is no longer part of it, and the parser has taken
  // that byte: give it back, it may begin the next document ("1{...}").
  if (ok && number) src.unget();
  // A read failure cuts the document short; it explains the failure better than the syntax.
  if (src.error()) return fail(*src.error());
  if (auto& e = handler.errors_.error()) return fail(std::move(*e));
  if (!ok) return fail("invalid JSON at byte " + std::to_string(src.offset()));
  return {};
}

}  // namespace

Result<bool> JsonDocuments::more() {
  src_.skipSpace();
  int c = src_.peek();
  if (src_.error()) return fail(*src_.error());
  return c >= 0 && c != '}' && c != ']';
}

Result<json> JsonDocuments::next() {
  ValueHandler handler(src_);
  if (auto st = parseOne(src_, handler); !st) return fail(std::move(st.error()));
  return handler.b_.take();
}

Status JsonDocuments::nextElements(std::string_view member, std::string_view typeName,
                                   const std::function<Status(json&&)>& onElement) {
  ElementHandler handler(src_, member, typeName, onElement);
  return parseOne(src_, handler);
}

Status readElements(io::Input& in, std::string_view name, std::string_view member,
                    std::string_view typeName, const std::function<Status(json&&)>& onElement) {
  ByteSource src(in, std::string(name));
  src.skipBom();
  JsonDocuments docs(src);
  for (;;) {
    auto more = docs.more();
    if (!more) return fail(std::move(more.error()));
    if (!*more) return {};
    if (auto st = docs.nextElements(member, typeName, onElement); !st) return st;
  }
}

Error unmarshalTypeError(std::string_view found, std::string_view type, std::string_view field) {
  std::string text = "json: cannot unmarshal " + std::string(found) + " into ";
  text += field.empty() ? "value" : "field " + std::string(field);
  text += " of type " + std::string(type);
  Error e(std::string(message::kinds::kUnmarshalType), std::move(text));
  e.set(std::string(message::fields::kValue), std::string(found));
  e.set(std::string(message::fields::kType), std::string(type));
  e.set(std::string(message::fields::kField), std::string(field));
  return e;
}

std::string_view jsonKind(const json& value) {
  switch (value.type()) {
    case json::value_t::object: return "object";
    case json::value_t::array: return "array";
    case json::value_t::string: return "string";
    case json::value_t::boolean: return "bool";
    case json::value_t::null: return "null";
    case json::value_t::discarded: return "null";
    default: return "number";
  }
}

}  // namespace velka::reader
