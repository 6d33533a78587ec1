#pragma once
// Discovering one plan entry: the zone analyser asked about each source of the entry, every
// name it reports combined with the entry's ports, and the pairs kept that accept a TCP
// connection.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "discovery/impact.h"
#include "discovery/plan.h"

namespace velka::discovery {

/// A host name and port found by discovery.
struct HostPort {
  std::string host;
  std::uint16_t port = 0;

  /// "host:port", the host in square brackets when it contains a colon ("[2001:db8::1]:443").
  std::string string() const;
  bool operator==(const HostPort&) const = default;
};

/// Time allowed to connect to one pair.
inline constexpr std::chrono::seconds kVerifyTimeout{15};
/// Most connection tests running at once.
inline constexpr std::size_t kVerifyConcurrency = 64;

/// Opens a TCP connection to host:port within `timeout` (name resolution included) and closes
/// it at once. Errors in the form "dial tcp ADDRESS: connect: connection refused",
/// "dial tcp: lookup HOST: reason", "dial tcp ADDRESS: i/o timeout".
Status dialTCP(const std::string& host, std::uint16_t port, std::chrono::milliseconds timeout);

using Dialer = std::function<Status(const std::string& host, std::uint16_t port)>;
/// Dials one port of a host that was looked up already.
using PortDialer = std::function<Status(std::uint16_t port)>;
/// Looks a host up once and gives the dialler of its ports (which reports the lookup's failure
/// for every port when there was one).
using Lookup = std::function<PortDialer(const std::string& host)>;

/// The real lookup: the host's addresses resolved once, each port dialled within `timeout`.
Lookup systemLookup(std::chrono::milliseconds timeout);
/// A lookup that hands every port to `dial` (for tests and stand-ins).
Lookup lookupThrough(Dialer dial);

/// The outcome of testing each pair (none: it accepted a connection), index for index. At
/// most `concurrency` tests run at once, so unreachable pairs cost about
/// ceil(n / concurrency) time-outs, not n.
std::vector<std::optional<Error>> verifyAll(const std::vector<HostPort>& pairs, const Dialer& dial,
                                            std::size_t concurrency = kVerifyConcurrency);

/// What verification tells as it goes; each is called with the others held off, from the
/// testing threads.
struct VerifyEvents {
  std::function<void(const HostPort&)> reachable;
  std::function<void(const HostPort&, const Error&)> unreachable;
  /// Pairs tested so far, of all, and how many of them were reachable.
  std::function<void(std::size_t tested, std::size_t total, std::size_t reachable)> progress;
};

/// Tests every host with every port on a fixed set of `concurrency` threads. Memory does not
/// grow with the number of pairs: pairs are never listed, each host is looked up once, and its
/// addresses are let go once its ports are done.
void verifyEach(const std::vector<std::string>& hosts, const std::vector<std::uint16_t>& ports, const Lookup& lookup,
                std::size_t concurrency, const VerifyEvents& events);

/// What discover() uses to reach the outside; the defaults run `zonerake` and dial for real.
struct DiscoverDeps {
  std::function<Result<std::optional<ImpactResponse>>(const ImpactConfig&)> impact;
  /// Used when set; otherwise `dial` through lookupThrough().
  Lookup lookup;
  Dialer dial;
  std::size_t concurrency = kVerifyConcurrency;
};
DiscoverDeps defaultDeps();

/// What discovering one entry found.
struct DiscoverReport {
  /// The pairs that accepted a connection, in the order found.
  std::vector<HostPort> reachable;
  /// Pairs tested.
  std::size_t pairs = 0;
  /// Warnings and errors the analyser reported about the DNS data (each one logged).
  std::size_t dataWarnings = 0;
  std::size_t dataErrors = 0;
  /// Names found that cannot be dialled (escaped bytes, blanks), logged and left out.
  std::size_t undiallable = 0;
};

/// Discovers one entry: the names of each source (zone files, then the DNS service, then BIND)
/// without duplicates, each with each port of the entry, tested. `events` hears of every
/// reachable pair as soon as it is found. Every failure is logged and skips only its own source
/// or pair.
DiscoverReport discoverEntry(const Discovery& entry, const DiscoverDeps& deps, const VerifyEvents& events = {});

/// The reachable pairs of discoverEntry().
std::vector<HostPort> discover(const Discovery& entry, const DiscoverDeps& deps = defaultDeps());

}  // namespace velka::discovery
