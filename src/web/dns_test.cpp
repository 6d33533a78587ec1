#include "web/dns.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "base/io.h"
#include "net/http_client.h"
#include "web/result.h"
#include "web_peers.h"

namespace velka::web {
namespace {

constexpr const char* kZone = R"($ORIGIN example.test.
$TTL 300
@       IN SOA ns1.example.test. admin.example.test. 1 3600 600 86400 300
@       IN NS  ns-12.awsdns-01.org.
@       IN NS  ns1.example.test.
@       IN A   192.0.2.10
@       IN AAAA 2001:db8::10
@       IN MX  10 aspmx.l.google.com.
@       IN MX  20 alt1.aspmx.l.google.com.
@       IN MX  30 mx.mailgun.org.
www     IN CNAME example.test.
ns1     IN A   192.0.2.53
nomail  IN A   192.0.2.11
)";

// One nsd for the whole suite.
class Dns : public ::testing::Test {
 protected:
  static inline std::unique_ptr<testing::NsdServer> nsd;
  static inline std::filesystem::path dir;
  static void SetUpTestSuite() {
    dir = std::filesystem::temp_directory_path() / ("velka-dns-" + std::to_string(::getpid()));
    auto s = testing::NsdServer::start(dir, {{"example.test.", kZone}});
    ASSERT_TRUE(s) << s.error().text();
    nsd = std::move(*s);
  }
  static void TearDownTestSuite() {
    nsd.reset();
    std::filesystem::remove_all(dir);
  }
  DnsSettings settings() const {
    DnsSettings s;
    s.server = nsd->address();
    s.fallback = "127.0.0.1:" + std::to_string(testing::freePort());
    s.timeout = std::chrono::milliseconds(500);
    return s;
  }
};

TEST_F(Dns, AnswersOfEachKind) {
  auto records = dnsLookup("http://example.test:8080/x", {"A", "AAAA", "TXT"}, settings());
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].type, "A");
  EXPECT_EQ(records[0].owner, "example.test.");
  EXPECT_EQ(records[0].value, "192.0.2.10");
  EXPECT_EQ(records[1].value, "2001:db8::10");

  auto facts = urlDNS("https://www.example.test", settings());
  // The canonical name precedes the answers of each query, so it is counted once per query.
  EXPECT_EQ(facts["CNAME"], (std::vector<std::string>{"example.test.", "example.test.", "example.test."}));
  EXPECT_EQ(facts["MX"], (std::vector<std::string>{"10 aspmx.l.google.com.", "20 alt1.aspmx.l.google.com.",
                                                  "30 mx.mailgun.org."}));
  EXPECT_EQ(facts["NS"], (std::vector<std::string>{"ns-12.awsdns-01.org.", "ns1.example.test."}));
}

TEST_F(Dns, ErrorCodesAndSilentServers) {
  // NXDOMAIN at the first kind ends the lookup: nothing at all.
  EXPECT_TRUE(urlDNS("http://missing.example.test", settings()).empty());
  // A name without MX or NS: only what exists.
  auto facts = urlDNS("nomail.example.test", settings());
  EXPECT_TRUE(facts.empty());
  // No reply: the whole lookup goes to the fallback resolver.
  DnsSettings s = settings();
  std::swap(s.server, s.fallback);
  auto records = dnsLookup("example.test", {"A"}, s);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].value, "192.0.2.10");
  // Neither answers: no records, and the lookup ends.
  s.server = s.fallback = "127.0.0.1:" + std::to_string(testing::freePort());
  EXPECT_TRUE(dnsLookup("example.test", {"A", "MX"}, s).empty());
}

// Datagrams that do not answer the query (another id, another question, another port) are
// ignored: only the server's own reply is believed.
TEST(DnsReplies, ForgeriesAreIgnored) {
  testing::SpoofingDns spoofer("192.0.2.44");
  DnsSettings s;
  s.server = spoofer.address();
  s.fallback = "127.0.0.1:" + std::to_string(testing::freePort());
  s.timeout = std::chrono::milliseconds(2000);
  auto records = dnsLookup("http://forged.example/", {"A"}, s);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].value, "192.0.2.44");
  EXPECT_EQ(records[0].owner, "forged.example.");
}

