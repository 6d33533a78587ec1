#pragma once
// Facts about the machine, the build and the container engine, attached to code analysis
// results and to the failure reports of the platform's code analyzer. Nothing here fails: a
// fact that cannot be had is left empty, an engine that cannot be asked gives "unknown".

#include <map>
#include <string>

#include <nlohmann/json_fwd.hpp>

namespace velka::meta {

struct EnvMeta {
  std::string deviceID;      // device_id: the host name
  std::string systemType;    // system_type: the build's target system ("linux", "windows", ...)
  std::string systemArch;    // system_arch: the build's target architecture ("amd64", "arm64", ...)
  std::string osVersion;     // os_version: the system's name and version
  std::string osKernel;      // os_kernel: the kernel's name
  std::string osCore;        // os_core: the kernel's version
  std::string velkaVersion;  // velka_version: the program's version text
};

struct DockerMeta {
  std::string apiVersion;     // api_version: the newest API version the engine speaks
  std::string clientVersion;  // client_version: the API version the client uses
  std::string serverVersion;  // server_version: the engine's version
};

/// The machine and build facts.
EnvMeta getEnvMeta();
/// The engine's facts; all three "unknown" when the engine cannot be asked.
DockerMeta getDockerMeta();
/// Both records' keys in one flat map.
std::map<std::string, std::string> getMeta();

nlohmann::ordered_json toJson(const EnvMeta& m);
nlohmann::ordered_json toJson(const DockerMeta& m);

}  // namespace velka::meta
