#include "vsphere/objects.h"

#include <pugixml.hpp>

#include "vsphere/soap.h"

namespace velka::vsphere {

MoRef moRefOf(const pugi::xml_node& element) {
  return MoRef{element.attribute("type").value(), element.child_value()};
}

MoRef objectRef(const pugi::xml_node& objects) { return moRefOf(child(objects, "obj")); }

pugi::xml_node child(const pugi::xml_node& element, std::string_view name) {
  for (pugi::xml_node n = element.first_child(); n; n = n.next_sibling()) {
    if (n.type() == pugi::node_element && localName(n) == name) return n;
  }
  return {};
}

std::string childText(const pugi::xml_node& element, std::string_view name) {
  return child(element, name).child_value();
}

pugi::xml_node property(const pugi::xml_node& objects, std::string_view name) {
  for (pugi::xml_node n = objects.first_child(); n; n = n.next_sibling()) {
    if (n.type() != pugi::node_element || localName(n) != "propSet") continue;
    if (std::string_view(child(n, "name").child_value()) == name) return child(n, "val");
  }
  return {};
}

}  // namespace velka::vsphere
