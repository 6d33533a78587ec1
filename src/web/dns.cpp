#include "web/dns.h"

// ldns defines bool, true and false as macros unless stdbool.h came first.
#include <stdbool.h>

#include <arpa/inet.h>
#include <ldns/ldns.h>
#include <netdb.h>
#include <re2/re2.h>
#include <sys/socket.h>

#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <unordered_map>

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

// The server's address as ldns wants it; an error text when it cannot be had.
ldns_rdf* serverAddress(const std::string& server, std::uint16_t& port, std::string& error) {
  std::size_t colon = server.rfind(':');
  if (colon == std::string::npos) {
    error = "address " + server + ": missing port in address";
    return nullptr;
  }
  std::string host = server.substr(0, colon);
  std::string portText = server.substr(colon + 1);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  char* end = nullptr;
  long p = std::strtol(portText.c_str(), &end, 10);
  if (portText.empty() || *end != '\0' || p < 0 || p > 65535) {
    error = "address " + server + ": invalid port";
    return nullptr;
  }
  port = static_cast<std::uint16_t>(p);
  unsigned char buf[16];
  if (inet_pton(AF_INET, host.c_str(), buf) == 1) return ldns_rdf_new_frm_str(LDNS_RDF_TYPE_A, host.c_str());
  if (inet_pton(AF_INET6, host.c_str(), buf) == 1) return ldns_rdf_new_frm_str(LDNS_RDF_TYPE_AAAA, host.c_str());
  addrinfo hints{};
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* found = nullptr;
  if (int rc = getaddrinfo(host.c_str(), nullptr, &hints, &found); rc != 0 || found == nullptr) {
    error = "dial udp " + server + ": lookup " + host + ": " + gai_strerror(rc);
    return nullptr;
  }
  char text[INET6_ADDRSTRLEN] = {0};
  ldns_rdf* rdf = nullptr;
  if (found->ai_family == AF_INET) {
    inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr, text, sizeof text);
    rdf = ldns_rdf_new_frm_str(LDNS_RDF_TYPE_A, text);
  } else if (found->ai_family == AF_INET6) {
    inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6*>(found->ai_addr)->sin6_addr, text, sizeof text);
    rdf = ldns_rdf_new_frm_str(LDNS_RDF_TYPE_AAAA, text);
  }
  freeaddrinfo(found);
  if (rdf == nullptr) error = "dial udp " + server + ": no usable address";
  return rdf;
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
  std::uint16_t port = 53;
  ldns_rdf* address = serverAddress(server, port, reply.error);
  if (address == nullptr) {
    if (reply.error.empty()) reply.error = "invalid server address " + server;
    return reply;
  }
  ldns_rdf* qname = ldns_dname_new_frm_str(name.c_str());
  if (qname == nullptr) {
    ldns_rdf_deep_free(address);
    reply.error = "dns: domain must be fully qualified";
    return reply;
  }
  ldns_resolver* res = ldns_resolver_new();
  ldns_resolver_push_nameserver(res, address);
  ldns_rdf_deep_free(address);
  ldns_resolver_set_port(res, port);
  ldns_resolver_set_recursive(res, true);
  ldns_resolver_set_usevc(res, false);
  ldns_resolver_set_fallback(res, false);
  ldns_resolver_set_retry(res, 1);
  ldns_resolver_set_retrans(res, 0);
  ldns_resolver_set_random(res, false);
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(timeout.count() / 1000);
  tv.tv_usec = static_cast<suseconds_t>((timeout.count() % 1000) * 1000);
  ldns_resolver_set_timeout(res, tv);
  ldns_pkt* pkt = nullptr;
  ldns_status status = ldns_resolver_send(&pkt, res, qname, type, LDNS_RR_CLASS_IN, LDNS_RD);
  if (status != LDNS_STATUS_OK || pkt == nullptr) {
    const char* why = ldns_get_errorstr_by_id(status);
    reply.error = "read udp " + server + ": " + (why != nullptr ? why : "no reply");
  } else {
    reply.answered = true;
    reply.rcode = ldns_pkt_get_rcode(pkt);
    reply.answers = answersOf(pkt);
  }
  if (pkt != nullptr) ldns_pkt_free(pkt);
  ldns_rdf_deep_free(qname);
  ldns_resolver_deep_free(res);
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
