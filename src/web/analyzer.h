#pragma once
// The pieces of a web analysis run that depend on the program's settings: the fingerprinter on
// its own HTTP client, and the organisation directory of the IP-information service.

#include <memory>

#include "base/error.h"
#include "web/dns.h"
#include "web/fingerprint.h"

namespace velka::web {

/// The time-out of a page fetch: `seconds`, or 10 when zero or negative.
int effectiveTimeout(int seconds);

/// The fingerprinter with the embedded definitions and an HTTP client that follows at most 10
/// redirects, does not check server certificates, gives up after the time-out and takes its
/// proxy from the environment only when `useProxy` is set. Fails when the definitions do not
/// load or the client cannot be made.
velka::Result<std::shared_ptr<WebAnalyzer>> newWebAnalyzer(bool useProxy, int timeoutSeconds);

/// The organisation directory of the IP-information service (VELKA_IPINFO_URL and the build's
/// token); its requests give up after 10 seconds.
velka::Result<std::shared_ptr<OrgDirectory>> newOrgDirectory();

}  // namespace velka::web
