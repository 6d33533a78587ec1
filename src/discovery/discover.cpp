#include "discovery/discover.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <cerrno>
#include <cstring>
#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/json.h"
#include "base/log.h"
#include "base/task_group.h"

namespace velka::discovery {

namespace {

using Clock = std::chrono::steady_clock;

// A system message in the lower-case form of the program's other messages.
std::string lowered(std::string text) {
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z') text[0] = static_cast<char>(text[0] - 'A' + 'a');
  return text;
}

std::string hostPortText(std::string_view host, std::uint16_t port) {
  if (host.find(':') != std::string_view::npos) return fmt::format("[{}]:{}", host, port);
  return fmt::format("{}:{}", host, port);
}

std::string addressText(const sockaddr* sa) {
  char buf[INET6_ADDRSTRLEN] = {};
  if (sa->sa_family == AF_INET6) {
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(sa);
    ::inet_ntop(AF_INET6, &in6->sin6_addr, buf, sizeof buf);
    return hostPortText(buf, ntohs(in6->sin6_port));
  }
  const auto* in4 = reinterpret_cast<const sockaddr_in*>(sa);
  ::inet_ntop(AF_INET, &in4->sin_addr, buf, sizeof buf);
  return hostPortText(buf, ntohs(in4->sin_port));
}

Status connectTo(const sockaddr* sa, socklen_t len, int protocol, std::chrono::milliseconds limit);

// Connects to one address within `limit`; the error in the dialler's form.
Status connectOne(const addrinfo& ai, std::chrono::milliseconds limit) {
  return connectTo(ai.ai_addr, static_cast<socklen_t>(ai.ai_addrlen), ai.ai_protocol, limit);
}

Status connectTo(const sockaddr* sa, socklen_t len, int protocol, std::chrono::milliseconds limit) {
  const std::string where = addressText(sa);
  const int fd = ::socket(sa->sa_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, protocol);
  if (fd < 0) return fail(Error(fmt::format("dial tcp {}: socket: {}", where, std::strerror(errno))));
  int errnum = 0;
  if (::connect(fd, sa, len) != 0) errnum = errno;
  if (errnum == EINPROGRESS) {
    const auto deadline = Clock::now() + limit;
    pollfd p{fd, POLLOUT, 0};
    int ready = 0;
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      ready = ::poll(&p, 1, static_cast<int>(std::max<std::int64_t>(0, left.count())));
      if (ready < 0 && errno == EINTR) continue;
      break;
    }
    if (ready == 0) {
      ::close(fd);
      return fail(Error(fmt::format("dial tcp {}: i/o timeout", where)));
    }
    socklen_t len = sizeof errnum;
    if (ready < 0) {
      errnum = errno;
    } else if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &errnum, &len) != 0) {
      errnum = errno;
    }
  }
  ::close(fd);
  if (errnum != 0) return fail(Error(fmt::format("dial tcp {}: connect: {}", where, lowered(std::strerror(errnum)))));
  return {};
}

}  // namespace

std::string HostPort::string() const { return hostPortText(host, port); }

Status dialTCP(const std::string& host, std::uint16_t port, std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  const std::string service = std::to_string(port);
  if (int rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &list); rc != 0) {
    const std::string why = rc == EAI_NONAME || rc == EAI_NODATA ? "no such host" : lowered(::gai_strerror(rc));
    return fail(Error(fmt::format("dial tcp: lookup {}: {}", host, why)));
  }
  std::vector<const addrinfo*> addresses;
  for (const addrinfo* ai = list; ai != nullptr; ai = ai->ai_next) addresses.push_back(ai);
  std::optional<Error> first;
  Status outcome;
  for (std::size_t i = 0; i < addresses.size(); ++i) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) {
      if (!first) first = Error(fmt::format("dial tcp {}: i/o timeout", addressText(addresses[i]->ai_addr)));
      break;
    }
    // Each remaining address gets its share of the time left (at least 2 s), so one that
    // swallows packets does not leave nothing for the next.
    auto share = left / static_cast<long>(addresses.size() - i);
    share = std::min(left, std::max(share, std::chrono::milliseconds(2000)));
    auto st = connectOne(*addresses[i], share);
    if (st) {
      first.reset();
      break;
    }
    if (!first) first = st.error();
  }
  ::freeaddrinfo(list);
  if (first) return fail(*first);
  return {};
}

