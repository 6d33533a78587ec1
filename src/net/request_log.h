#pragma once
// Debug logging of outgoing requests without secrets, as curl command lines.

#include <string>
#include <string_view>

#include "base/http.h"

namespace velka::net {

/// The request as a curl command line: curl -X 'METHOD' [-d 'BODY'] -H 'Name: v1 v2'... 'URL'
/// (values in single quotes, a quote inside as '\''). A request whose body is multipart or has
/// a content type other than application/json is rendered as the summary
/// "USER-AGENT: METHOD URL". Never fails; the request is left as it was.
std::string requestAsCurl(const http::Request& request);
/// httpSanitize(requestAsCurl(request)): the form every debug log of a request uses.
std::string requestAsSafeCurl(const http::Request& request);
/// Replaces passwords in compact JSON ("password":"...") and bearer tokens in curl form
/// (Authorization: Bearer ...') by <REDACTED>.
std::string httpSanitize(std::string_view text);

/// Logs the request at debug level as a curl command line with passwords, tokens and
/// credentials in the address redacted. `replacing` are sent in place of the request's own
/// headers of the same names (see SendOptions::headers).
void logRequest(const http::Request& request, const http::Headers& replacing = {});

}  // namespace velka::net
