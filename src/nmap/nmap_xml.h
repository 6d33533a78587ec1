#pragma once
// Reader of Nmap's XML output (nmap -oX): the scan run, its hosts, their addresses, host names
// and ports, as published with the scanner. Only what the program uses is kept.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace velka::nmap {

struct Address {
  std::string addr;      // "127.0.0.1", "02:00:5e:10:00:01"
  std::string addrType;  // "ipv4", "ipv6", "mac"
};

struct Hostname {
  std::string name;
  std::string type;  // "user", "PTR"
};

struct Service {
  std::string name;     // "http"
  std::string product;  // "SimpleHTTPServer"
  std::string version;  // "0.6"
};

struct Port {
  long portId = 0;
  std::string protocol;  // "tcp", "udp"
  std::string state;     // "open", "closed", "filtered"
  Service service;
};

struct Host {
  std::string status;  // "up", "down"
  std::vector<Address> addresses;
  std::vector<Hostname> hostnames;
  std::vector<Port> ports;
};

struct ScanRun {
  std::string scanner;
  std::string args;
  std::string version;
  /// The host elements directly below the root, in document order.
  std::vector<Host> hosts;
};

/// Hands each host element directly below the root to `onHost` in document order, one at a
/// time: only one host element at a time exists as a tree, so a large scan costs little beyond
/// its text. Start and end tags of the document element must pair up (what follows it is not
/// read, as parseXML takes the first element); fails with "XML syntax
/// error at byte N: <reason>" otherwise, or when a host element is not well-formed, or with
/// the first error of `onHost`.
Status forEachHost(std::string text, const std::function<Status(Host&&)>& onHost);

/// Parses a whole Nmap XML document (the root element's name is not checked). Fails with
/// "XML syntax error at byte N: <reason>" when the text is not well-formed XML, and with
/// "invalid portid %q" when a port number is not an integer.
Result<ScanRun> parseXML(std::string text);

}  // namespace velka::nmap
