#include "web/dns.h"

// ldns defines bool, true and false as macros unless stdbool.h came first.
#include <stdbool.h>

#include <arpa/inet.h>
#include <ldns/ldns.h>
#include <netdb.h>
#include <poll.h>
#include <re2/re2.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <random>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <unordered_map>

#include <fmt/format.h>

#include "base/log.h"
#include "net/http_client.h"
#include "net/settings.h"
#include "web/libraries.h"

namespace velka::web {

namespace {

std::string takeText(char* text) {
  if (text == nullptr) return "";
  std::string out(text);
  std::free(text);
  return out;
}

struct Reply {
  bool answered = false;
  std::string error;  // when not answered
  ldns_pkt_rcode rcode = LDNS_RCODE_NOERROR;
  std::vector<DnsRecord> answers;
};

DnsRecord convert(const ldns_rr* rr) {
  DnsRecord r;
  r.owner = takeText(ldns_rdf2str(ldns_rr_owner(rr)));
  std::size_t count = ldns_rr_rd_count(rr);
  switch (ldns_rr_get_type(rr)) {
    case LDNS_RR_TYPE_A:
    case LDNS_RR_TYPE_AAAA:
      r.type = ldns_rr_get_type(rr) == LDNS_RR_TYPE_A ? "A" : "AAAA";
      if (count > 0) r.value = takeText(ldns_rdf2str(ldns_rr_rdf(rr, 0)));
      break;
    case LDNS_RR_TYPE_MX:
      r.type = "MX";
      if (count > 1) {
        r.preference = ldns_rdf2native_int16(ldns_rr_rdf(rr, 0));
        r.value = takeText(ldns_rdf2str(ldns_rr_rdf(rr, 1)));
      }
      break;
    case LDNS_RR_TYPE_NS:
    case LDNS_RR_TYPE_CNAME:
      r.type = ldns_rr_get_type(rr) == LDNS_RR_TYPE_NS ? "NS" : "CNAME";
      if (count > 0) r.value = takeText(ldns_rdf2str(ldns_rr_rdf(rr, 0)));
      break;
    default:
      break;
  }
  return r;
}

// The server's socket address; an error text when it cannot be had.
bool serverAddress(const std::string& server, sockaddr_storage& address, socklen_t& length, std::string& error) {
  std::size_t colon = server.rfind(':');
  if (colon == std::string::npos) {
    error = "address " + server + ": missing port in address";
    return false;
  }
  std::string host = server.substr(0, colon);
  std::string portText = server.substr(colon + 1);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  char* end = nullptr;
  long p = std::strtol(portText.c_str(), &end, 10);
  if (portText.empty() || *end != '\0' || p < 0 || p > 65535) {
    error = "address " + server + ": invalid port";
    return false;
  }
  address = {};
  auto* v4 = reinterpret_cast<sockaddr_in*>(&address);
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&address);
  if (inet_pton(AF_INET, host.c_str(), &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    v4->sin_port = htons(static_cast<std::uint16_t>(p));
    length = sizeof(sockaddr_in);
    return true;
  }
  if (inet_pton(AF_INET6, host.c_str(), &v6->sin6_addr) == 1) {
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(static_cast<std::uint16_t>(p));
    length = sizeof(sockaddr_in6);
    return true;
  }
  addrinfo hints{};
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* found = nullptr;
  if (int rc = getaddrinfo(host.c_str(), portText.c_str(), &hints, &found); rc != 0 || found == nullptr) {
    error = "dial udp " + server + ": lookup " + host + ": " + gai_strerror(rc);
    return false;
  }
  std::memcpy(&address, found->ai_addr, found->ai_addrlen);
  length = found->ai_addrlen;
  freeaddrinfo(found);
  return true;
}

// The question of a query in wire form: the name's labels, type and class IN. False when the
// name cannot be one (an empty or over-long label, an over-long name).
bool questionWire(const std::string& name, std::uint16_t type, std::string& out) {
  out.clear();
  std::size_t start = 0;
  while (start < name.size()) {
    std::size_t dot = name.find('.', start);
    if (dot == std::string::npos) dot = name.size();
    std::size_t len = dot - start;
    if (len == 0 || len > 63) return false;
    out += static_cast<char>(len);
    out.append(name, start, len);
    start = dot + 1;
  }
  out += '\0';
  if (out.size() > 255) return false;
  out += static_cast<char>(type >> 8);
  out += static_cast<char>(type & 0xFF);
  out += '\0';
  out += '\1';
  return true;
}

char lowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Whether `reply` answers the query with this id and question: the answer flag set, the same
// id, one question equal to ours (names compared without regard to letter case).
bool answersQuery(std::string_view reply, std::uint16_t id, std::string_view question) {
  if (reply.size() < 12 + question.size()) return false;
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(reply[i]); };
  if (((byte(0) << 8) | byte(1)) != id) return false;
  if ((byte(2) & 0x80) == 0) return false;
  if (((byte(4) << 8) | byte(5)) != 1) return false;
  for (std::size_t i = 0; i < question.size(); ++i)
    if (lowerAscii(reply[12 + i]) != lowerAscii(question[i])) return false;
  return true;
}

// One query over UDP on a socket connected to the server (the kernel drops datagrams from any
// other address or port) that takes only the reply to this query: a datagram with another id or
// question is someone else's, or a forgery, and is ignored until the time-out.
bool exchange(const std::string& server, const std::string& name, std::uint16_t type,
              std::chrono::milliseconds timeout, std::string& reply, std::string& error) {
  sockaddr_storage address{};
  socklen_t length = 0;
  if (!serverAddress(server, address, length, error)) return false;
  std::string question;
  if (!questionWire(name, type, question)) {
    error = "dns: invalid name " + name;
    return false;
  }
  std::uint16_t id = 0;
  if (::getrandom(&id, sizeof id, 0) != sizeof id) {
    std::random_device rd;
    id = static_cast<std::uint16_t>(rd());
  }
  std::string query(12, '\0');
  query[0] = static_cast<char>(id >> 8);
  query[1] = static_cast<char>(id & 0xFF);
  query[2] = 0x01;  // recursion desired
  query[5] = 0x01;  // one question
  query += question;

  int fd = ::socket(address.ss_family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    error = "dial udp " + server + ": " + std::strerror(errno);
    return false;
  }
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), length) != 0) {
    error = "dial udp " + server + ": " + std::strerror(errno);
    return false;
  }
  if (::send(fd, query.data(), query.size(), 0) != static_cast<ssize_t>(query.size())) {
    error = "write udp " + server + ": " + std::strerror(errno);
    return false;
  }
  auto deadline = std::chrono::steady_clock::now() + timeout;
  char buf[65536];
  while (true) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      error = "read udp " + server + ": i/o timeout";
      return false;
    }
    pollfd p{fd, POLLIN, 0};
    int ready = ::poll(&p, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) continue;
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n < 0) {
      // A refused port reports itself on a connected socket.
      if (errno == EINTR || errno == EAGAIN) continue;
      error = "read udp " + server + ": " + std::strerror(errno);
      return false;
    }
    std::string_view got(buf, static_cast<std::size_t>(n));
    if (!answersQuery(got, id, question)) {
      log::global().debugf("Ignoring a DNS datagram from {} that does not answer the question", server);
      continue;
    }
    reply.assign(got);
    return true;
  }
}

