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

/// The outcome of testing each pair (none: it accepted a connection), index for index. At
/// most `concurrency` tests run at once, so unreachable pairs cost about
/// ceil(n / concurrency) time-outs, not n.
std::vector<std::optional<Error>> verifyAll(const std::vector<HostPort>& pairs, const Dialer& dial,
                                            std::size_t concurrency = kVerifyConcurrency);

/// What discover() uses to reach the outside; the defaults run `zonerake` and dial for real.
struct DiscoverDeps {
  std::function<Result<std::optional<ImpactResponse>>(const ImpactConfig&)> impact;
  Dialer dial;
  std::size_t concurrency = kVerifyConcurrency;
};
DiscoverDeps defaultDeps();

/// The pairs of the entry that accepted a connection, in the order found (zone files, then
/// the DNS service, then BIND; each name with each port in the order of the entry), duplicates
/// removed. Every failure is logged and skips only its own source or pair.
std::vector<HostPort> discover(const Discovery& entry, const DiscoverDeps& deps = defaultDeps());

}  // namespace velka::discovery
