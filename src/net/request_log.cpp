#include "net/request_log.h"

#include <strings.h>

#include "base/log.h"
#include "base/util.h"

namespace velka::net {

namespace {

bool isSecretHeader(const std::string& name) {
  for (const char* secret : {"Authorization", "Proxy-Authorization", "X-ApiKey", "Cookie"}) {
    if (strcasecmp(name.c_str(), secret) == 0) return true;
  }
  return false;
}

}  // namespace

void logRequest(const http::Request& request) {
  auto& logger = log::global();
  if (!logger.enabled(log::Level::Debug)) return;
  http::Request shown = request;
  for (auto& [name, value] : shown.headers) {
    // Bearer tokens are redacted by the curl rendering itself; other credentials here.
    if (isSecretHeader(name) && !value.starts_with("Bearer ")) value = "<REDACTED>";
  }
  // A password in the address's user part.
  if (auto scheme = shown.url.find("://"); scheme != std::string::npos) {
    auto hostEnd = shown.url.find_first_of("/?#", scheme + 3);
    auto at = shown.url.rfind('@', hostEnd);
    if (at != std::string::npos && at > scheme) {
      auto colon = shown.url.find(':', scheme + 3);
      if (colon != std::string::npos && colon < at) shown.url.replace(colon + 1, at - colon - 1, "<REDACTED>");
    }
  }
  logger.debug(util::requestAsSafeCurl(shown));
}

}  // namespace velka::net
