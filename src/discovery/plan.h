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

  /// Checks the entry and resolves its sources against the plan's folder (see newPlan). False
  /// when the entry is to be dropped; every problem is logged.
  bool sanitize();
};

struct Plan {
  /// The entries that passed their checks, in the order of the document.
  std::vector<Discovery> discovery;
  /// Absolute folder against which relative paths of the entries are taken.
  std::string basedir;

  Plan() = default;
  // Entries point back at their plan, so a plan stays where it was made.
  Plan(const Plan&) = delete;
  Plan& operator=(const Plan&) = delete;
};

/// The known cloud DNS services: key to display name ("aws" -> "Amazon Route 53").
const std::map<std::string, std::string>& knownDNSServices();

/// The entries of a plan document as written, unchecked. The error of a text that is not YAML,
/// of a document that is not a mapping, or of a value that cannot be read as its field
/// ("discovery[0].tcp_ports[1]: cannot read \"http\" as a port number").
Result<std::vector<Discovery>> decodePlan(std::string_view yaml);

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

/// Every file matched by the glob pattern: a matched folder contributes every file below it,
/// recursively. Errors: a malformed pattern, "no file or directory matches path: PATTERN", a
/// match that cannot be examined, a walk that fails.
Result<std::vector<std::string>> expandZonePattern(const std::string& pattern);

}  // namespace velka::discovery
