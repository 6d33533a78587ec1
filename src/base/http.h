#pragma once
// The HTTP request and response values shared by the transport (libcurl, base/http_client.h),
// the API client, telemetry and the debug rendering of requests (net::requestAsCurl).

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velka::http {

/// Header list in insertion order; names compare case-insensitively through the helpers.
using Headers = std::vector<std::pair<std::string, std::string>>;

/// All values of header `name` (case-insensitive), in order.
std::vector<std::string> headerValues(const Headers& headers, std::string_view name);
/// The first value of header `name` (case-insensitive), or empty.
std::string headerValue(const Headers& headers, std::string_view name);
/// Sets the headers of `with` in `headers`, each in place of those of the same name (case-insensitive).
void replaceHeaders(Headers& headers, const Headers& with);

/// One part of a multipart/form-data body.
struct FormPart {
  std::string name;
  std::string data;        // used when `filePath` is empty
  std::string filePath;    // streamed from disk when set
  std::string fileName;    // file name reported to the server (empty: plain field)
  std::string contentType; // empty: let the transport choose
};

struct Request {
  std::string method = "GET";
  std::string url;
  Headers headers;
  /// The body; nullopt for requests without one.
  std::optional<std::string> body;
  /// A multipart/form-data body; when non-empty it replaces `body`.
  std::vector<FormPart> form;

  bool hasBody() const { return body.has_value() || !form.empty(); }
};

struct Response {
  long status = 0;
  Headers headers;
  std::string body;
  /// The address that finally answered (after redirects).
  std::string effectiveUrl;
};

}  // namespace velka::http
