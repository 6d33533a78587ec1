#include <map>
#include <string>

#include "template/fmt.h"
#include "template/template.h"

namespace velka::tmpl {

namespace detail {
struct ListData {
  std::vector<Value> items;
};
struct MapData {
  std::map<std::string, Value> entries;
  Value zero;
};
struct RecordData {
  Value::Fields fields;
  std::optional<std::string> text;
  std::string typeName;
};
}  // namespace detail

namespace {
const std::string kEmptyString;
const std::vector<Value> kEmptyList;
const std::map<std::string, Value> kEmptyMap;
const Value::Fields kNoFields;
const std::optional<std::string> kNoText;
}  // namespace

Value::Value(std::string s) : kind_(Kind::String), string_(std::make_shared<const std::string>(std::move(s))) {}

Value Value::list(std::vector<Value> items) {
  Value v;
  v.kind_ = Kind::List;
  v.list_ = std::make_shared<const detail::ListData>(detail::ListData{std::move(items)});
  return v;
}

Value Value::map(std::map<std::string, Value> entries, Value zero) {
  Value v;
  v.kind_ = Kind::Map;
  v.map_ = std::make_shared<const detail::MapData>(detail::MapData{std::move(entries), std::move(zero)});
  return v;
}

Value Value::record(Fields fields, std::optional<std::string> text, std::string typeName) {
  Value v;
  v.kind_ = Kind::Record;
  v.record_ = std::make_shared<const detail::RecordData>(
      detail::RecordData{std::move(fields), std::move(text), typeName.empty() ? "struct" : std::move(typeName)});
  return v;
}

Value Value::error(std::string text) {
  Value v(std::move(text));
  v.kind_ = Kind::Error;
  return v;
}

Value Value::missing() {
  Value v;
  v.kind_ = Kind::Missing;
  return v;
}

const std::string& Value::asString() const { return string_ ? *string_ : kEmptyString; }
const std::vector<Value>& Value::asList() const { return list_ ? list_->items : kEmptyList; }
const std::map<std::string, Value>& Value::asMap() const { return map_ ? map_->entries : kEmptyMap; }
const Value& Value::mapZero() const {
  static const Value kMissing = missing();
  return map_ ? map_->zero : kMissing;
}
const Value::Fields& Value::fields() const { return record_ ? record_->fields : kNoFields; }
const Value* Value::field(std::string_view name) const {
  for (const auto& [n, v] : fields())
    if (n == name) return &v;
  return nullptr;
}
const std::optional<std::string>& Value::recordText() const { return record_ ? record_->text : kNoText; }

std::string Value::typeName() const {
  switch (kind_) {
    case Kind::Missing:
    case Kind::Nil: return "<nil>";
    case Kind::Bool: return "bool";
    case Kind::Int: return "int";
    case Kind::Double: return "float64";
    case Kind::String: return "string";
    case Kind::List: return "[]interface {}";
    case Kind::Map: return "map[string]interface {}";
    case Kind::Record: return record_->typeName;
    case Kind::Error: return "error";
  }
  return "<nil>";
}

std::string Value::toString(bool plus) const { return detail::formatValue(*this, plus); }

}  // namespace velka::tmpl
