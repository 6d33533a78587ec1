#pragma once
// The member table of the vSphere API's data types (generated from govmomi's bindings, see
// scripts/vim25-schema). SOAP answers name a value's type only where its declared type is
// polymorphic; the table gives the declared type of every other member, so that lists of one
// element stay lists and numbers and flags are told from texts.

#include <string_view>

namespace velka::vsphere {

/// The declared type of a member: a text, an integer, a number, a flag, anything (the value's
/// type attribute decides), or a data type named by `type`; `list` when the member repeats.
struct MemberType {
  enum class Kind { Text, Integer, Number, Flag, Any, Data };
  Kind kind = Kind::Any;
  bool list = false;
  std::string_view type;  // for Kind::Data
};

/// The declared type of member `member` of data type `type` (looked up through its base types);
/// Any for a type or member the table does not know.
MemberType memberType(std::string_view type, std::string_view member);

/// The element type of a vSphere list type ("ArrayOfGuestNicInfo" -> Data GuestNicInfo,
/// "ArrayOfInt" -> Integer), or nullopt-like Any with list false when `type` is no list type.
MemberType listElementType(std::string_view type);

/// Whether the table knows `type` as a data type (enumerations are no data types).
bool isDataType(std::string_view type);

/// The generated table text (vim25_schema.cpp).
std::string_view vim25SchemaText();

}  // namespace velka::vsphere
