#pragma once
// Error kinds that the message catalogue explains with a text of its own, and the names of the
// fields each kind carries. Modules that raise these errors use the same constants so that the
// catalogue finds them:
//
//   velka::Error e(std::string(kinds::kNotInteractive), "...");
//   e.set(std::string(fields::kProperty), "velka.url");

#include <string_view>

#include "base/error.h"

namespace velka::message {

namespace kinds {
/// Web analysis ran out of time. Field: Timeout (whole seconds, integer).
inline constexpr std::string_view kAnalyzeWebTimeout = "AnalyzeWebTimeoutError";
/// A process inside a container failed. No fields.
inline constexpr std::string_view kContainerProcess = "ContainerProcessError";
/// The container engine is not reachable (not installed). No fields.
inline constexpr std::string_view kConnectionFailed = "ConnectionFailedError";
/// A container object (image, container) is missing. The error text is shown.
inline constexpr std::string_view kObjectNotFound = "ObjectNotFoundError";
/// The container engine refused access. The error text decides the message.
inline constexpr std::string_view kPermissionDenied = "PermissionDeniedError";
/// A raw request used an unsupported method. Fields: Method (text), ValidMethods (list of texts).
inline constexpr std::string_view kInvalidHTTPMethod = "InvalidHTTPMethodError";
/// The aggregate of several errors (Error::list); each contained error is explained in turn.
inline constexpr std::string_view kList = velka::Error::kList;
/// Name resolution failed. Fields: Err (the failure text, such as "no such host"), Name (the host).
inline constexpr std::string_view kDNS = "DNSError";
/// An HTTP request failed. Fields: Op (method, first letter capital: "Get"), URL; the cause
/// (unwrap()) is the underlying failure.
inline constexpr std::string_view kURL = "URLError";
/// A prompt was refused because input is not a terminal. Field: Property (key or prompt label).
inline constexpr std::string_view kNotInteractive = "NotInteractiveError";
/// The workspace API answered with a non-2xx status. Field: StatusCode (integer).
inline constexpr std::string_view kErrorResponse = "ErrorResponse";
/// An analysis is not enabled for the workspace. Field: APIHost (the workspace host).
inline constexpr std::string_view kAnalysisNotEnabled = "AnalysisNotEnabledError";
/// A JSON value had the wrong type for its target. Fields: Field (dotted member path),
/// Value (JSON kind found: "string", "number", ...), Type (target type name).
inline constexpr std::string_view kUnmarshalType = "UnmarshalTypeError";
/// Login failed. Field: Message.
inline constexpr std::string_view kLogin = "LoginError";
/// Static code analysis failed. Fields: Paths (list of texts), Reason (text).
inline constexpr std::string_view kAnalyze = "AnalyzeError";
/// Log analysis failed. Field: Reason (text).
inline constexpr std::string_view kProcessing = "ProcessingError";
/// A file-system operation failed on a path. Fields: Op, Path; the cause (unwrap()) is the failure.
inline constexpr std::string_view kPath = "PathError";
}  // namespace kinds

namespace fields {
inline constexpr std::string_view kTimeout = "Timeout";
inline constexpr std::string_view kMethod = "Method";
inline constexpr std::string_view kValidMethods = "ValidMethods";
inline constexpr std::string_view kErr = "Err";
inline constexpr std::string_view kName = "Name";
inline constexpr std::string_view kOp = "Op";
inline constexpr std::string_view kURL = "URL";
inline constexpr std::string_view kProperty = "Property";
inline constexpr std::string_view kStatusCode = "StatusCode";
inline constexpr std::string_view kAPIHost = "APIHost";
inline constexpr std::string_view kField = "Field";
inline constexpr std::string_view kValue = "Value";
inline constexpr std::string_view kType = "Type";
inline constexpr std::string_view kMessage = "Message";
inline constexpr std::string_view kPaths = "Paths";
inline constexpr std::string_view kReason = "Reason";
inline constexpr std::string_view kPath = "Path";
}  // namespace fields

}  // namespace velka::message