std::vector<DnsRecord> answersOf(const ldns_pkt* pkt) {
  std::vector<DnsRecord> out;
  if (const ldns_rr_list* answers = ldns_pkt_answer(pkt)) {
    for (std::size_t i = 0; i < ldns_rr_list_rr_count(answers); ++i) out.push_back(convert(ldns_rr_list_rr(answers, i)));
  }
  return out;
}

// One UDP query with recursion desired.
Reply query(const std::string& server, const std::string& name, ldns_rr_type type, std::chrono::milliseconds timeout) {
  Reply reply;
  if (auto loaded = loadDnsLibrary(); !loaded) {
    reply.error = loaded.error().text();
    return reply;
  }
  std::string wire;
  if (!exchange(server, name, static_cast<std::uint16_t>(type), timeout, wire, reply.error)) return reply;
  ldns_pkt* pkt = nullptr;
  ldns_status status = ldns_wire2pkt(&pkt, reinterpret_cast<const std::uint8_t*>(wire.data()), wire.size());
  if (status != LDNS_STATUS_OK || pkt == nullptr) {
    const char* why = ldns_get_errorstr_by_id(status);
    reply.error = "read udp " + server + ": " + (why != nullptr ? why : "malformed reply");
  } else {
    reply.answered = true;
    reply.rcode = ldns_pkt_get_rcode(pkt);
    reply.answers = answersOf(pkt);
  }
  if (pkt != nullptr) ldns_pkt_free(pkt);
  return reply;
}

