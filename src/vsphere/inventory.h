#pragma once
// The virtual machines and hosts of a vCenter, and their conversion into the platform's server
// records. For the conversion only the properties it reads are retrieved; `get vsphere` prints
// every property of every virtual machine.

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"

namespace pugi {
class xml_node;
}

namespace velka::io {
class Output;
}

namespace velka::vsphere {

class Client;

/// What the conversion reads of a virtual machine; absent properties stay empty or zero.
struct VirtualMachine {
  std::string name;             // summary.config.name
  std::string instanceUuid;     // summary.config.instanceUuid
  std::string guestHostName;    // guest.hostName
  std::string guestFullName;    // guest.guestFullName
  std::string detailedData;     // config.extraConfig: guestInfo.detailed.data or guestOS.detailed.data
  std::vector<std::string> ipAddresses;  // guest.net[].ipAddress[]
  std::int64_t numCpu = 0;               // summary.config.numCpu
  std::int64_t memorySizeMB = 0;         // summary.config.memorySizeMB
  std::int64_t guestMemoryUsage = 0;     // summary.quickStats.guestMemoryUsage (MB)
  std::int64_t committed = 0;            // summary.storage.committed (bytes)
  std::int64_t uncommitted = 0;          // summary.storage.uncommitted (bytes)
  std::string host;                      // summary.runtime.host (reference value)
};

/// The property paths of a virtual machine that the conversion reads.
const std::vector<std::string>& conversionProperties();
/// The property path of a host that the conversion reads (its CPU model).
inline constexpr const char* kHostCpuModel = "summary.hardware.cpuModel";

/// Reads the conversion's properties of one retrieved virtual machine.
VirtualMachine readVirtualMachine(const pugi::xml_node& objects);

/// VmResponse: the virtual machines in the order retrieved, and the CPU model of each retrieved
/// host by its reference value.
struct VmResponse {
  std::vector<VirtualMachine> virtualMachines;
  std::map<std::string, std::string> hostCpuModels;
};

/// FetchVMs for the conversion: the virtual machines, then the hosts; the first failure is the
/// error (nothing of a failed retrieval is kept).
Result<VmResponse> fetchVMs(Client& client);

/// FetchVMs for printing: writes the document {"VirtualMachines": [...]} with every property of
/// every virtual machine, indented by two blanks, followed by a line feed, to `out` as the pages
/// come (the document can be far larger than any page). The hosts are retrieved too (a failure
/// there fails it as well) but not printed. On failure `out` holds part of a document.
Status writeVMsDocument(Client& client, io::Output& out);

/// One server record of the conversion (members in the record's order, all present).
nlohmann::ordered_json toServer(const VirtualMachine& vm, const std::map<std::string, std::string>& hostCpuModels);

/// ServersSyncRequest: the request body {"servers":[...]} with one record per virtual machine.
std::string serversSyncBody(const VmResponse& response);

}  // namespace velka::vsphere
