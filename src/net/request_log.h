#pragma once
// Debug logging of outgoing requests without secrets.

#include "base/http.h"

namespace velka::net {

/// Logs the request at debug level as a curl command line with passwords, tokens and
/// credentials in the address redacted. `replacing` are sent in place of the request's own
/// headers of the same names (see SendOptions::headers).
void logRequest(const http::Request& request, const http::Headers& replacing = {});

}  // namespace velka::net
