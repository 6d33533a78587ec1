#include "web/analyzer.h"

#include "net/http_client.h"
#include "net/settings.h"
#include "velka/build_settings.h"

namespace velka::web {

int effectiveTimeout(int seconds) { return seconds <= 0 ? 10 : seconds; }

velka::Result<std::shared_ptr<WebAnalyzer>> newWebAnalyzer(bool useProxy, int timeoutSeconds) {
  auto defs = Definitions::load(Definitions::embedded());
  if (!defs) return fail(defs.error());
  net::ClientOptions options;
  options.timeout = std::chrono::seconds(effectiveTimeout(timeoutSeconds));
  options.connectTimeout = options.timeout;
  options.followRedirects = true;
  options.proxyFromEnvironment = useProxy;
  options.tls.insecure = true;
  options.userAgent = std::string("velka/") + build::kVersion;
  auto client = net::CurlClient::create(options);
  if (!client) return fail(client.error());
  return std::make_shared<WebAnalyzer>(std::move(*defs), std::move(*client));
}

velka::Result<std::shared_ptr<OrgDirectory>> newOrgDirectory() {
  net::ClientOptions options;
  // The service is asked once per new address; a hung answer must not hold a DNS worker.
  options.timeout = std::chrono::seconds(10);
  options.connectTimeout = options.timeout;
  auto client = net::CurlClient::create(options);
  if (!client) return fail(client.error());
  return std::make_shared<OrgDirectory>(std::move(*client), net::ipinfoUrl(), build::kIpinfoToken);
}

}  // namespace velka::web
