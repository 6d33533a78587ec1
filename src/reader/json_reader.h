#pragma once
// Consecutive JSON documents of one source ("{...}{...}" or separated by white space), decoded
// one at a time straight from the input. A document can also be taken apart while it is read:
// the elements of one list member are handed over one by one, so a document of a hundred
// thousand records never exists as one value.

#include <nlohmann/json_fwd.hpp>

#include <functional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "reader/byte_source.h"

namespace velka::reader {

class JsonDocuments {
 public:
  explicit JsonDocuments(ByteSource& src) : src_(src) {}

  /// Whether another document follows. Skips white space; false at the end of the input and
  /// when the next character is '}' or ']'. A read error of the source is given as the error.
  Result<bool> more();

  /// Decodes the next document as one value. Fails with the syntax error (its byte offset in
  /// the source) or the read error that cut the document short.
  Result<nlohmann::ordered_json> next();

  /// Decodes the next document, which must be an object (or null, which holds nothing), and
  /// hands each element of its top-level list member `member` to `onElement` as soon as the
  /// element is complete. Other members are skipped without being kept; a document without
  /// the member hands over nothing. With an empty `member` the document itself must be a list
  /// (or null). `typeName` names the document's type in type errors.
  /// The first error of `onElement` ends the document and is given back.
  Status nextElements(std::string_view member, std::string_view typeName,
                      const std::function<Status(nlohmann::ordered_json&&)>& onElement);

 private:
  ByteSource& src_;
};

/// Reads every document of a source (a leading byte-order mark skipped) with nextElements,
/// handing over the elements of `member` of each document in turn. `name` names the source in
/// read errors. The first failure ends the source and is given back.
Status readElements(io::Input& in, std::string_view name, std::string_view member,
                    std::string_view typeName,
                    const std::function<Status(nlohmann::ordered_json&&)>& onElement);

/// An UnmarshalTypeError "json: cannot unmarshal KIND into value of type TYPE" (or "... into
/// field FIELD of type TYPE") with the
/// fields Value (the JSON kind found), Type and Field (the member path, may be empty).
Error unmarshalTypeError(std::string_view found, std::string_view type, std::string_view field);

/// The JSON kind of a value as type errors name it: "object", "array", "string", "number",
/// "bool", "null".
std::string_view jsonKind(const nlohmann::ordered_json& value);

}  // namespace velka::reader
