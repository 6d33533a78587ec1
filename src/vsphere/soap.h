#pragma once
// Reading the answers of vCenter's SOAP 1.1 API. Every function takes the answer text as it came
// and gives a value or an error, nothing else (no transport), so each can be fed any bytes.
//
// Element and attribute names are matched by namespace: the envelope by the SOAP envelope
// namespace, type attributes by the XML Schema instance namespace (vCenter spells its prefix
// "xsi" or "XMLSchema-instance", other servers otherwise), type names by their namespace too.

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"

namespace pugi {
class xml_node;
}

namespace velka::vsphere {

/// Kind of the error of a SOAP fault; text "vSphere <Method>: <faultcode>: <faultstring>", fields
/// "Code" (the fault code's local name, such as ServerFaultCode) and "Fault" (the type of the
/// fault's detail, such as InvalidLogin or NotAuthenticated; empty when there is none).
inline constexpr std::string_view kSoapFault = "SoapFault";
/// Kind of the error of an answer that is no SOAP answer (not XML, no envelope, cut short).
inline constexpr std::string_view kSoapAnswerError = "SoapAnswerError";

inline constexpr std::string_view kEnvelopeNamespace = "http://schemas.xmlsoap.org/soap/envelope/";
inline constexpr std::string_view kSchemaInstanceNamespace = "http://www.w3.org/2001/XMLSchema-instance";
inline constexpr std::string_view kSchemaNamespace = "http://www.w3.org/2001/XMLSchema";

/// The element name without its prefix.
std::string_view localName(const pugi::xml_node& node);
/// The namespace bound to `prefix` ("" for the default namespace) where `node` stands; empty
/// when none is bound.
std::string_view namespaceOf(const pugi::xml_node& node, std::string_view prefix);
/// The namespace of the element's own name.
std::string_view elementNamespace(const pugi::xml_node& node);

/// The value of the element's type attribute of the XML Schema instance namespace, resolved:
/// `name` is the type's local name, `schema` tells the XML Schema's own types (string, int,
/// boolean...) from the API's. Empty name when the element has none.
struct TypeName {
  std::string_view name;
  bool schema = false;
};
TypeName xsiType(const pugi::xml_node& node);

/// The response element of one call (the "<Method>Response" child of the body).
class Answer {
 public:
  virtual ~Answer() = default;
  virtual const pugi::xml_node& response() const = 0;
};

/// Parses a whole answer of `method`: the response element, or a SoapFault when the body holds
/// a fault, or a SoapAnswerError when the text is no SOAP envelope.
Result<std::unique_ptr<Answer>> parseAnswer(std::string_view method, std::string_view text);

/// Takes each <objects> element of a retrieval answer, parsed on its own.
using ObjectHandler = std::function<Status(const pugi::xml_node& objects)>;

/// Reads a RetrievePropertiesEx or ContinueRetrievePropertiesEx answer as it arrives, one object
/// at a time: each <objects> element is parsed on its own (with the namespaces in force around
/// it) and handed to the handler as soon as it is whole, so neither the answer's text nor a tree
/// of it is ever held; only the element being read is. Feed the pieces of the text in order,
/// then finish to get the page's token (empty for the last page).
///
/// A fault gives the SoapFault; an answer that is not XML, is no envelope or ends before its
/// envelope is closed gives a SoapAnswerError, possibly after some objects were handed over:
/// the caller must drop what it got from a failed answer. Once an error is given, every later
/// call gives it again. What follows the envelope's end is not read.
class RetrieveReader {
 public:
  RetrieveReader(std::string_view method, ObjectHandler onObject);
  ~RetrieveReader();
  RetrieveReader(const RetrieveReader&) = delete;
  RetrieveReader& operator=(const RetrieveReader&) = delete;

  Status feed(std::string_view piece);
  Result<std::string> finish();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

/// A whole retrieval answer read by a RetrieveReader.
Result<std::string> parseRetrieveAnswer(std::string_view method, std::string_view text, const ObjectHandler& onObject);

/// A SoapAnswerError: "vSphere <method>: <problem>".
Error answerError(std::string_view method, std::string_view problem);

/// The text with the XML markup characters escaped, for element content and attribute values.
std::string xmlEscape(std::string_view text);

}  // namespace velka::vsphere
