#include "net/request_log.h"

#include <algorithm>
#include <cstring>
#include <string_view>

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

bool isSecretParameter(std::string_view name) {
  for (const char* secret : {"token", "access_token", "api_key", "apikey", "key", "password", "secret"}) {
    if (name.size() == std::strlen(secret) && strncasecmp(name.data(), secret, name.size()) == 0) return true;
  }
  return false;
}

// Redacts the values of credential parameters in the address's query.
void redactQuery(std::string& url) {
  std::size_t query = url.find('?');
  if (query == std::string::npos) return;
  std::size_t end = std::min(url.find('#', query), url.size());
  for (std::size_t at = query + 1; at < end;) {
    std::size_t amp = std::min(url.find('&', at), end);
    std::size_t eq = url.find('=', at);
    if (eq < amp && isSecretParameter(std::string_view(url).substr(at, eq - at))) {
      constexpr std::string_view kRedacted = "<REDACTED>";
      url.replace(eq + 1, amp - eq - 1, kRedacted);
      end = end - (amp - eq - 1) + kRedacted.size();
      amp = eq + 1 + kRedacted.size();
    }
    at = amp + 1;
  }
}

}  // namespace

void logRequest(const http::Request& request, const http::Headers& replacing) {
  auto& logger = log::global();
  if (!logger.enabled(log::Level::Debug)) return;
  http::Request shown = request;
  http::replaceHeaders(shown.headers, replacing);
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
  redactQuery(shown.url);
  logger.debug(util::requestAsSafeCurl(shown));
}

}  // namespace velka::net
