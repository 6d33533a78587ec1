#pragma once
// The impact analysis: every name whose addresses lie in the given networks, directly (A and
// AAAA records) or through a chain of CNAME records within the data read, and the JSON answer
// of `zonerake impact --output json`.

#include <nlohmann/json_fwd.hpp>

#include <string>
#include <vector>

#include "zonerake/networks.h"
#include "zonerake/zone_data.h"

namespace velka::zonerake {

/// Longest CNAME chain followed; longer ones are reported as warnings.
inline constexpr int kMaxChain = 16;

/// A name found: the name, the address in the networks, the file of the name's own record.
struct Finding {
  std::string fqdn;
  Address address;
  std::string file;
};

/// The findings, sorted by name and then address, each pair once. Wildcard names are skipped,
/// and CNAME loops or chains longer than kMaxChain noted, as warnings added to `data`.
std::vector<Finding> findImpact(ZoneData& data, const std::vector<Network>& networks);

/// The answer document as JSON text: "date" (RFC 3339, UTC), "arguments" (as given), "version",
/// "data" with "results" ({"fqdn", "old_ip", "new_ip" when `newIP` is set, "file"}, one a
/// line), "warnings" and "errors" (objects of texts: "file", "line" when known, "message").
std::string impactDocument(const std::vector<Finding>& findings, const ZoneData& data,
                           const nlohmann::ordered_json& arguments, const std::string& newIP);

}  // namespace velka::zonerake