bool kindType(std::string_view kind, ldns_rr_type& type) {
  static const std::pair<std::string_view, ldns_rr_type> kKinds[] = {
      {"A", LDNS_RR_TYPE_A}, {"AAAA", LDNS_RR_TYPE_AAAA}, {"MX", LDNS_RR_TYPE_MX},
      {"NS", LDNS_RR_TYPE_NS}, {"CNAME", LDNS_RR_TYPE_CNAME}};
  for (const auto& [name, t] : kKinds) {
    if (name == kind) {
      type = t;
      return true;
    }
  }
  return false;
}

// The host of a URL without port and brackets; false when the text is no URL.
bool hostOf(std::string_view url, std::string& host) {
  std::size_t start = url.find("://");
  if (start == std::string_view::npos) return false;
  std::string_view rest = url.substr(start + 3);
  rest = rest.substr(0, rest.find_first_of("/?#"));
  if (auto at = rest.rfind('@'); at != std::string_view::npos) rest.remove_prefix(at + 1);
  if (!rest.empty() && rest[0] == '[') {
    std::size_t close = rest.find(']');
    if (close == std::string_view::npos) return false;
    host = std::string(rest.substr(1, close - 1));
    return true;
  }
  host = std::string(rest.substr(0, rest.rfind(':')));
  return true;
}

std::vector<DnsRecord> lookupAt(const std::string& name, const std::vector<std::string_view>& kinds,
                                const std::string& server, const DnsSettings& settings) {
  log::global().infof("Using {} as DNS server", server);
  std::vector<DnsRecord> gathered;
  for (auto kind : kinds) {
    ldns_rr_type type{};
    if (!kindType(kind, type)) continue;
    Reply reply = query(server, name, type, settings.timeout);
    if (!reply.answered) {
      log::global().withErr(Error(reply.error)).errorf("No reply from {}", server);
      if (server != settings.fallback) {
        log::global().info("Retrying with default DNS server");
        return lookupAt(name, kinds, settings.fallback, settings);
      }
      return {};
    }
    if (reply.rcode != LDNS_RCODE_NOERROR) {
      log::global().warnf("Server {} replied with {}", name, takeText(ldns_pkt_rcode2str(reply.rcode)));
      return {};
    }
    for (auto& r : reply.answers) gathered.push_back(std::move(r));
  }
  return gathered;
}

struct OrgCache {
  std::mutex mu;
  std::condition_variable done;
  std::unordered_map<std::string, std::string> byAddress;
  // Addresses being asked right now: a second worker waits for that answer instead of asking
  // the service again.
  std::set<std::string> asking;
};

OrgCache& orgCache() {
  static OrgCache cache;
  return cache;
}

struct ProviderRule {
  std::unique_ptr<RE2> pattern;
  std::string name;
};

std::vector<ProviderRule> makeRules(std::initializer_list<std::pair<const char*, const char*>> table) {
  std::vector<ProviderRule> rules;
  for (const auto& [pattern, name] : table) {
    RE2::Options options;
    options.set_log_errors(false);
    rules.push_back({std::make_unique<RE2>(pattern, options), name});
  }
  return rules;
}

const std::vector<ProviderRule>& mailRules() {
  static const auto rules = makeRules({
      {"google", "GSuite"},
      {"(outlook)|(microsoft\\.com)", "Office 365"},
      {"yahoo", "Yahoo"},
      {"zoho", "Zoho"},
      {"carrierzone", "CarrierZone"},
      {"ess\\.barracuda", "Barracuda"},
      {"fireeyecloud", "FireEye"},
      {"iphmx", "IronPort"},
      {"(pphosted)|(ppe-hosted)", "Proofpoint"},
      {"mailgun", "MailGun"},
      {"megamail", "MegaMailServers"},
      {"messagelabs", "Symantec"},
      {"mimecast", "MimeCast"},
      {"secureserver", "GoDaddy"},
      {"sophos", "SophosHydra"},
      {"spamexperts", "SolarWinds"},
      {"trendmicro", "TrendMicro"},
      {"zerospam", "ZeroSpam"},
  });
  return rules;
}

