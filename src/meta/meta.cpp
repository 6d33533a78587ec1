#include "meta/meta.h"

#include <sys/utsname.h>
#include <unistd.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "base/context.h"
#include "docker/docker.h"
#include "version/version.h"

namespace velka::meta {

namespace {

// The build's target, named the way the platform knows systems and architectures.
constexpr const char* kSystemType =
#if defined(_WIN32)
    "windows";
#elif defined(__APPLE__)
    "darwin";
#else
    "linux";
#endif
constexpr const char* kSystemArch =
#if defined(__x86_64__)
    "amd64";
#elif defined(__aarch64__)
    "arm64";
#elif defined(__i386__)
    "386";
#else
    "unknown";
#endif

/// PRETTY_NAME of /etc/os-release (NAME and VERSION when it has none).
std::string osRelease() {
  std::ifstream in("/etc/os-release");
  std::map<std::string, std::string> values;
  for (std::string line; std::getline(in, line);) {
    auto eq = line.find('=');
    if (eq == std::string::npos) continue;
    std::string value = line.substr(eq + 1);
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
      value = value.substr(1, value.size() - 2);
    }
    values[line.substr(0, eq)] = value;
  }
  if (!values["PRETTY_NAME"].empty()) return values["PRETTY_NAME"];
  std::string out = values["NAME"];
  if (!values["VERSION"].empty()) out += (out.empty() ? "" : " ") + values["VERSION"];
  return out;
}

}  // namespace

EnvMeta getEnvMeta() {
  EnvMeta m;
  char host[256] = {0};
  if (::gethostname(host, sizeof host - 1) == 0) m.deviceID = host;
  m.systemType = kSystemType;
  m.systemArch = kSystemArch;
  m.osVersion = osRelease();
  struct utsname u {};
  if (::uname(&u) == 0) {
    m.osKernel = u.sysname;
    m.osCore = u.release;
  }
  m.velkaVersion = std::string(version::text());
  return m;
}

DockerMeta getDockerMeta() {
  // Metadata must not hold the command when the engine accepts the request and never answers.
  auto v = docker::version(Context().withTimeout(std::chrono::seconds(30)));
  if (!v) return DockerMeta{"unknown", "unknown", "unknown"};
  return DockerMeta{v->apiVersion, v->clientVersion, v->version};
}

nlohmann::ordered_json toJson(const EnvMeta& m) {
  return nlohmann::ordered_json{{"device_id", m.deviceID},   {"system_type", m.systemType}, {"system_arch", m.systemArch},
                                {"os_version", m.osVersion}, {"os_kernel", m.osKernel},     {"os_core", m.osCore},
                                {"velka_version", m.velkaVersion}};
}

nlohmann::ordered_json toJson(const DockerMeta& m) {
  return nlohmann::ordered_json{
      {"api_version", m.apiVersion}, {"client_version", m.clientVersion}, {"server_version", m.serverVersion}};
}

std::map<std::string, std::string> getMeta() {
  std::map<std::string, std::string> out;
  for (const auto& record : {toJson(getEnvMeta()), toJson(getDockerMeta())}) {
    for (const auto& [key, value] : record.items()) out[key] = value.get<std::string>();
  }
  return out;
}

}  // namespace velka::meta
