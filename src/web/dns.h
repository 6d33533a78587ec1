#pragma once
// DNS facts of an analysed URL: address, mail-exchanger, name-server and canonical-name records
// from a chosen DNS server (ldns, UDP), the organisation holding each address (an
// IP-information service, asked once per address per process), and the mail and DNS providers
// recognised from the records.

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "api/records.h"
#include "base/error.h"

namespace velka::net {
class HttpClient;
}

namespace velka::web {

/// One answer record.
struct DnsRecord {
  /// "A", "AAAA", "MX", "NS", "CNAME", or "" for any other type.
  std::string type;
  /// Owner name, fully qualified with its trailing dot.
  std::string owner;
  /// The address (A, AAAA), exchanger (MX) or target name (NS, CNAME).
  std::string value;
  /// Preference of an MX record.
  int preference = 0;
};

/// A DNS reply taken apart as the lookups take it: the response code's name ("NOERROR",
/// "NXDOMAIN"...) and the answer records.
struct DnsReply {
  std::string rcode;
  std::vector<DnsRecord> answers;
};

/// Reads a DNS message in wire form (what a server sends back); ldns's error text for one it
/// cannot read.
Result<DnsReply> parseDnsReply(std::string_view wire);

/// The server of the system resolver: the first "nameserver" of `resolvConf` with port 53 (an
/// IPv6 address in brackets); the fallback resolver when the file names none or cannot be read
/// (logged).
std::string systemDnsServer(const std::string& resolvConf = "/etc/resolv.conf");

/// The DNS server text of the option (`host:port`, `host` or an IPv6 address, bare or in
/// brackets; a missing port means 53) as "host:port" (IPv6 in brackets); empty stays empty. Fails
/// with a message naming the value when it cannot work: no host, a bad port, a name that does
/// not resolve.
Result<std::string> checkDnsServer(std::string_view value);

/// Where DNS questions go.
struct DnsSettings {
  /// "host:port"; empty: the system resolver's server.
  std::string server;
  /// The resolver asked when `server` gives no reply ("host:port").
  std::string fallback;
  /// Time-out of each query.
  std::chrono::milliseconds timeout{2000};
};

/// The answer sections of one query per kind ("A", "AAAA", "MX", "NS", "CNAME"; others are
/// skipped) for the host of `target` (a URL, "http://" assumed when it has no scheme). No reply
/// from the server: the whole lookup again against the fallback resolver (unless it was the
/// fallback). A reply with an error code: no records at all. Every problem is logged.
std::vector<DnsRecord> dnsLookup(std::string_view target, const std::vector<std::string_view>& kinds,
                                 const DnsSettings& settings);

/// Organisations holding addresses, from an IP-information service (GET <base>/<address>/org
/// ?token=<token>), cached for the whole process. An address the service failed for is not
/// asked again by the same directory (one run). Safe from any thread.
class OrgDirectory {
 public:
  OrgDirectory(std::shared_ptr<net::HttpClient> client, std::string baseUrl, std::string token);
  /// The organisation of `address` (the answer trimmed); empty text when the address is empty or
  /// the service fails (logged, not cached for the process, remembered by this directory). A
  /// caller asking for an address another is asking about waits for that answer, and gives up
  /// with it.
  std::string organisation(const std::string& address) const;

 private:
  std::shared_ptr<net::HttpClient> client_;
  std::string baseUrl_;
  std::string token_;
  // Guarded by the process's organisation cache lock.
  mutable std::set<std::string> failed_;
};

/// The organisation cache shared by every lookup of the process: addresses asked so far.
std::size_t cachedOrganisations();

/// A and AAAA answers for the host of `url`, each with the organisation of its address.
std::vector<api::URLIPAddress> urlIPs(std::string_view url, const DnsSettings& settings, const OrgDirectory& orgs);

/// MX ("<preference> <exchanger>"), NS and CNAME values for the host of `url`; keys only for kinds
/// with values.
std::map<std::string, std::vector<std::string>> urlDNS(std::string_view url, const DnsSettings& settings);

/// Mail and DNS providers recognised in the MX and NS values: distinct by text form, mail
/// providers first.
std::vector<api::URLTechnology> dnsTechnologies(const std::map<std::string, std::vector<std::string>>& dns);

}  // namespace velka::web
