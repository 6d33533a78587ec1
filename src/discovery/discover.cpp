#include "discovery/discover.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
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

// Connects to one address within `limit`; the error in the dialler's form.
Status connectOne(const addrinfo& ai, std::chrono::milliseconds limit) {
  const std::string where = addressText(ai.ai_addr);
  const int fd = ::socket(ai.ai_family, ai.ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, ai.ai_protocol);
  if (fd < 0) return fail(Error(fmt::format("dial tcp {}: socket: {}", where, std::strerror(errno))));
  int errnum = 0;
  if (::connect(fd, ai.ai_addr, ai.ai_addrlen) != 0) errnum = errno;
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

std::vector<std::optional<Error>> verifyAll(const std::vector<HostPort>& pairs, const Dialer& dial,
                                            std::size_t concurrency) {
  std::vector<std::optional<Error>> outcome(pairs.size());
  TaskGroup group(std::max<std::size_t>(1, concurrency));
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    group.start([&, i](std::stop_token) -> Status {
      if (auto st = dial(pairs[i].host, pairs[i].port); !st) outcome[i] = st.error();
      return {};
    });
  }
  (void)group.wait();
  return outcome;
}

DiscoverDeps defaultDeps() {
  DiscoverDeps deps;
  deps.impact = [](const ImpactConfig& config) { return impact(config); };
  deps.dial = [](const std::string& host, std::uint16_t port) {
    return dialTCP(host, port, std::chrono::duration_cast<std::chrono::milliseconds>(kVerifyTimeout));
  };
  return deps;
}

std::vector<HostPort> discover(const Discovery& entry, const DiscoverDeps& deps) {
  std::vector<HostPort> found;
  auto collect = [&](const ImpactConfig& config, std::string_view source) {
    auto response = deps.impact(config);
    std::optional<Error> err;
    if (!response) {
      err = response.error();
    } else if (!*response) {
      err = Error("zonerake: empty response");
    } else if ((*response)->results.empty()) {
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
      for (std::uint16_t port : entry.tcpPorts) found.push_back(HostPort{std::string(host), port});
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

  std::vector<HostPort> unique;
  std::unordered_set<std::string> seen;
  for (auto& pair : found)
    if (seen.insert(pair.string()).second) unique.push_back(std::move(pair));

  const auto outcome = verifyAll(unique, deps.dial, deps.concurrency);
  std::vector<HostPort> kept;
  for (std::size_t i = 0; i < unique.size(); ++i) {
    if (outcome[i]) {
      log::global().withErr(*outcome[i]).errorf("Error verifying connection for {}", unique[i].string());
      continue;
    }
    kept.push_back(std::move(unique[i]));
  }
  return kept;
}

}  // namespace velka::discovery
