#include "vsphere/inventory.h"

#include <nlohmann/json.hpp>
#include <pugixml.hpp>

#include <charconv>

#include "base/io.h"
#include "base/json.h"
#include "vsphere/client.h"
#include "vsphere/json_form.h"
#include "vsphere/objects.h"
#include "vsphere/soap.h"

namespace velka::vsphere {

namespace {

using Json = nlohmann::ordered_json;

std::int64_t integer(const pugi::xml_node& node) {
  std::string_view text = node.child_value();
  std::int64_t v = 0;
  std::from_chars(text.data(), text.data() + text.size(), v);
  return v;
}

std::string trimmed(std::string_view text) {
  const char* space = " \t\r\n\f\v";
  auto b = text.find_first_not_of(space);
  if (b == std::string_view::npos) return {};
  auto e = text.find_last_not_of(space);
  return std::string(text.substr(b, e - b + 1));
}

}  // namespace

const std::vector<std::string>& conversionProperties() {
  static const std::vector<std::string> paths = {
      "summary.config.name",      "summary.config.instanceUuid", "summary.config.numCpu",
      "summary.config.memorySizeMB", "summary.quickStats.guestMemoryUsage", "summary.storage",
      "summary.runtime.host",     "guest.hostName",              "guest.guestFullName",
      "guest.net",                "config.extraConfig",
  };
  return paths;
}

VirtualMachine readVirtualMachine(const pugi::xml_node& objects) {
  VirtualMachine vm;
  vm.name = property(objects, "summary.config.name").child_value();
  vm.instanceUuid = property(objects, "summary.config.instanceUuid").child_value();
  vm.numCpu = integer(property(objects, "summary.config.numCpu"));
  vm.memorySizeMB = integer(property(objects, "summary.config.memorySizeMB"));
  vm.guestMemoryUsage = integer(property(objects, "summary.quickStats.guestMemoryUsage"));
  pugi::xml_node storage = property(objects, "summary.storage");
  vm.committed = integer(child(storage, "committed"));
  vm.uncommitted = integer(child(storage, "uncommitted"));
  vm.host = property(objects, "summary.runtime.host").child_value();
  vm.guestHostName = property(objects, "guest.hostName").child_value();
  vm.guestFullName = property(objects, "guest.guestFullName").child_value();
  for (pugi::xml_node nic = property(objects, "guest.net").first_child(); nic; nic = nic.next_sibling()) {
    if (nic.type() != pugi::node_element) continue;
    for (pugi::xml_node a = nic.first_child(); a; a = a.next_sibling()) {
      if (a.type() == pugi::node_element && localName(a) == "ipAddress") vm.ipAddresses.emplace_back(a.child_value());
    }
  }
  for (pugi::xml_node option = property(objects, "config.extraConfig").first_child(); option;
       option = option.next_sibling()) {
    if (option.type() != pugi::node_element) continue;
    std::string_view key = child(option, "key").child_value();
    if (key == "guestInfo.detailed.data" || key == "guestOS.detailed.data") {
      // A value that is no text is taken by its text content all the same.
      vm.detailedData = child(option, "value").child_value();
      break;
    }
  }
  return vm;
}

Result<VmResponse> fetchVMs(Client& client) {
  VmResponse response;
  auto vms = client.retrieve({"VirtualMachine"}, conversionProperties(), [&](const pugi::xml_node& objects) -> Status {
    response.virtualMachines.push_back(readVirtualMachine(objects));
    return {};
  });
  if (!vms) return fail(std::move(vms.error()));
  auto hosts = client.retrieve({"HostSystem"}, {kHostCpuModel}, [&](const pugi::xml_node& objects) -> Status {
    response.hostCpuModels[objectRef(objects).value] = property(objects, kHostCpuModel).child_value();
    return {};
  });
  if (!hosts) return fail(std::move(hosts.error()));
  return response;
}

Status writeVMsDocument(Client& client, io::Output& out) {
  const Error failedWrite("writing the inventory failed");
  if (!out.write("{\n  \"VirtualMachines\": [")) return fail(failedWrite);
  std::size_t count = 0;
  auto vms = client.retrieve({"VirtualMachine"}, {}, [&](const pugi::xml_node& objects) -> Status {
    std::string piece = count++ == 0 ? "\n    " : ",\n    ";
    piece += json::encodeIndent(objectJson(objects), "    ", "  ");
    if (!out.write(piece)) return fail(failedWrite);
    return {};
  });
  if (!vms) return fail(std::move(vms.error()));
  auto hosts = client.retrieve({"HostSystem"}, {kHostCpuModel}, [](const pugi::xml_node&) -> Status { return {}; });
  if (!hosts) return fail(std::move(hosts.error()));
  if (!out.write(count == 0 ? "]\n}\n" : "\n  ]\n}\n")) return fail(failedWrite);
  return {};
}

Json toServer(const VirtualMachine& vm, const std::map<std::string, std::string>& hostCpuModels) {
  Json j = Json::object();
  j["assigned_id"] = vm.instanceUuid;
  j["cpu_count"] = vm.numCpu;
  auto host = hostCpuModels.find(vm.host);
  j["cpu_name"] = host == hostCpuModels.end() ? std::string() : trimmed(host->second);
  j["fqdn"] = vm.guestHostName;
  j["host_name"] = vm.name;
  j["ip_addresses"] = vm.ipAddresses.empty() ? Json(nullptr) : Json(vm.ipAddresses);
  j["operating_system"] = vm.guestFullName;
  j["operating_system_version"] = vm.detailedData;
  j["ram_allocated_gb"] = static_cast<double>(vm.memorySizeMB) * 0.0009765625;
  j["ram_used_gb"] = static_cast<double>(vm.guestMemoryUsage) * 0.0009765625;
  j["storage_allocated_gb"] = (static_cast<double>(vm.committed) + static_cast<double>(vm.uncommitted)) * 9.313225746154785e-10;
  j["storage_used_gb"] = static_cast<double>(vm.committed) * 9.313225746154785e-10;
  j["virtual"] = true;
  return j;
}

std::string serversSyncBody(const VmResponse& response) {
  std::string body;
  // Room for a typical record per machine up front: the body of a large inventory then never
  // grows by copying itself while the machines are still held (pages reserved and not written
  // cost no memory).
  body.reserve(16 + response.virtualMachines.size() * 1024);
  body += R"({"servers":[)";
  bool first = true;
  for (const auto& vm : response.virtualMachines) {
    if (!first) body += ',';
    first = false;
    body += json::encode(toServer(vm, response.hostCpuModels));
  }
  body += "]}";
  return body;
}

}  // namespace velka::vsphere