const std::vector<ProviderRule>& nameServerRules() {
  static const auto rules = makeRules({
      {"awsdns", "AWS Route 53"},
      {"microsoftonline", "o365 DNS"},
      {"azuredns", "Azure DNS"},
  });
  return rules;
}

}  // namespace

velka::Result<std::string> checkDnsServer(std::string_view value) {
  std::string text(value);
  if (text.empty()) return text;
  auto bad = [&](const std::string& why) {
    return fail(Error(fmt::format("invalid DNS server \"{}\": {} (give a host and a port, such as 192.0.2.53:53)", text, why)));
  };
  std::string host, port;
  in6_addr v6{};
  if (inet_pton(AF_INET6, text.c_str(), &v6) == 1) {
    host = text;  // a bare IPv6 address: its colons are not a port
  } else if (text.front() == '[') {
    std::size_t close = text.find(']');
    if (close == std::string::npos) return bad("missing ']'");
    host = text.substr(1, close - 1);
    std::string rest = text.substr(close + 1);
    if (!rest.empty()) {
      if (rest[0] != ':') return bad("unexpected text after ']'");
      port = rest.substr(1);
      if (port.empty()) return bad("empty port");
    }
    if (inet_pton(AF_INET6, host.c_str(), &v6) != 1) return bad("not an IPv6 address in brackets");
  } else if (auto colon = text.rfind(':'); colon != std::string::npos) {
    host = text.substr(0, colon);
    port = text.substr(colon + 1);
    if (port.empty()) return bad("empty port");
    if (host.find(':') != std::string::npos) return bad("an IPv6 address with a port needs brackets");
  } else {
    host = text;
  }
  if (host.empty()) return bad("missing host");
  if (port.empty()) port = "53";
  if (port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos || std::stoi(port) < 1 ||
      std::stoi(port) > 65535)
    return bad("invalid port");
  std::string server = (host.find(':') != std::string::npos ? "[" + host + "]" : host) + ":" + port;
  sockaddr_storage address{};
  socklen_t length = 0;
  std::string error;
  if (!serverAddress(server, address, length, error)) return bad(error);
  return server;
}

std::string systemDnsServer(const std::string& resolvConf) {
  std::ifstream in(resolvConf);
  if (!in) {
    log::global().withErr(Error("open " + resolvConf + ": no such file or directory"))
        .error("Error getting DNS server from /etc/resolv.conf");
    return net::fallbackDns();
  }
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string key, value;
    if (!(words >> key >> value) || key != "nameserver") continue;
    if (value.find(':') != std::string::npos) return "[" + value + "]:53";
    return value + ":53";
  }
  return net::fallbackDns();
}

std::vector<DnsRecord> dnsLookup(std::string_view target, const std::vector<std::string_view>& kinds,
                                 const DnsSettings& settings) {
  std::string url(target);
  if (!url.starts_with("http://") && !url.starts_with("https://")) url = "http://" + url;
  std::string host;
  if (!hostOf(url, host)) {
    log::global().withErr(Error("parse \"" + url + "\": invalid URL")).errorf("Failed to parse URL {}", url);
    return {};
  }
  std::string server = settings.server.empty() ? systemDnsServer() : settings.server;
  if (host.empty() || host.back() != '.') host += '.';
  return lookupAt(host, kinds, server, settings);
}

Result<DnsReply> parseDnsReply(std::string_view wire) {
  if (auto loaded = loadDnsLibrary(); !loaded) return fail(loaded.error());
  ldns_pkt* pkt = nullptr;
  ldns_status status = ldns_wire2pkt(&pkt, reinterpret_cast<const std::uint8_t*>(wire.data()), wire.size());
  if (status != LDNS_STATUS_OK) {
    if (pkt != nullptr) ldns_pkt_free(pkt);
    const char* why = ldns_get_errorstr_by_id(status);
    return fail(Error(why != nullptr ? why : "malformed DNS message"));
  }
  DnsReply reply;
  reply.rcode = takeText(ldns_pkt_rcode2str(ldns_pkt_get_rcode(pkt)));
  reply.answers = answersOf(pkt);
  ldns_pkt_free(pkt);
  return reply;
}

OrgDirectory::OrgDirectory(std::shared_ptr<net::HttpClient> client, std::string baseUrl, std::string token)
    : client_(std::move(client)), baseUrl_(std::move(baseUrl)), token_(std::move(token)) {
  while (!baseUrl_.empty() && baseUrl_.back() == '/') baseUrl_.pop_back();
}