TEST_F(Dns, OrganisationsAreAskedOncePerAddress) {
  testing::IpinfoStandIn ipinfo;
  auto client = net::CurlClient::create();
  ASSERT_TRUE(client);
  OrgDirectory orgs(*client, ipinfo.url() + "/", "0123456789abcd");
  std::vector<std::thread> workers;
  for (int i = 0; i < 8; ++i) workers.emplace_back([&] { urlIPs("http://example.test", settings(), orgs); });
  for (auto& w : workers) w.join();
  auto ips = urlIPs("http://example.test", settings(), orgs);
  ASSERT_EQ(ips.size(), 2u);
  EXPECT_EQ(ips[0].fqdn, "example.test.");
  EXPECT_EQ(ips[0].details, "AS64500 Org of 192.0.2.10");
  EXPECT_EQ(ipinfo.counts(), (std::map<std::string, int>{{"192.0.2.10", 1}, {"2001:db8::10", 1}}));
  // A failing service gives empty text and caches nothing.
  OrgDirectory down(*client, "http://127.0.0.1:" + std::to_string(testing::freePort()), "");
  EXPECT_EQ(down.organisation("198.51.100.1"), "");
  EXPECT_EQ(orgs.organisation(""), "");
}

// A service in trouble is asked once per address and run: the workers waiting for the same
// address give up with the one asking, and later URLs of the address do not ask again.
TEST_F(Dns, FailedOrganisationLookupsAreNotRepeatedInARun) {
  testing::IpinfoStandIn ipinfo;
  ipinfo.failWith(503, std::chrono::milliseconds(300));
  auto client = net::CurlClient::create();
  ASSERT_TRUE(client);
  OrgDirectory orgs(*client, ipinfo.url(), "0123456789abcd");
  std::vector<std::thread> workers;
  std::vector<std::string> answers(8, "unset");
  for (int i = 0; i < 8; ++i) workers.emplace_back([&, i] { answers[i] = orgs.organisation("198.51.100.7"); });
  for (auto& w : workers) w.join();
  EXPECT_EQ(orgs.organisation("198.51.100.7"), "");
  EXPECT_EQ(answers, std::vector<std::string>(8, ""));
  EXPECT_EQ(ipinfo.counts(), (std::map<std::string, int>{{"198.51.100.7", 1}}));
  // Another run asks again, and a recovered service is believed.
  ipinfo.reset();
  OrgDirectory next(*client, ipinfo.url(), "0123456789abcd");
  EXPECT_EQ(next.organisation("198.51.100.7"), "AS64500 Org of 198.51.100.7");
}

TEST(DnsServerOption, MissingPortMeansFiftyThreeAndBadValuesFail) {
  struct Case {
    const char* in;
    const char* out;  // nullptr: refused
  } cases[] = {
      {"", ""},
      {"127.0.0.1", "127.0.0.1:53"},
      {"127.0.0.1:5353", "127.0.0.1:5353"},
      {"::1", "[::1]:53"},
      {"[::1]", "[::1]:53"},
      {"[::1]:5353", "[::1]:5353"},
      {"localhost:53", "localhost:53"},
      {"127.0.0.1:", nullptr},
      {"127.0.0.1:0", nullptr},
      {"127.0.0.1:65536", nullptr},
      {"127.0.0.1:dns", nullptr},
      {":53", nullptr},
      {"[::1", nullptr},
      {"[127.0.0.1]:53", nullptr},
      {"::1:53:x", nullptr},
  };
  for (const auto& c : cases) {
    auto got = checkDnsServer(c.in);
    if (c.out == nullptr) {
      ASSERT_FALSE(got) << c.in;
      EXPECT_TRUE(got.error().text().starts_with("invalid DNS server")) << got.error().text();
    } else {
      ASSERT_TRUE(got) << c.in << ": " << got.error().text();
      EXPECT_EQ(*got, c.out);
    }
  }
}

TEST(Providers, RecognisedOnceEachMailFirst) {
  std::map<std::string, std::vector<std::string>> dns = {
      {"MX", {"10 aspmx.l.google.com.", "20 alt1.aspmx.l.google.com.", "5 x.protection.outlook.com."}},
      {"NS", {"ns-1.awsdns-01.org.", "ns.azuredns-cloud.net."}},
      {"CNAME", {"google.example."}}};
  auto techs = dnsTechnologies(dns);
  std::vector<std::string> texts;
  for (const auto& t : techs) texts.push_back(t.str());
  EXPECT_EQ(texts, (std::vector<std::string>{"GSuite  [Email service]\n", "Office 365  [Email service]\n",
                                             "AWS Route 53  [DNS provider]\n", "Azure DNS  [DNS provider]\n"}));
  EXPECT_TRUE(dnsTechnologies({{"MX", {"10 GOOGLE.example."}}}).empty()) << "patterns are case-sensitive";
}

