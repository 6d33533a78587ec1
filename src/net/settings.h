#pragma once
// Addresses of outside services. Each is a build setting that one environment variable can
// override at run time (mirrors, proxies, air-gapped sites, tests on loopback). An unset or
// empty variable leaves the build setting in force.

#include <string>

namespace velka::net {

/// VELKA_UPDATE_SITE, else the build's release download site.
std::string updateSite();
/// VELKA_CRASH_REPORT_URL, else the build's crash-report service endpoint.
std::string crashReportUrl();
/// VELKA_ANALYTICS_URL, else the build's analytics collection endpoint.
std::string analyticsUrl();
/// VELKA_IPINFO_URL, else the build's IP-information service.
std::string ipinfoUrl();
/// VELKA_FALLBACK_DNS, else the build's fallback DNS resolver (host:port).
std::string fallbackDns();
/// VELKA_IMAGE_REGISTRY, else the build's container image registry and account prefix.
std::string imageRegistry();

}  // namespace velka::net
