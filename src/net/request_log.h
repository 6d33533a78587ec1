#pragma once
// Debug logging of outgoing requests without secrets.

#include "base/http.h"

namespace velka::net {

/// Logs the request at debug level as a curl command line with passwords, tokens and
/// credentials in the address redacted.
void logRequest(const http::Request& request);

}  // namespace velka::net