std::string OrgDirectory::organisation(const std::string& address) const {
  if (address.empty()) return "";
  OrgCache& cache = orgCache();
  {
    std::unique_lock lock(cache.mu);
    cache.done.wait(lock, [&] { return !cache.asking.contains(address); });
    if (auto it = cache.byAddress.find(address); it != cache.byAddress.end()) return it->second;
    // A service that failed (or held the request until the time-out) for this address is not
    // asked again in this run: every worker with the address would otherwise wait its turn.
    if (failed_.contains(address)) return "";
    cache.asking.insert(address);
  }
  struct Finish {
    OrgCache& cache;
    const std::string& address;
    ~Finish() {
      std::lock_guard lock(cache.mu);
      cache.asking.erase(address);
      cache.done.notify_all();
    }
  } finish{cache, address};
  http::Request request;
  request.url = baseUrl_ + "/" + address + "/org?token=" + token_;
  auto answer = client_->send(request);
  std::string failure;
  if (!answer) {
    failure = answer.error().text();
  } else if (answer->status < 200 || answer->status > 299) {
    failure = "GET " + baseUrl_ + "/" + address + "/org: " + std::to_string(answer->status);
  }
  if (!failure.empty()) {
    // The token is part of the request's address; the logged text never carries it.
    if (!token_.empty()) {
      for (std::size_t at = failure.find(token_); at != std::string::npos; at = failure.find(token_))
        failure.replace(at, token_.size(), "REDACTED");
    }
    log::global().withErr(Error(failure)).errorf("Failed to obtain org details for {}", address);
    std::lock_guard lock(cache.mu);
    failed_.insert(address);
    return "";
  }
  std::string org = answer->body;
  auto notSpace = [](char c) { return c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != '\v' && c != '\f'; };
  while (!org.empty() && !notSpace(org.back())) org.pop_back();
  std::size_t lead = 0;
  while (lead < org.size() && !notSpace(org[lead])) ++lead;
  org.erase(0, lead);
  std::lock_guard lock(cache.mu);
  cache.byAddress[address] = org;
  return org;
}

std::size_t cachedOrganisations() {
  OrgCache& cache = orgCache();
  std::lock_guard lock(cache.mu);
  return cache.byAddress.size();
}

std::vector<api::URLIPAddress> urlIPs(std::string_view url, const DnsSettings& settings, const OrgDirectory& orgs) {
  std::vector<api::URLIPAddress> out;
  for (const auto& r : dnsLookup(url, {"A", "AAAA"}, settings)) {
    if (r.type != "A" && r.type != "AAAA") continue;
    api::URLIPAddress ip;
    ip.fqdn = r.owner;
    ip.ip = r.value;
    ip.details = orgs.organisation(r.value);
    out.push_back(std::move(ip));
  }
  return out;
}

std::map<std::string, std::vector<std::string>> urlDNS(std::string_view url, const DnsSettings& settings) {
  std::map<std::string, std::vector<std::string>> out;
  for (const auto& r : dnsLookup(url, {"MX", "NS", "CNAME"}, settings)) {
    if (r.type == "MX") {
      out["MX"].push_back(std::to_string(r.preference) + " " + r.value);
    } else if (r.type == "NS" || r.type == "CNAME") {
      out[r.type].push_back(r.value);
    }
  }
  return out;
}

std::vector<api::URLTechnology> dnsTechnologies(const std::map<std::string, std::vector<std::string>>& dns) {
  std::vector<api::URLTechnology> out;
  std::set<std::string> seen;
  auto scan = [&](const char* key, const std::vector<ProviderRule>& rules, const char* category) {
    auto it = dns.find(key);
    if (it == dns.end()) return;
    for (const auto& value : it->second) {
      for (const auto& rule : rules) {
        if (!RE2::PartialMatch(value, *rule.pattern)) continue;
        api::URLTechnology tech;
        tech.categories = {category};
        tech.name = rule.name;
        if (seen.insert(tech.str()).second) out.push_back(std::move(tech));
      }
    }
  };
  scan("MX", mailRules(), "Email service");
  scan("NS", nameServerRules(), "DNS provider");
  return out;
}

}  // namespace velka::web
