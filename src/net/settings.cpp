#include "net/settings.h"

#include <cstdlib>

#include "velka/build_settings.h"

namespace velka::net {

namespace {
std::string fromEnv(const char* name, const char* fallback) {
  const char* v = std::getenv(name);
  return (v != nullptr && *v != '\0') ? std::string(v) : std::string(fallback);
}
}  // namespace

std::string updateSite() { return fromEnv("VELKA_UPDATE_SITE", build::kUpdateSite); }
std::string crashReportUrl() { return fromEnv("VELKA_CRASH_REPORT_URL", build::kCrashReportUrl); }
std::string analyticsUrl() { return fromEnv("VELKA_ANALYTICS_URL", build::kAnalyticsUrl); }
std::string ipinfoUrl() { return fromEnv("VELKA_IPINFO_URL", build::kIpinfoUrl); }
std::string fallbackDns() { return fromEnv("VELKA_FALLBACK_DNS", build::kFallbackDns); }
std::string imageRegistry() { return fromEnv("VELKA_IMAGE_REGISTRY", build::kImageRegistry); }

}  // namespace velka::net
