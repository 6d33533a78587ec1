#include "nmap/nmap_xml.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace velka::nmap {
namespace {

std::string fixture(const std::string& name) {
  std::ifstream in(std::string(NMAP_FIXTURES) + "/" + name);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

ScanRun parseFixture(const std::string& name) {
  auto run = parseXML(fixture(name));
  EXPECT_TRUE(run) << name << ": " << (run ? "" : run.error().text());
  return run ? *run : ScanRun{};
}

// The port numbers the recorded scan was asked for ("-p 1,2,3" in its command line).
std::vector<long> requestedPorts(const ScanRun& run) {
  auto p = run.args.find("-p ");
  std::vector<long> ports;
  std::stringstream ss(run.args.substr(p + 3, run.args.find(' ', p + 3) - p - 3));
  for (std::string n; std::getline(ss, n, ',');) ports.push_back(std::stol(n));
  return ports;
}

TEST(ParseXML, VersionScan) {
  ScanRun run = parseFixture("version-scan.xml");
  EXPECT_EQ(run.scanner, "nmap");
  ASSERT_EQ(run.hosts.size(), 1u);
  const Host& h = run.hosts[0];
  EXPECT_EQ(h.status, "up");
  ASSERT_EQ(h.addresses.size(), 1u);
  EXPECT_EQ(h.addresses[0].addr, "127.0.0.1");
  EXPECT_EQ(h.addresses[0].addrType, "ipv4");
  ASSERT_EQ(h.hostnames.size(), 1u);
  EXPECT_EQ(h.hostnames[0].name, "localhost");
  EXPECT_EQ(h.hostnames[0].type, "PTR");

  auto wanted = requestedPorts(run);
  ASSERT_EQ(h.ports.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(h.ports[i].portId, wanted[i]);
    EXPECT_EQ(h.ports[i].protocol, "tcp");
  }
  EXPECT_EQ(h.ports[0].state, "open");
  EXPECT_EQ(h.ports[0].service.name, "http");
  EXPECT_EQ(h.ports[0].service.product, "SimpleHTTPServer");
  EXPECT_EQ(h.ports[0].service.version, "0.6");
  EXPECT_EQ(h.ports[1].state, "open");
  EXPECT_EQ(h.ports[1].service.name, "ssh");
  EXPECT_EQ(h.ports[1].service.version, "9.2p1 Debian 2+deb12u3");
  EXPECT_EQ(h.ports[2].state, "closed");
  EXPECT_EQ(h.ports[2].service.name, "");  // a closed port has no service element
}

TEST(ParseXML, ConnectScanHasNoVersions) {
  ScanRun run = parseFixture("connect-scan.xml");
  ASSERT_EQ(run.hosts.size(), 1u);
  ASSERT_EQ(run.hosts[0].ports.size(), 3u);
  for (const Port& p : run.hosts[0].ports) EXPECT_EQ(p.service.version, "");
}

TEST(ParseXML, HostNamesAndAddresses) {
  struct Case {
    std::string file;
    std::size_t hosts;
    std::vector<std::string> firstHostNames;  // "type:name"
    std::vector<std::string> firstHostAddresses;
    std::size_t firstHostPorts;
  };
  const std::vector<Case> cases = {
      {"names-scan.xml", 1, {"user:localhost", "PTR:localhost"}, {"127.0.0.1"}, 1},
      {"user-name-scan.xml", 1, {"user:localhost"}, {"127.0.0.1"}, 1},
      {"ping-scan.xml", 1, {"PTR:localhost"}, {"127.0.0.1"}, 0},
      {"mac-address-scan.xml", 1, {"PTR:localhost"}, {"127.0.0.1", "02:42:AC:11:00:02"}, 0},
      {"range-scan.xml", 4, {}, {"127.0.0.0"}, 2},
      {"range-ping-scan.xml", 4, {}, {"127.0.0.0"}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    ScanRun run = parseFixture(c.file);
    ASSERT_EQ(run.hosts.size(), c.hosts);
    std::vector<std::string> names, addrs;
    for (auto& n : run.hosts[0].hostnames) names.push_back(n.type + ":" + n.name);
    for (auto& a : run.hosts[0].addresses) addrs.push_back(a.addr);
    EXPECT_EQ(names, c.firstHostNames);
    EXPECT_EQ(addrs, c.firstHostAddresses);
    EXPECT_EQ(run.hosts[0].ports.size(), c.firstHostPorts);
  }
  ScanRun range = parseFixture("range-scan.xml");
  EXPECT_EQ(range.hosts[3].addresses[0].addr, "127.0.0.3");
}

TEST(ParseXML, BadDocuments) {
  struct Case {
    std::string name;
    std::string text;
    std::string error;  // prefix
  };
  const std::vector<Case> cases = {
      {"not XML", R"({"nmap_output":{}})", "XML syntax error"},
      {"empty", "", "XML syntax error"},
      {"cut short", fixture("ping-scan.xml").substr(0, 500), "XML syntax error at byte "},
      {"port number not a number", R"(<nmaprun><host><ports><port portid="x"/></ports></host></nmaprun>)",
       "invalid portid \"x\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto run = parseXML(c.text);
    ASSERT_FALSE(run);
    EXPECT_TRUE(run.error().text().starts_with(c.error)) << run.error().text();
  }
}

// The host-by-host reader gives exactly what the whole-document parse gives.
TEST(ForEachHost, SameHostsAsTheWholeDocument) {
  auto same = [](const Host& a, const Host& b) {
    auto key = [](const Host& h) {
      std::string k = h.status + "|";
      for (auto& x : h.addresses) k += x.addr + "," + x.addrType + ";";
      for (auto& x : h.hostnames) k += x.name + "," + x.type + ";";
      for (auto& p : h.ports)
        k += std::to_string(p.portId) + p.protocol + p.state + p.service.name + p.service.product + p.service.version + ";";
      return k;
    };
    return key(a) == key(b);
  };
  std::vector<std::string> docs;
  for (const char* f : {"connect-scan.xml", "version-scan.xml", "ping-scan.xml", "names-scan.xml", "user-name-scan.xml",
                        "range-scan.xml", "range-ping-scan.xml", "mac-address-scan.xml"})
    docs.push_back(fixture(f));
  docs.push_back(R"(<?xml version="1.0"?><!DOCTYPE x [ <!ENTITY e "v"> ]><r a='&gt;<host/>'>
      <!-- <host><address addr="9.9.9.9"/></host> --><![CDATA[<host>]]>
      <host a="1>2"><address addr="10.0.0.1"/><host><address addr="nested"/></host></host>
      <hosthint><address addr="hint"/></hosthint><host/><x><host><address addr="deep"/></host></x></r>)");
  // What follows the document element is not read by either.
  docs.push_back(R"(<r><host><address addr="10.0.0.1"/></host></r><r><host><address addr="10.0.0.2"/></host></r>)");
  docs.push_back(R"(<r/><address addr="14"/>)");
  // A DOCTYPE ends at its first '>' outside nested declarations, sections and quotes: a bare
  // '[' opens nothing.
  docs.push_back(R"(<!DOCTYPE [r><r><host><address addr="10.0.0.3"/></host></r>)");
  docs.push_back(R"(<!DOCTYPE r [<!ENTITY e "]>"><![ x <![ y ]]> ]]>]><r><host><address addr="4"/></host></r>)");
  for (const auto& d : docs) {
    SCOPED_TRACE(d.substr(0, 300));
    auto whole = parseXML(d);
    ASSERT_TRUE(whole) << whole.error().text();
    std::vector<Host> streamed;
    auto st = forEachHost(d, [&](Host&& h) -> Status {
      streamed.push_back(std::move(h));
      return {};
    });
    ASSERT_TRUE(st) << st.error().text();
    ASSERT_EQ(streamed.size(), whole->hosts.size());
    for (std::size_t i = 0; i < streamed.size(); ++i) EXPECT_TRUE(same(streamed[i], whole->hosts[i])) << i;
  }
}

TEST(ForEachHost, BadDocuments) {
  const std::vector<std::string> bad = {
      R"({"nmap_output":{}})",
      "",
      fixture("ping-scan.xml").substr(0, 500),
      fixture("range-scan.xml").substr(0, fixture("range-scan.xml").size() - 12),
      "<r><host><address addr='1'></host></r>",
      "<r><host></r></host>",
      "<r><host><address addr=\"1\"/></host>",
      R"(<r><host><ports><port portid="x"/></ports></host></r>)",
  };
  for (const auto& d : bad) {
    SCOPED_TRACE(d.substr(0, 200));
    int hosts = 0;
    auto st = forEachHost(d, [&](Host&&) -> Status { return ++hosts, Status{}; });
    EXPECT_FALSE(st);
  }
}

TEST(ParseXML, OnlyHostsDirectlyBelowTheRoot) {
  auto run = parseXML(R"(<anything><host><address addr="10.0.0.1"/></host>
      <runstats><host><address addr="10.0.0.2"/></host></runstats></anything>)");
  ASSERT_TRUE(run);
  ASSERT_EQ(run->hosts.size(), 1u);
  EXPECT_EQ(run->hosts[0].addresses[0].addr, "10.0.0.1");
  EXPECT_TRUE(parseXML("<nmaprun/>")->hosts.empty());
}

}  // namespace
}  // namespace velka::nmap
