#pragma once
// Discovery plans: a YAML document whose "discovery" list says, per entry, which networks make
// a host name interesting, which TCP ports to try, and where the DNS data lies (zone files, a
// BIND configuration, a cloud DNS service). Keys are matched without regard to case; values
// are read leniently (a number given as text is a number, a single value where a list belongs
// is a list of one).

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace velka::discovery {

struct Plan;

/// One entry of a plan.
struct Discovery {
  std::vector<std::string> networks;
  std::string name;
  std::vector<std::uint16_t> tcpPorts;
  std::string dnsService;
  std::string pathToBIND;
  std::vector<std::string> zoneFiles;
  /// The plan the entry belongs to (set by newPlan).
  const Plan* plan = nullptr;
  /// Where the entry stands in the plan, for messages: discovery[1] ("web").
  std::string where;

  /// Checks the entry and resolves its sources against the plan's folder (see newPlan). False
  /// when the entry is to be dropped; every problem is logged, and added to `warnings` (when
  /// given) as a line naming the entry and its key.
  bool sanitize(std::vector<std::string>* warnings = nullptr);
  /// Whether the entry can find anything: networks, a source and ports.
  bool usable() const { return !networks.empty() && !tcpPorts.empty() && (!zoneFiles.empty() || !dnsService.empty() || !pathToBIND.empty()); }
};

struct Plan {
  /// The entries that passed their checks, in the order of the document.
  std::vector<Discovery> discovery;
  /// Absolute folder against which relative paths of the entries are taken.
  std::string basedir;
  /// Mistakes of the plan that did not stop it (unknown keys, entries or values left out), one
  /// line each naming the entry and the key.
  std::vector<std::string> warnings;

  Plan() = default;
  // Entries point back at their plan, so a plan stays where it was made.
  Plan(const Plan&) = delete;
  Plan& operator=(const Plan&) = delete;
};

/// The known cloud DNS services: key to display name ("aws" -> "Amazon Route 53").
const std::map<std::string, std::string>& knownDNSServices();

/// The entries of a plan document as written, unchecked. The error of a text that is not YAML
/// (a key written twice in a mapping included; merge keys "<<" are applied), of a document that
/// is not a mapping, or of a value that cannot be read as its field
/// ("discovery[0].tcp_ports[1]: cannot read \"http\" as a port number"). Keys the plan does
/// not know are added to `warnings` when given.
Result<std::vector<Discovery>> decodePlan(std::string_view yaml, std::vector<std::string>* warnings = nullptr);

/// The plan of a document: decoded, then every entry linked to the plan and sanitised; the
/// entries that fail their checks are dropped (and logged). `basedir` must be absolute. The
/// decoding error, if any.
Result<std::unique_ptr<Plan>> newPlan(std::string_view yaml, std::string basedir);

/// The text of a plan file (at most 16 MiB): "open PATH: reason", "read PATH: reason".
Result<std::string> readPlanFile(const std::string& path);

/// The absolute folder of the file at `path` (the basedir of its plan).
std::string planBasedir(const std::string& path);

/// A path with a leading "~" (the user's home) and $NAME / ${NAME} (environment variables,
/// unset ones empty) replaced. "~user" forms are an error; the text is then left unexpanded by
/// the callers.
Result<std::string> expandPath(std::string_view path);

/// The pattern without a final "*" component: a trailing "*\" loses its backslash, then while
/// the last component is exactly "*" it is dropped (keeping the separator), so "zones/*" stands
/// for the folder "zones/".
std::string fixStarGlob(std::string_view pattern);

/// Every regular file matched by the glob pattern: a matched folder contributes every regular
/// file below it, recursively. Hidden entries (".git", ".swp" files) are not matched by a
/// wildcard nor walked into; named pipes, sockets and devices are left out and named in
/// `skipped` (reading one could block forever). Errors: a malformed pattern, "no file or
/// directory matches path: PATTERN", a match that cannot be examined, a walk that fails.
Result<std::vector<std::string>> expandZonePattern(const std::string& pattern, std::vector<std::string>* skipped = nullptr);

}  // namespace velka::discovery