namespace {

// Runs work(i) for every i below `count` on `concurrency` threads that take the next index as
// they finish the last: a million pairs cost as many threads as sixty-four.
void runPool(std::size_t count, std::size_t concurrency, const std::function<void(std::size_t)>& work) {
  if (count == 0) return;
  std::atomic<std::size_t> next{0};
  TaskGroup group;
  const std::size_t workers = std::min(count, std::max<std::size_t>(1, concurrency));
  for (std::size_t w = 0; w < workers; ++w) {
    group.start([&](std::stop_token) -> Status {
      for (std::size_t i = next.fetch_add(1); i < count; i = next.fetch_add(1)) work(i);
      return {};
    });
  }
  (void)group.wait();
}

struct Endpoint {
  sockaddr_storage address{};
  socklen_t size = 0;
  int protocol = 0;
};

// A host name that can be handed to the resolver: no escaped bytes, blanks or control bytes.
bool diallable(std::string_view host) {
  if (host.empty()) return false;
  for (char c : host) {
    const auto b = static_cast<unsigned char>(c);
    if (c == '\\' || b <= 0x20 || b == 0x7f) return false;
  }
  return true;
}

}  // namespace

Lookup systemLookup(std::chrono::milliseconds timeout) {
  return [timeout](const std::string& host) -> PortDialer {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    if (int rc = ::getaddrinfo(host.c_str(), nullptr, &hints, &list); rc != 0) {
      const std::string why = rc == EAI_NONAME || rc == EAI_NODATA ? "no such host" : lowered(::gai_strerror(rc));
      Error err(fmt::format("dial tcp: lookup {}: {}", host, why));
      return [err](std::uint16_t) -> Status { return fail(err); };
    }
    auto endpoints = std::make_shared<std::vector<Endpoint>>();
    for (const addrinfo* ai = list; ai != nullptr; ai = ai->ai_next) {
      if (ai->ai_addrlen > sizeof(sockaddr_storage)) continue;
      Endpoint e;
      std::memcpy(&e.address, ai->ai_addr, ai->ai_addrlen);
      e.size = static_cast<socklen_t>(ai->ai_addrlen);
      e.protocol = ai->ai_protocol;
      endpoints->push_back(e);
    }
    ::freeaddrinfo(list);
    return [endpoints, timeout](std::uint16_t port) -> Status {
      const auto deadline = Clock::now() + timeout;
      std::optional<Error> first;
      for (std::size_t i = 0; i < endpoints->size(); ++i) {
        Endpoint e = (*endpoints)[i];
        if (e.address.ss_family == AF_INET6) {
          reinterpret_cast<sockaddr_in6*>(&e.address)->sin6_port = htons(port);
        } else {
          reinterpret_cast<sockaddr_in*>(&e.address)->sin_port = htons(port);
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) {
          if (!first) first = Error(fmt::format("dial tcp {}: i/o timeout", addressText(reinterpret_cast<sockaddr*>(&e.address))));
          break;
        }
        auto share = left / static_cast<long>(endpoints->size() - i);
        share = std::min(left, std::max(share, std::chrono::milliseconds(2000)));
        auto st = connectTo(reinterpret_cast<sockaddr*>(&e.address), e.size, e.protocol, share);
        if (st) return {};
        if (!first) first = st.error();
      }
      if (first) return fail(*first);
      return fail(Error("dial tcp: no address"));
    };
  };
}

Lookup lookupThrough(Dialer dial) {
  return [dial = std::move(dial)](const std::string& host) -> PortDialer {
    return [dial, host](std::uint16_t port) { return dial(host, port); };
  };
}

std::vector<std::optional<Error>> verifyAll(const std::vector<HostPort>& pairs, const Dialer& dial,
                                            std::size_t concurrency) {
  std::vector<std::optional<Error>> outcome(pairs.size());
  runPool(pairs.size(), concurrency, [&](std::size_t i) {
    if (auto st = dial(pairs[i].host, pairs[i].port); !st) outcome[i] = st.error();
  });
  return outcome;
}

void verifyEach(const std::vector<std::string>& hosts, const std::vector<std::uint16_t>& ports, const Lookup& lookup,
                std::size_t concurrency, const VerifyEvents& events) {
  const std::size_t total = hosts.size() * ports.size();
  if (total == 0) return;
  // Host-major order: the threads share a host's lookup, and its addresses are let go as soon
  // as its last port is done.
  std::vector<std::once_flag> looked(hosts.size());
  std::vector<PortDialer> dialers(hosts.size());
  std::unique_ptr<std::atomic<std::size_t>[]> left(new std::atomic<std::size_t>[hosts.size()]);
  for (std::size_t h = 0; h < hosts.size(); ++h) left[h].store(ports.size());
  std::mutex mu;
  std::size_t tested = 0, reachable = 0;
  runPool(total, concurrency, [&](std::size_t i) {
    const std::size_t h = i / ports.size();
    const std::uint16_t port = ports[i % ports.size()];
    std::call_once(looked[h], [&] { dialers[h] = lookup(hosts[h]); });
    auto st = dialers[h](port);
    if (left[h].fetch_sub(1) == 1) dialers[h] = nullptr;
    std::lock_guard lock(mu);
    ++tested;
    const HostPort pair{hosts[h], port};
    if (st) {
      ++reachable;
      if (events.reachable) events.reachable(pair);
    } else if (events.unreachable) {
      events.unreachable(pair, st.error());
    }
    if (events.progress) events.progress(tested, total, reachable);
  });
}

