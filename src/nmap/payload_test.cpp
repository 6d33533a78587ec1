#include "nmap/payload.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <sstream>

#include "base/io.h"

namespace velka::nmap {
namespace {

using Json = nlohmann::ordered_json;

std::string fixture(const std::string& name) {
  std::ifstream in(std::string(NMAP_FIXTURES) + "/" + name);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The request of a recorded scan as it would be sent.
Json sent(const std::string& name) {
  io::StringInput in(fixture(name));
  auto req = syncPayloadXML(in, name);
  EXPECT_TRUE(req) << name << ": " << (req ? "" : req.error().text());
  return req ? api::toJson(*req) : Json();
}

TEST(SyncPayloadXML, RecordedScans) {
  {
    SCOPED_TRACE("version scan");
    Json hosts = sent("version-scan.xml")["nmap_output"]["hosts"];
    ASSERT_EQ(hosts.size(), 1u);
    EXPECT_EQ(hosts[0]["ip_address"], "127.0.0.1");
    EXPECT_EQ(hosts[0]["ptr_record"], "localhost");
    Json ports = hosts[0]["ports"];
    ASSERT_EQ(ports.size(), 3u);
    EXPECT_GT(ports[0]["port"].get<std::uint64_t>(), 0u);
    EXPECT_EQ(ports[0]["protocol"], "tcp");
    EXPECT_EQ(ports[0]["status"], "open");
    EXPECT_EQ(ports[0]["service"], Json::parse(R"({"name":"http","version":"0.6"})"));
    EXPECT_EQ(ports[1]["service"], Json::parse(R"({"name":"ssh","version":"9.2p1 Debian 2+deb12u3"})"));
    // A closed port without service detection still carries a service with empty texts.
    EXPECT_EQ(ports[2]["status"], "closed");
    EXPECT_EQ(ports[2]["service"], Json::parse(R"({"name":"","version":""})"));
  }
  {
    SCOPED_TRACE("user and PTR names: the PTR name is sent");
    Json h = sent("names-scan.xml")["nmap_output"]["hosts"][0];
    EXPECT_EQ(h["ptr_record"], "localhost");
  }
  {
    SCOPED_TRACE("only a user name: no ptr_record");
    Json h = sent("user-name-scan.xml")["nmap_output"]["hosts"][0];
    EXPECT_FALSE(h.contains("ptr_record"));
    EXPECT_EQ(h["ip_address"], "127.0.0.1");
  }
  {
    SCOPED_TRACE("ping scan: no ports member");
    Json h = sent("ping-scan.xml")["nmap_output"]["hosts"][0];
    EXPECT_EQ(h, Json::parse(R"({"ip_address":"127.0.0.1","ptr_record":"localhost"})"));
  }
  {
    SCOPED_TRACE("IPv4 address followed by a MAC address");
    Json h = sent("mac-address-scan.xml")["nmap_output"]["hosts"][0];
    EXPECT_EQ(h["ip_address"], "127.0.0.1");
  }
  {
    SCOPED_TRACE("range: every host in document order");
    Json hosts = sent("range-scan.xml")["nmap_output"]["hosts"];
    ASSERT_EQ(hosts.size(), 4u);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(hosts[i]["ip_address"], "127.0.0." + std::to_string(i));
    EXPECT_EQ(hosts[1]["ports"][0]["status"], "open");
  }
}

TEST(SyncPayloadXML, PortsAndHostsAtTheEdges) {
  io::StringInput in(R"(<nmaprun>
    <host><address addr="10.0.0.5" addrtype="ipv4"/>
      <ports><port protocol="tcp" portid="443"><state state="open"/><service name="https"/></port>
             <port portid="-7"/></ports></host>
    <host><hostnames><hostname name="lost" type="PTR"/></hostnames></host>
  </nmaprun>)");
  auto req = syncPayloadXML(in, "scan.xml");
  ASSERT_TRUE(req) << req.error().text();
  Json j = api::toJson(*req);
  ASSERT_EQ(j["nmap_output"]["hosts"].size(), 1u);  // the host without an address is left out
  Json ports = j["nmap_output"]["hosts"][0]["ports"];
  EXPECT_EQ(ports[0], Json::parse(R"({"port":443,"protocol":"tcp","status":"open","service":{"name":"https","version":""}})"));
  EXPECT_EQ(ports[1]["port"], 0);
}

TEST(SyncPayloadXML, NotXML) {
  io::StringInput in(R"({"nmap_output":{"hosts":[]}})");
  auto req = syncPayloadXML(in, "scan.json");
  ASSERT_FALSE(req);
  EXPECT_TRUE(req.error().text().starts_with("XML syntax error")) << req.error().text();
}

TEST(SyncPayloadJSON, Documents) {
  struct Case {
    std::string name;
    std::string input;
    std::size_t hosts;
    std::string error;  // prefix; empty: success
  };
  const std::vector<Case> cases = {
      {"two hosts", R"({"nmap_output":{"hosts":[{"ip_address":"10.0.0.1","ports":[{"port":22}]},{"ip_address":"10.0.0.2"}]}})",
       2, ""},
      {"only the first value is read", R"({"nmap_output":{"hosts":[{"ip_address":"a"}]}} {"nmap_output":{"hosts":[{}]}} garbage)",
       1, ""},
      {"byte-order mark", "\xEF\xBB\xBF{\"nmap_output\":{\"hosts\":[{\"ip_address\":\"a\"}]}}", 1, ""},
      {"no hosts", R"({"nmap_output":{}})", 0, ""},
      {"XML", fixture("ping-scan.xml"), 0, "invalid JSON at byte "},
      {"empty", "", 0, "no JSON value in input"},
      {"hosts not a list", R"({"nmap_output":{"hosts":{}}})", 0, "json: cannot unmarshal object into field nmap_output.hosts"},
      {"port of the wrong type", R"({"nmap_output":{"hosts":[{"ports":[{"port":"x"}]}]}})", 0, "json: cannot unmarshal string"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    io::StringInput in(c.input);
    auto req = syncPayloadJSON(in, "input");
    if (c.error.empty()) {
      ASSERT_TRUE(req) << req.error().text();
      EXPECT_EQ(req->nmapOutput.hosts.size(), c.hosts);
    } else {
      ASSERT_FALSE(req);
      EXPECT_TRUE(req.error().text().starts_with(c.error)) << req.error().text();
    }
  }
}

}  // namespace
}  // namespace velka::nmap
