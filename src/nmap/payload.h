#pragma once
// Nmap scan results as the platform's network scan records: every host of an Nmap XML document
// (or the hosts of a document already in the platform's JSON form) as an api::NmapHost.

#include <optional>
#include <string_view>

#include "api/records.h"
#include "base/error.h"
#include "base/io.h"

namespace velka::nmap {

struct ScanRun;
struct Host;

/// The hosts of a parsed scan, in document order: the first address as ip_address, the first
/// host name of type "PTR" as ptr_record, every port with its number (negative ones as 0),
/// protocol, state and service name and version (always present, empty when the scan has none).
/// A host without any address is left out: it cannot be matched to anything on the platform.
api::NmapSyncRequest toSyncRequest(const ScanRun& run);
/// One host as toSyncRequest converts it; nullopt for a host without any address.
std::optional<api::NmapHost> toNmapHost(const Host& host);

/// Reads the whole source and converts it as toSyncRequest; the XML parse failure is the error.
/// `name` names the source in read errors.
Result<api::NmapSyncRequest> syncPayloadXML(io::Input& in, std::string_view name);

/// Decodes the first JSON value of the source (a leading byte-order mark skipped) as an
/// NmapSyncRequest ({"nmap_output":{"hosts":[...]}}); the decoding failure is the error.
Result<api::NmapSyncRequest> syncPayloadJSON(io::Input& in, std::string_view name);

}  // namespace velka::nmap