DiscoverDeps defaultDeps() {
  DiscoverDeps deps;
  deps.impact = [](const ImpactConfig& config) { return impact(config); };
  deps.lookup = systemLookup(std::chrono::duration_cast<std::chrono::milliseconds>(kVerifyTimeout));
  deps.dial = [](const std::string& host, std::uint16_t port) {
    return dialTCP(host, port, std::chrono::duration_cast<std::chrono::milliseconds>(kVerifyTimeout));
  };
  return deps;
}

DiscoverReport discoverEntry(const Discovery& entry, const DiscoverDeps& deps, const VerifyEvents& events) {
  DiscoverReport report;
  std::vector<std::string> hosts;
  std::unordered_set<std::string> seen;
  auto collect = [&](const ImpactConfig& config, std::string_view source) {
    auto response = deps.impact(config);
    std::optional<Error> err;
    if (!response) {
      err = response.error();
    } else if (*response) {
      // What the analyser says about the data is part of the answer: a partial result must
      // not look complete.
      for (const auto& w : (*response)->warnings) {
        ++report.dataWarnings;
        auto line = log::global().with("entry", entry.name);
        for (const auto& [k, v] : w) line = line.with(k, v);
        line.warnf("zonerake warning in {}: {}", source, w.contains("message") ? w.at("message") : "");
      }
      for (const auto& e : (*response)->errors) {
        ++report.dataErrors;
        auto line = log::global().with("entry", entry.name);
        for (const auto& [k, v] : e) line = line.with(k, v);
        line.errorf("zonerake error in {}: {}", source, e.contains("message") ? e.at("message") : "");
      }
    }
    if (!err && response && !*response) {
      err = Error("zonerake: empty response");
    } else if (!err && (*response)->results.empty()) {
      err = Error("zonerake: no results");
    }
    if (err) {
      log::global().withErr(*err).errorf("Failed to discover {} from {}", source, entry.name);
      return;
    }
    for (const auto& r : (*response)->results) {
      std::string_view host = r.fqdn;
      if (host.ends_with('.')) host.remove_suffix(1);
      if (host.empty()) continue;
      if (!diallable(host)) {
        ++report.undiallable;
        log::global().with("entry", entry.name).warnf("Skipping {}: not a host name that can be dialled", host);
        continue;
      }
      if (seen.insert(std::string(host)).second) hosts.emplace_back(host);
    }
  };

  if (!entry.zoneFiles.empty()) {
    ImpactConfig config;
    config.files = entry.zoneFiles;
    config.oldIP = entry.networks;
    log::global().withValue("zonerake-config", impactConfigJson(config)).info("Ready to run zonerake impact with config");
    collect(config, "zonefiles");
  }
  if (!entry.dnsService.empty()) {
    ImpactConfig config;
    config.cloud = entry.dnsService;
    config.oldIP = entry.networks;
    collect(config, "DNS services");
  }
  if (!entry.pathToBIND.empty()) {
    ImpactConfig config;
    config.bind = entry.pathToBIND;
    config.oldIP = entry.networks;
    collect(config, "BIND");
  }

  std::vector<std::uint16_t> ports;
  for (std::uint16_t p : entry.tcpPorts)
    if (std::find(ports.begin(), ports.end(), p) == ports.end()) ports.push_back(p);
  report.pairs = hosts.size() * ports.size();

  VerifyEvents inner;
  inner.reachable = [&](const HostPort& pair) {
    report.reachable.push_back(pair);
    if (events.reachable) events.reachable(pair);
  };
  inner.unreachable = [&](const HostPort& pair, const Error& err) {
    log::global().withErr(err).errorf("Error verifying connection for {}", pair.string());
    if (events.unreachable) events.unreachable(pair, err);
  };
  inner.progress = events.progress;
  const Lookup lookup = deps.lookup ? deps.lookup : lookupThrough(deps.dial);
  verifyEach(hosts, ports, lookup, deps.concurrency, inner);
  // Printed as found; kept in the order of the names and ports.
  std::unordered_map<std::string_view, std::size_t> hostRank;
  for (std::size_t i = 0; i < hosts.size(); ++i) hostRank.emplace(hosts[i], i);
  auto portRank = [&](std::uint16_t p) { return std::find(ports.begin(), ports.end(), p) - ports.begin(); };
  std::stable_sort(report.reachable.begin(), report.reachable.end(), [&](const HostPort& a, const HostPort& b) {
    const auto ha = hostRank[a.host], hb = hostRank[b.host];
    return ha != hb ? ha < hb : portRank(a.port) < portRank(b.port);
  });
  return report;
}

std::vector<HostPort> discover(const Discovery& entry, const DiscoverDeps& deps) {
  return discoverEntry(entry, deps).reachable;
}

}  // namespace velka::discovery
