#include "net/request_log.h"

#include "base/log.h"

namespace velka::net {

void logRequest(const http::Request& request) {
  auto& logger = log::global();
  if (!logger.enabled(log::Level::Debug)) return;
  // Only the method and the address without its query (which may carry a token) are shown.
  std::string url = request.url.substr(0, request.url.find_first_of("?#"));
  if (auto at = url.find('@'); at != std::string::npos) {
    if (auto scheme = url.find("://"); scheme != std::string::npos && scheme < at) url.replace(scheme + 3, at - scheme - 3, "***");
  }
  logger.debugf("curl -X {} '{}'", request.method, url);
}

}  // namespace velka::net
