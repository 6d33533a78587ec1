#include "vsphere/json_form.h"

#include <nlohmann/json.hpp>
#include <pugixml.hpp>

#include <charconv>

#include "vsphere/objects.h"
#include "vsphere/schema.h"
#include "vsphere/soap.h"

namespace velka::vsphere {

namespace {

using Json = nlohmann::ordered_json;
using Kind = MemberType::Kind;

// The declared type that a type attribute names.
MemberType fromTypeName(const TypeName& t) {
  MemberType m;
  if (t.schema) {
    std::string_view n = t.name;
    if (n == "boolean") {
      m.kind = Kind::Flag;
    } else if (n == "int" || n == "long" || n == "short" || n == "byte" || n == "unsignedInt" ||
               n == "unsignedLong" || n == "unsignedShort" || n == "unsignedByte" || n == "integer") {
      m.kind = Kind::Integer;
    } else if (n == "float" || n == "double" || n == "decimal") {
      m.kind = Kind::Number;
    } else {
      m.kind = Kind::Text;  // string, dateTime, anyURI, base64Binary...
    }
    return m;
  }
  m.kind = Kind::Data;
  m.type = t.name;
  return m;
}

bool hasElementChildren(const pugi::xml_node& node) {
  for (pugi::xml_node n = node.first_child(); n; n = n.next_sibling()) {
    if (n.type() == pugi::node_element) return true;
  }
  return false;
}

Json scalar(std::string_view text, Kind kind) {
  if (kind == Kind::Flag) {
    if (text == "true" || text == "1") return true;
    if (text == "false" || text == "0") return false;
  } else if (kind == Kind::Integer) {
    long long v = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec == std::errc() && end == text.data() + text.size() && !text.empty()) return v;
  } else if (kind == Kind::Number) {
    double v = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec == std::errc() && end == text.data() + text.size() && !text.empty()) return v;
  }
  // A text, or a value that does not read as its declared type: shown as it came.
  return std::string(text);
}

Json moRefJson(const pugi::xml_node& element) {
  MoRef r = moRefOf(element);
  Json j = Json::object();
  j["type"] = r.type;
  j["value"] = r.value;
  return j;
}

Json listJson(const pugi::xml_node& element, const MemberType& item) {
  Json list = Json::array();
  for (pugi::xml_node n = element.first_child(); n; n = n.next_sibling()) {
    if (n.type() == pugi::node_element) list.push_back(valueJson(n, item));
  }
  return list;
}

Json dataJson(const pugi::xml_node& element, std::string_view type, bool named) {
  Json j = Json::object();
  if (named) j["_typeName"] = std::string(type);
  for (pugi::xml_node n = element.first_child(); n; n = n.next_sibling()) {
    if (n.type() != pugi::node_element) continue;
    std::string name(localName(n));
    MemberType member = memberType(type, name);
    bool listed = member.list;
    member.list = false;
    Json value = valueJson(n, member);
    auto it = j.find(name);
    if (listed) {
      if (it == j.end()) it = j.emplace(name, Json::array()).first;
      it->push_back(std::move(value));
    } else if (it != j.end()) {
      // A member the table does not know as a list that repeats anyway.
      if (!it->is_array()) *it = Json::array({std::move(*it)});
      it->push_back(std::move(value));
    } else {
      j[name] = std::move(value);
    }
  }
  return j;
}

}  // namespace

Json valueJson(const pugi::xml_node& element, const MemberType& declared) {
  TypeName named = xsiType(element);
  MemberType type = named.name.empty() ? declared : fromTypeName(named);
  if (type.kind == Kind::Data && type.type == "ManagedObjectReference") return moRefJson(element);
  if (type.kind == Kind::Data && type.type.starts_with("ArrayOf")) {
    MemberType item = listElementType(type.type);
    return listJson(element, item);
  }
  // A type the table does not know without members is an enumeration (or a newer scalar type).
  if (type.kind == Kind::Data && !isDataType(type.type) && !hasElementChildren(element)) {
    return std::string(element.child_value());
  }
  if (type.kind == Kind::Data) return dataJson(element, type.type, !named.name.empty());
  if (type.kind == Kind::Any) {
    // Neither the answer nor the table says: structure decides.
    if (hasElementChildren(element)) return dataJson(element, "", false);
    if (element.attribute("type") && !element.first_attribute().next_attribute()) return moRefJson(element);
    return std::string(element.child_value());
  }
  return scalar(element.child_value(), type.kind);
}

Json objectJson(const pugi::xml_node& objects) {
  Json j = Json::object();
  MoRef self = objectRef(objects);
  j["self"] = Json::object({{"type", self.type}, {"value", self.value}});
  for (pugi::xml_node n = objects.first_child(); n; n = n.next_sibling()) {
    if (n.type() != pugi::node_element || localName(n) != "propSet") continue;
    j[childText(n, "name")] = valueJson(child(n, "val"), MemberType{});
  }
  return j;
}

}  // namespace velka::vsphere
