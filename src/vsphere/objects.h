#pragma once
// Reading one retrieved object (an <objects> element of a property retrieval answer): its
// reference and the values of its properties.

#include <string>
#include <string_view>

namespace pugi {
class xml_node;
}

namespace velka::vsphere {

/// A managed-object reference: the object's type and its identifier ("VirtualMachine", "vm-42").
struct MoRef {
  std::string type;
  std::string value;
};

/// The reference in an element of type ManagedObjectReference (type attribute, text value).
MoRef moRefOf(const pugi::xml_node& element);
/// The reference of the retrieved object (its <obj>).
MoRef objectRef(const pugi::xml_node& objects);
/// The value element (<val>) of the property `name`; an empty node when the object has none.
pugi::xml_node property(const pugi::xml_node& objects, std::string_view name);
/// The first child element with the local name (any prefix); an empty node when there is none.
pugi::xml_node child(const pugi::xml_node& element, std::string_view name);
/// The text of the child element with the local name; empty when there is none.
std::string childText(const pugi::xml_node& element, std::string_view name);

}  // namespace velka::vsphere
