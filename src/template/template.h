#pragma once
// Go-style text templates for user-written output formats: a subset of Go's text/template
// language (actions, trim markers, fields, variables, if/with/range with else, break and
// continue, pipelines, parentheses, literals, comments) with the functions printf, print,
// println, len, index, join, eq, ne, lt, le, gt, ge, and, or, not. Output is plain text; there
// is no HTML escaping and no define/template/block.
//
// The data a template sees is a Value tree built by the caller. Values print the way Go's fmt
// prints the corresponding Go values: lists "[a b]", maps "map[k:v]" in key order, records
// "{v1 v2}" (or their text form when they have one), nil "<nil>", a missing map key
// "<no value>".
//
// Templates are user input: parsing and execution never crash, nesting is bounded, and every
// error names the template and the position, as Go does: a parse error
// "template: NAME:LINE:COL: unexpected "}" in operand", an execution error
// "template: NAME:LINE:COL: executing "NAME" at <.Nope>: can't evaluate field Nope in type T".
// COL counts bytes from the start of the line, from 0 (Go's convention).

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/error.h"

namespace velka::tmpl {

class Value;

namespace detail {
struct ListData;
struct MapData;
struct RecordData;
struct Tree;
}  // namespace detail

/// One value of the template's data: nil, flag, integer, number, text, list, map (text keys),
/// record (named fields in order) or error.
class Value {
 public:
  enum class Kind { Missing, Nil, Bool, Int, Double, String, List, Map, Record, Error };
  using Fields = std::vector<std::pair<std::string, Value>>;

  /// Nil (Go's nil interface; prints "<nil>").
  Value() : kind_(Kind::Nil) {}
  Value(std::nullptr_t) : kind_(Kind::Nil) {}
  Value(bool b) : kind_(Kind::Bool), int_(b ? 1 : 0) {}
  template <typename I>
    requires(std::is_integral_v<I> && !std::is_same_v<I, bool> && !std::is_same_v<I, char>)
  Value(I i) : kind_(Kind::Int), int_(static_cast<std::int64_t>(i)) {}
  Value(double d) : kind_(Kind::Double), double_(d) {}
  Value(std::string s);
  Value(std::string_view s) : Value(std::string(s)) {}
  Value(const char* s) : Value(std::string(s)) {}

  /// A list. Lists that are absent in the data (Go's nil slices) are empty lists here: they
  /// print "[]", have length 0 and are false, as in Go.
  static Value list(std::vector<Value> items);
  /// A map; ranged and printed in ascending byte order of the keys. `zero` is what `index`
  /// gives for a key that is not there (Go gives the zero value of the element type, e.g. an
  /// empty list); by default a missing value, which prints "<no value>". A field access `.K` of
  /// a missing key always gives the missing value, as in Go.
  static Value map(std::map<std::string, Value> entries, Value zero = missing());
  /// A record: named fields reached by `.Name`, in the given order (the order `%v` prints
  /// them). With `text`, the record printed whole (`{{.}}`, inside a printed list, `%v`, `%s`)
  /// shows that text, like a Go value with a String method, and `.String` gives it.
  /// `typeName` names the record's type in error messages ("can't evaluate field X in type
  /// T"); "struct" when empty.
  static Value record(Fields fields, std::optional<std::string> text = std::nullopt, std::string typeName = {});
  /// An error value: prints its text; `.Error` gives the text.
  static Value error(std::string text);
  /// The absent value (Go's invalid reflect.Value): what a missing map key gives.
  static Value missing();

  Kind kind() const { return kind_; }
  bool isNil() const { return kind_ == Kind::Nil || kind_ == Kind::Missing; }
  bool asBool() const { return int_ != 0; }
  std::int64_t asInt() const { return int_; }
  double asDouble() const { return double_; }
  /// The text of a String or Error value (empty otherwise).
  const std::string& asString() const;
  /// The items of a List value (empty otherwise).
  const std::vector<Value>& asList() const;
  /// The entries of a Map value (empty otherwise).
  const std::map<std::string, Value>& asMap() const;
  /// What `index` gives for a missing key of a Map value.
  const Value& mapZero() const;
  /// The fields of a Record value (empty otherwise).
  const Fields& fields() const;
  /// The field of a Record value, or nullptr.
  const Value* field(std::string_view name) const;
  /// The text form of a Record value, if it has one.
  const std::optional<std::string>& recordText() const;
  /// The type name used in messages: "string", "int", "float64", "bool", "[]interface {}",
  /// "map[string]interface {}", "error", the record's type name.
  std::string typeName() const;

  /// The value as Go's fmt prints it with %v (plus=true: %+v, field names in records).
  std::string toString(bool plus = false) const;

 private:
  Kind kind_;
  std::int64_t int_ = 0;
  double double_ = 0;
  std::shared_ptr<const std::string> string_;
  std::shared_ptr<const detail::ListData> list_;
  std::shared_ptr<const detail::MapData> map_;
  std::shared_ptr<const detail::RecordData> record_;
};

/// A parsed template; cheap to copy, safe to execute from several threads at once.
class Template {
 public:
  /// Parses `text` as the template called `name`. The error names the position
  /// ("template: NAME:LINE:COL: ...").
  static std::expected<Template, Error> parse(std::string name, std::string_view text);

  /// Runs the template on `data`, handing the output to `write` piece by piece as it is
  /// produced (what was written before an error stays written). The error names the
  /// position and the action that failed.
  std::expected<void, Error> execute(const Value& data, const std::function<void(std::string_view)>& write) const;
  /// Runs the template and gives the whole output.
  std::expected<std::string, Error> render(const Value& data) const;

  const std::string& name() const;

 private:
  explicit Template(std::shared_ptr<const detail::Tree> tree) : tree_(std::move(tree)) {}
  std::shared_ptr<const detail::Tree> tree_;
};

}  // namespace velka::tmpl
