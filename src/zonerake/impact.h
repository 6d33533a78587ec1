#pragma once
// The impact analysis: every name whose addresses lie in the given networks, directly (A and
// AAAA records) or through a chain of CNAME records within the data read (a target covered by a
// wildcard counts as the wildcard's records, as a resolver would answer), and the JSON answer
// of `zonerake impact --output json`.

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "zonerake/networks.h"
#include "zonerake/zone_data.h"

namespace velka::zonerake {

/// Longest CNAME chain followed; longer ones are reported as warnings.
inline constexpr int kMaxChain = 16;

/// A name found: the name's own record and the address record in the networks (indexes in
/// ZoneData::records; the file is the own record's). Eight bytes: an estate can have millions.
struct Finding {
  std::uint32_t own = 0;
  std::uint32_t record = 0;

  std::string_view name(const ZoneData& data) const { return data.owner(data.records[own]); }
  Address address(const ZoneData& data) const { return data.records[record].address(); }
  std::uint32_t file(const ZoneData& data) const { return data.records[own].file; }
};

/// The findings, sorted by name and then address, each pair once. Wildcard names are skipped,
/// and CNAME loops or chains longer than kMaxChain noted, as warnings added to `data`. A deque:
/// it grows without copying itself.
using Findings = std::deque<Finding>;
Findings findImpact(ZoneData& data, const std::vector<Network>& networks);

/// Writes the answer document as JSON text, a piece at a time: "date" (RFC 3339, UTC),
/// "arguments" (as given), "version", "data" with "results" ({"fqdn", "old_ip", "new_ip" when
/// `newIP` is set, "file"}, one a line), "warnings" and "errors" (objects of texts: "file",
/// "line" when known, "message"). Texts that are not UTF-8 are written with \xNN escapes.
void writeImpactDocument(const std::function<void(std::string_view)>& sink, const Findings& findings,
                         const ZoneData& data, const nlohmann::ordered_json& arguments, const std::string& newIP);

/// The document as one text.
std::string impactDocument(const Findings& findings, const ZoneData& data,
                           const nlohmann::ordered_json& arguments, const std::string& newIP);

}  // namespace velka::zonerake
