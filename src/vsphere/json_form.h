#pragma once
// The JSON form of retrieved managed objects, as `get vsphere` prints them: an object per
// managed object with "self" (its reference) and then its properties under their vSphere names;
// data objects as JSON objects with their members under their vSphere names (and "_typeName"
// where the answer named the value's type), lists as lists (even of one element), numbers and
// flags as such, enumerations and dates as texts, references as {"type": ..., "value": ...}.

#include <nlohmann/json_fwd.hpp>

namespace pugi {
class xml_node;
}

namespace velka::vsphere {

struct MemberType;

/// The JSON of one retrieved object (an <objects> element).
nlohmann::ordered_json objectJson(const pugi::xml_node& objects);

/// The JSON of one value element whose declared type is `declared` (its type attribute, when
/// present, takes precedence).
nlohmann::ordered_json valueJson(const pugi::xml_node& element, const MemberType& declared);

}  // namespace velka::vsphere
