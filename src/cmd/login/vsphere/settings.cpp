#include "cmd/login/vsphere/settings.h"

#include <nlohmann/json.hpp>

#include "base/log.h"
#include "config/config.h"

namespace velka::cmd::vsphere {

velka::vsphere::Settings settingsFrom(const config::Config& config) {
  velka::vsphere::Settings s;
  s.server = config.vsphere.server;
  s.username = config.vsphere.username;
  s.password = config.vsphere.password;
  s.apiPath = config.vsphere.apiPath;
  s.tls = config.vsphere.tls;
  s.insecure = config.vsphere.insecure;
  return s;
}

void logSettings(config::Config& config) {
  auto data = config.safeGetDataFor("vsphere");
  if (!data) {
    log::withErr(data.error()).error("Failed to load vSphere config data");
    return;
  }
  nlohmann::ordered_json fields = nlohmann::ordered_json::object();
  for (const auto& [key, value] : *data) {
    if (const auto* text = std::get_if<std::string>(&value)) {
      fields[key] = *text;
    } else {
      fields[key] = std::get<bool>(value);
    }
  }
  log::global().withValue("vsphere-config", fields).info("Loaded vSphere config data");
}

}  // namespace velka::cmd::vsphere