TEST(SystemResolver, FirstNameServer) {
  auto dir = std::filesystem::temp_directory_path() / ("velka-resolv-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  std::ofstream(dir / "v4") << "search x\nnameserver 192.0.2.1\nnameserver 192.0.2.2\n";
  std::ofstream(dir / "v6") << "nameserver 2001:db8::1\n";
  std::ofstream(dir / "none") << "search x\n";
  EXPECT_EQ(systemDnsServer((dir / "v4").string()), "192.0.2.1:53");
  EXPECT_EQ(systemDnsServer((dir / "v6").string()), "[2001:db8::1]:53");
  ::setenv("VELKA_FALLBACK_DNS", "127.0.0.1:5399", 1);
  EXPECT_EQ(systemDnsServer((dir / "none").string()), "127.0.0.1:5399");
  EXPECT_EQ(systemDnsServer((dir / "absent").string()), "127.0.0.1:5399");
  std::filesystem::remove_all(dir);
}

Result make(const std::string& url, std::vector<std::pair<std::string, std::string>> ips,
            std::map<std::string, std::vector<std::string>> dns, std::vector<std::string> techs) {
  Result r;
  r.record.url = url;
  for (auto& [ip, org] : ips) r.record.ipAddresses.push_back({url + ".", ip, org});
  r.record.dns = std::move(dns);
  for (auto& t : techs) r.record.technologies.push_back({{"Cat A", "Cat B"}, t, t == "Nginx" ? "1.2" : ""});
  return r;
}

TEST(Table, RowsGroupedSortedAndUnique) {
  Result b = make("https://b.example", {{"192.0.2.2", "Org"}, {"2001:db8::2", ""}},
                  {{"MX", {"10 mx.b."}}, {"CNAME", {"z.b.", "a.b."}}, {"NS", {"ns.b."}}}, {"Nginx", "Angular"});
  Result bAgain = make("https://b.example", {{"192.0.2.2", "Org"}}, {}, {"Nginx"});
  Result a = make("http://a.example", {}, {{"MX", {"10 mx.a."}}}, {"PHP"});
  auto rows = tableData({&b, &a, &bAgain});
  std::vector<TableRow> want = {
      {"http://a.example", "Cat A, Cat B", "PHP", ""},
      {"https://b.example", "DNS CNAME", "a.b.", ""},
      {"https://b.example", "DNS CNAME", "z.b.", ""},
      {"https://b.example", "DNS A", "192.0.2.2", "Org"},
      {"https://b.example", "DNS AAAA", "2001:db8::2", ""},
      {"https://b.example", "DNS MX", "10 mx.b.", ""},
      {"https://b.example", "DNS NS", "ns.b.", ""},
      {"https://b.example", "Cat A, Cat B", "Angular", ""},
      {"https://b.example", "Cat A, Cat B", "Nginx", "1.2"},
  };
  EXPECT_EQ(rows, want);
}

TEST(StoredResults, ObjectsOneAfterAnother) {
  io::StringInput in(
      "\xEF\xBB\xBF{\"http://a\": {\"url\": \"ignored\", \"dns\": {}, \"technologies\": [{\"name\": \"X\"}]}}\n"
      "{\"http://b\": [{\"ip_addresses\": [{\"fqdn\": \"b.\", \"ip\": \"192.0.2.1\", \"details\": \"\"}]}, {}],"
      " \"http://c\": 5}\n]trailing is not read");
  auto records = readStoredResults(in);
  ASSERT_TRUE(records) << records.error().text();
  ASSERT_EQ(records->size(), 3u);
  EXPECT_EQ((*records)[0].url, "http://a");
  EXPECT_EQ((*records)[0].technologies[0].name, "X");
  EXPECT_EQ((*records)[1].url, "http://b");
  EXPECT_EQ((*records)[2].url, "http://b");
  EXPECT_EQ(api::toJson((*records)[0]).dump(),
            R"({"ip_addresses":null,"technologies":[{"categories":null,"name":"X"}],"dns":{},"url":"http://a"})");

  for (const char* bad : {"not json", "[1, 2]", "{\"http://a\": {\"technologies\": 5}}", "{\"a\": "}) {
    io::StringInput b(bad);
    EXPECT_FALSE(readStoredResults(b)) << bad;
  }
}

TEST(Json, DocumentOfOneResult) {
  Result r = make("http://a.example/?q=<&>", {{"192.0.2.1", ""}}, {}, {"PHP"});
  EXPECT_EQ(jsonDocument(r),
            "{\n  \"http://a.example/?q=\\u003c\\u0026\\u003e\": {\n    \"ip_addresses\": [\n      {\n"
            "        \"fqdn\": \"http://a.example/?q=\\u003c\\u0026\\u003e.\",\n        \"ip\": \"192.0.2.1\",\n"
            "        \"details\": \"\"\n      }\n    ],\n    \"technologies\": [\n      {\n        \"categories\": [\n"
            "          \"Cat A\",\n          \"Cat B\"\n        ],\n        \"name\": \"PHP\"\n      }\n    ],\n"
            "    \"dns\": {},\n    \"url\": \"http://a.example/?q=\\u003c\\u0026\\u003e\"\n  }\n}\n");
}

}  // namespace
}  // namespace velka::web
