#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <atomic>

#include <sys/stat.h>

#include <fmt/format.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/io.h"
#include "base/log.h"
#include "discovery/discover.h"
#include "discovery/impact.h"
#include "discovery/plan.h"

namespace velka::discovery {
namespace {

namespace stdfs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// Captures the process-wide log as JSON lines for the test's lifetime.
class LogCapture {
 public:
  LogCapture() : out_(std::make_shared<io::StringOutput>()) {
    log::global().setLevel(log::Level::Debug).setOutput(log::newJsonWriter(out_));
  }
  ~LogCapture() { log::global().setOutput(nullptr); }
  std::string text() const { return out_->str(); }

 private:
  std::shared_ptr<io::StringOutput> out_;
};

class TempDir {
 public:
  TempDir() {
    std::string t = (stdfs::temp_directory_path() / "velka-discovery-XXXXXX").string();
    path_ = ::mkdtemp(t.data());
  }
  ~TempDir() { stdfs::remove_all(path_); }
  const std::string& path() const { return path_; }
  std::string file(const std::string& name, const std::string& content = "x") const {
    const stdfs::path p = stdfs::path(path_) / name;
    stdfs::create_directories(p.parent_path());
    std::ofstream(p) << content;
    return p.string();
  }

 private:
  std::string path_;
};

// ---- decoding ----

TEST(DecodePlan, KeysWithoutRegardToCaseAndLenientValues) {
  auto entries = decodePlan(R"(
Discovery:
  - NAME: shop
    Networks: 10.0.0.0/8
    TCP_Ports: ["80", 443]
    ZoneFiles: zones/*
    Dns_Service: aws
    path_to_BIND: named.conf
    unknown_key: ignored
)");
  ASSERT_TRUE(entries) << entries.error().text();
  ASSERT_EQ(entries->size(), 1u);
  const Discovery& d = entries->front();
  EXPECT_EQ(d.name, "shop");
  EXPECT_THAT(d.networks, ElementsAre("10.0.0.0/8"));
  EXPECT_THAT(d.tcpPorts, ElementsAre(80, 443));
  EXPECT_THAT(d.zoneFiles, ElementsAre("zones/*"));
  EXPECT_EQ(d.dnsService, "aws");
  EXPECT_EQ(d.pathToBIND, "named.conf");
}

TEST(DecodePlan, SingleEntryAndEmptyDocuments) {
  auto single = decodePlan("discovery:\n  networks: [10.0.0.0/8, 192.168.0.0/16]\n  tcp_ports: 22\n");
  ASSERT_TRUE(single) << single.error().text();
  ASSERT_EQ(single->size(), 1u);
  EXPECT_THAT(single->front().networks, ElementsAre("10.0.0.0/8", "192.168.0.0/16"));
  EXPECT_THAT(single->front().tcpPorts, ElementsAre(22));

  for (const char* empty : {"", "# nothing\n", "other: 1\n", "discovery:\n"}) {
    auto r = decodePlan(empty);
    ASSERT_TRUE(r) << empty << ": " << r.error().text();
    EXPECT_THAT(*r, IsEmpty()) << empty;
  }
}

TEST(DecodePlan, RefusesWhatIsNoPlan) {
  struct Case {
    const char* yaml;
    const char* error;
  };
  const Case cases[] = {
      {"discovery: [unclosed", "yaml:"},
      {"\"unterminated", "yaml:"},
      {"just some text", "expected a mapping at the top, found a text"},
      {"- a\n- b\n", "expected a mapping at the top, found a list"},
      {"discovery: [plain]", "discovery[0]: expected a mapping, found a text"},
      {"discovery:\n - networks: [[10.0.0.0/8]]", "discovery[0].networks[0]: expected a text, found a list"},
      {"discovery:\n - name: [a, b]", "discovery[0].name: expected a text, found a list"},
      {"discovery:\n - tcp_ports: [80, http]", "discovery[0].tcp_ports[1]: cannot read \"http\" as a port number"},
      {"discovery:\n - tcp_ports: 65536", "discovery[0].tcp_ports: cannot read \"65536\" as a port number"},
      {"discovery:\n - tcp_ports: -1", "cannot read \"-1\" as a port number"},
      {"discovery:\n - tcp_ports: {a: 1}", "expected a port number, found a mapping"},
  };
  for (const auto& c : cases) {
    auto r = decodePlan(c.yaml);
    ASSERT_FALSE(r) << c.yaml;
    EXPECT_THAT(r.error().text(), HasSubstr(c.error)) << c.yaml;
  }
}

// ---- paths ----

TEST(Paths, FixStarGlob) {
  const std::pair<const char*, const char*> cases[] = {
      {"zones/*", "zones/"},   {"zones/*\\", "zones/"}, {"zones/*/*", "zones/*/"}, {"*", ""},
      {"zones/*.db", "zones/*.db"}, {"zones", "zones"}, {"/abs/*", "/abs/"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(fixStarGlob(in), out) << in;
}

TEST(Paths, ExpandHomeAndVariables) {
  ::setenv("HOME", "/home/tester", 1);
  ::setenv("ZONE_DIR", "/srv/zones", 1);
  ::unsetenv("UNSET_FOR_TEST");
  const std::pair<const char*, const char*> cases[] = {
      {"~/zones", "/home/tester/zones"},
      {"~", "/home/tester"},
      {"$ZONE_DIR/db.a", "/srv/zones/db.a"},
      {"${ZONE_DIR}x", "/srv/zonesx"},
      {"a/$UNSET_FOR_TEST/b", "a//b"},
      {"cost$", "cost$"},
      {"a$/b", "a$/b"},
      {"plain/path", "plain/path"},
  };
  for (const auto& [in, out] : cases) {
    auto r = expandPath(in);
    ASSERT_TRUE(r) << in;
    EXPECT_EQ(*r, out) << in;
  }
  EXPECT_FALSE(expandPath("~otheruser/zones"));
}

// ---- sanitising against the file system ----

class PlanFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    dir.file("zones/db.a");
    dir.file("zones/sub/db.b");
    dir.file("zones/.hidden");
    dir.file("zones/.git/db.c");
    dir.file("named.conf");
    stdfs::create_directories(dir.path() + "/conf.d");
    stdfs::create_symlink(dir.path() + "/named.conf", dir.path() + "/link.conf");
  }
  std::unique_ptr<Plan> plan(const std::string& yaml) {
    auto p = newPlan(yaml, dir.path());
    EXPECT_TRUE(p) << p.error().text();
    return p ? std::move(*p) : std::make_unique<Plan>();
  }
  TempDir dir;
  LogCapture logs;
};

TEST_F(PlanFixture, StarPatternReadsTheFolderRecursivelyOnceEach) {
  auto p = plan("discovery:\n - name: z\n   networks: 10.0.0.0/8\n   zonefiles: [zones/*, zones/db.a, zones/sub]\n");
  ASSERT_EQ(p->discovery.size(), 1u);
  // Hidden entries are left out, and so is a named pipe (reading it would block forever), with
  // a warning naming the entry and the key.
  EXPECT_THAT(p->discovery[0].zoneFiles, ElementsAre(dir.path() + "/zones/db.a", dir.path() + "/zones/sub/db.b"));
  EXPECT_EQ(p->discovery[0].plan, p.get());
  EXPECT_THAT(logs.text(), HasSubstr("Using " + dir.path() + "/zones/ as zonefile pattern"));

  ASSERT_EQ(::mkfifo((dir.path() + "/zones/pipe").c_str(), 0600), 0);
  auto withPipe = plan("discovery:\n - name: z\n   networks: 10.0.0.0/8\n   tcp_ports: 80\n   zonefiles: [zones, zones/pipe]\n");
  ASSERT_EQ(withPipe->discovery.size(), 1u);
  EXPECT_THAT(withPipe->discovery[0].zoneFiles, ElementsAre(dir.path() + "/zones/db.a", dir.path() + "/zones/sub/db.b"));
  EXPECT_THAT(withPipe->warnings, ::testing::Contains(HasSubstr("discovery[0] (\"z\"): zonefiles: " + dir.path() +
                                                               "/zones/pipe is not a regular file")));
}

TEST_F(PlanFixture, MistakesAreWarningsNamingTheEntryAndTheKey) {
  auto p = plan(R"(
base: &base
  networks: [10.0.0.0/8, " 2001:db8::/32 ", 10.0.0.0/33]
  tcp_ports: 80
discovery:
  - name: typo
    networks: 10.0.0.0/8
    ports: 80
    zonefile: zones
  - name: merged
    <<: *base
    zonefiles: zones/db.a
  - name: globless
    networks: 10.0.0.0/8
    tcp_ports: 80
    zonefiles: nothing*/here
  - name: no-bind
    networks: 10.0.0.0/8
    tcp_ports: 80
    path_to_bind: missing.conf
)");
  std::vector<std::string> kept;
  for (const auto& d : p->discovery) kept.push_back(d.name);
  EXPECT_THAT(kept, ElementsAre("merged"));
  EXPECT_THAT(p->discovery[0].networks, ElementsAre("10.0.0.0/8", "2001:db8::/32"));
  EXPECT_EQ(p->discovery[0].tcpPorts, std::vector<std::uint16_t>{80});
  EXPECT_TRUE(p->discovery[0].usable());
  for (const std::string& expected : std::vector<std::string>{
           R"(unknown key "base" at the top)",
           R"(discovery[0] ("typo"): unknown key "ports")",
           R"(discovery[0] ("typo"): unknown key "zonefile")",
           R"(discovery[0] ("typo"): tcp_ports: none given)",
           R"(discovery[0] ("typo"): no zonefiles, dns_service or path_to_bind left)",
           R"(discovery[1] ("merged"): networks: "10.0.0.0/33" is not a CIDR range)",
           R"(discovery[2] ("globless"): zonefiles: no file or directory matches path: )",
           R"(discovery[3] ("no-bind"): path_to_bind: stat )",
       })
    EXPECT_THAT(p->warnings, ::testing::Contains(HasSubstr(expected))) << expected;

  auto dup = newPlan("discovery:\n - name: a\n   networks: 10.0.0.0/8\n   networks: 192.0.2.0/24\n", dir.path());
  ASSERT_FALSE(dup);
  EXPECT_THAT(dup.error().text(), HasSubstr("mapping key \"networks\" already defined at line 3"));
}

TEST_F(PlanFixture, GlobPatternsAndAbsolutePaths) {
  auto p = plan("discovery:\n - networks: 10.0.0.0/8\n   zonefiles: [\"" + dir.path() + "/zones/db.*\", \"zones/*/db.?\"]\n");
  ASSERT_EQ(p->discovery.size(), 1u);
  EXPECT_THAT(p->discovery[0].zoneFiles, ElementsAre(dir.path() + "/zones/db.a", dir.path() + "/zones/sub/db.b"));
}

TEST_F(PlanFixture, EntriesFailingTheirChecksAreDroppedOthersStay) {
  auto p = plan(R"(
discovery:
  - name: no-networks
    zonefiles: zones
  - name: azure-only
    networks: 10.0.0.0/8
    dns_service: azure
  - name: azure-and-zones
    networks: 10.0.0.0/8
    dns_service: azure
    zonefiles: zones/db.a
  - name: nothing-matches
    networks: 10.0.0.0/8
    zonefiles: [missing/*.zone, zones/none*]
  - name: bind-is-a-folder
    networks: 10.0.0.0/8
    path_to_bind: conf.d
  - name: bind-missing
    networks: 10.0.0.0/8
    path_to_bind: nowhere.conf
  - name: aws
    networks: 10.0.0.0/8
    dns_service: aws
  - name: bind-link
    networks: 10.0.0.0/8
    path_to_bind: link.conf
)");
  std::vector<std::string> kept;
  for (const auto& d : p->discovery) kept.push_back(d.name);
  EXPECT_THAT(kept, ElementsAre("azure-and-zones", "aws", "bind-link"));
  EXPECT_EQ(p->discovery[0].dnsService, "");
  EXPECT_THAT(p->discovery[0].zoneFiles, ElementsAre(dir.path() + "/zones/db.a"));
  EXPECT_EQ(p->discovery[2].pathToBIND, dir.path() + "/link.conf");

  const std::string log = logs.text();
  for (const std::string& expected : std::vector<std::string>{
           R"("error":"no networks in no-networks","time")",
           R"("message":"Failed to validate discovery data from no-networks")",
           R"("error":"invalid DNS service: azure")",
           R"("message":"Failed to adjust DNS service from azure-only")",
           R"("message":"No zonefiles, dns_service or path_to_bind was provided in azure-only")",
           "no file or directory matches path: " + dir.path() + "/missing/*.zone",
           "no file or directory matches path: " + dir.path() + "/zones/none*",
           R"(2 errors occurred:\n\t* no file)",
           R"("message":"Failed to adjust zone files from nothing-matches")",
           dir.path() + "/conf.d: only regular files or symlinks are accepted",
           R"("message":"Failed to adjust BIND config from bind-is-a-folder")",
           "stat " + dir.path() + "/nowhere.conf: no such file or directory",
           "Using " + dir.path() + "/conf.d as path to BIND",
       })
    EXPECT_THAT(log, HasSubstr(expected));
}

TEST_F(PlanFixture, UnexpandableHomeIsLoggedAndUsedAsWritten) {
  auto p = plan("discovery:\n - name: n\n   networks: 10.0.0.0/8\n   zonefiles: ~nosuchuser/zones\n");
  EXPECT_THAT(p->discovery, IsEmpty());
  EXPECT_THAT(logs.text(), HasSubstr("\"message\":\"Failed to expand ~nosuchuser/zones\""));
  EXPECT_THAT(logs.text(), HasSubstr("no file or directory matches path: " + dir.path() + "/~nosuchuser/zones"));
}

TEST(PlanFile, OpenReadAndBasedir) {
  TempDir dir;
  auto missing = readPlanFile(dir.path() + "/none.yaml");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text(), "open " + dir.path() + "/none.yaml: no such file or directory");
  auto folder = readPlanFile(dir.path());
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error().text(), "read " + dir.path() + ": is a directory");
  EXPECT_EQ(planBasedir(dir.path() + "/sub/../plan.yaml"), dir.path());
}

// ---- the analyser's arguments and answer ----

TEST(Impact, ArgumentsInTheirOrderOnlyWhenSet) {
  ImpactConfig c;
  EXPECT_THAT(impactArguments(c), ElementsAre("impact", "--output", "json"));
  c.files = {"/z/a", "/z/b"};
  c.oldIP = {"10.0.0.0/8", "2001:db8::/32"};
  // Files go on standard input (no limit on their number, any character in a path); networks
  // are joined by ',' as IPv6 addresses hold ':' themselves.
  EXPECT_THAT(impactArguments(c),
              ElementsAre("impact", "--output", "json", "--files-from", "-", "--oldip", "10.0.0.0/8,2001:db8::/32"));
  EXPECT_EQ(impactInput(c), std::string("/z/a\0/z/b\0", 10));
  c.oldIP = {"2001:db8::1", "2001:db8::2"};
  EXPECT_THAT(impactArguments(c), ::testing::Contains("2001:db8::1,2001:db8::2"));
  ImpactConfig all{true, true, {"f"}, "d", "ip", "aws", {"n"}, "1.2.3.4", "b"};
  EXPECT_THAT(impactArguments(all),
              ElementsAre("impact", "--output", "json", "--files-from", "-", "--dir", "d", "--hidden", "--ipfile", "ip",
                          "--cloud", "aws", "--oldip", "n", "--newip", "1.2.3.4", "--default", "--bind", "b"));
}

TEST(Impact, DecodesTheAnswerWithoutRegardToCase) {
  auto r = decodeImpactResponse(R"({"Date":"2026-01-01","ARGUMENTS":{"output":"json"},"version":"v1",
    "Data":{"Results":[{"FQDN":"app.example.org.","Old_IP":"10.0.0.1","new_ip":"","file":"/z"},
                       {"fqdn":"v6.example.org.","old_ip":"2001:db8::1"}, null],
            "warnings":[{"file":"/z","message":"w"}],"errors":null}})");
  ASSERT_TRUE(r) << r.error().text();
  ASSERT_TRUE(r->has_value());
  const ImpactResponse& a = **r;
  EXPECT_EQ(a.date, "2026-01-01");
  EXPECT_EQ(a.version, "v1");
  EXPECT_EQ(a.arguments, R"({"output":"json"})");
  ASSERT_EQ(a.results.size(), 3u);
  EXPECT_EQ(a.results[0].fqdn, "app.example.org.");
  EXPECT_EQ(a.results[0].oldIP, "10.0.0.1");
  EXPECT_EQ(a.results[0].file, "/z");
  EXPECT_EQ(a.results[1].oldIP, "2001:db8::1");
  ASSERT_EQ(a.warnings.size(), 1u);
  EXPECT_EQ(a.warnings[0].at("message"), "w");

  auto null = decodeImpactResponse("null");
  ASSERT_TRUE(null);
  EXPECT_FALSE(null->has_value());

  struct Case {
    const char* json;
    const char* error;
  };
  const Case bad[] = {
      {"", "unexpected end of JSON input"},
      {"Traceback (most recent call last):", "invalid JSON output"},
      {"[1]", "cannot read array of \"the answer\" as an object"},
      {R"({"data":{"results":[{"fqdn":7}]}})", "cannot read number of \"data.results.fqdn\" as a text"},
      {R"({"data":{"results":[{"old_ip":"10.0.0.300"}]}})", "invalid IP address in \"data.results.old_ip\": 10.0.0.300"},
      {R"({"data":{"results":{}}})", "as a list"},
      {R"({"data":{"errors":[{"a":1}]}})", "data.errors.a"},
  };
  for (const auto& c : bad) {
    auto e = decodeImpactResponse(c.json);
    ASSERT_FALSE(e) << c.json;
    EXPECT_THAT(e.error().text(), HasSubstr(c.error)) << c.json;
  }
}

// A stand-in for zonerake on PATH: a shell script that records its arguments and answers as
// told.
class StandIn : public ::testing::Test {
 protected:
  void SetUp() override {
    savedPath_ = std::getenv("PATH") ? std::getenv("PATH") : "";
    ::setenv("PATH", (dir.path() + ":/usr/bin:/bin").c_str(), 1);
  }
  void TearDown() override { ::setenv("PATH", savedPath_.c_str(), 1); }
  void script(const std::string& body) {
    const std::string path = dir.file("zonerake", "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"" + dir.path() +
                                                       "/args\"\n" + body + "\n");
    (void)path;
    stdfs::permissions(path, stdfs::perms::owner_all);
  }
  std::string received() {
    std::ifstream in(dir.path() + "/args");
    return std::string((std::istreambuf_iterator<char>(in)), {});
  }
  std::string stdinText() {
    std::ifstream in(dir.path() + "/stdin");
    return std::string((std::istreambuf_iterator<char>(in)), {});
  }
  TempDir dir;
  std::string savedPath_;
  LogCapture logs;
};

TEST_F(StandIn, RunsWithTheArgumentsAndDecodesTheAnswer) {
  script("cat > \"" + dir.path() + "/stdin\"\n" +
         R"(echo '{"data":{"results":[{"fqdn":"a.example.org.","old_ip":"10.1.1.1"}]}}')");
  ImpactConfig c;
  c.files = {"/z/with space", "/z/$(touch pwned)"};
  c.oldIP = {"10.0.0.0/8"};
  auto r = impact(c);
  ASSERT_TRUE(r) << r.error().text();
  ASSERT_TRUE(r->has_value());
  ASSERT_EQ((*r)->results.size(), 1u);
  EXPECT_EQ((*r)->results[0].fqdn, "a.example.org.");
  EXPECT_EQ(received(), "impact\n--output\njson\n--files-from\n-\n--oldip\n10.0.0.0/8\n");
  EXPECT_EQ(stdinText(), std::string("/z/with space\0/z/$(touch pwned)\0", 32));
  EXPECT_FALSE(stdfs::exists("pwned"));
  EXPECT_THAT(logs.text(), HasSubstr("Running zonerake impact with arguments=impact --output json --files-from -"));
}

TEST_F(StandIn, ThousandsOfFilesAllReachTheAnalyser) {
  // Far past the 128 KiB a single argument may hold.
  script("cat > \"" + dir.path() + "/stdin\"\necho '{\"data\":{\"results\":[{\"fqdn\":\"a.test.\"}]}}'");
  ImpactConfig c;
  for (int i = 0; i < 3000; ++i) c.files.push_back(fmt::format("/srv/dns/zones/customers/{:06}/db.customer-{:06}.example.org", i, i));
  c.oldIP = {"10.0.0.0/8"};
  auto r = impact(c);
  ASSERT_TRUE(r) << r.error().text();
  const std::string got = stdinText();
  EXPECT_EQ(std::count(got.begin(), got.end(), '\0'), 3000);
  EXPECT_GT(got.size(), 128u << 10);
}

TEST_F(StandIn, AnAnalyserThatStopsReadingOrNeverEnds) {
  // Ends without reading what it is sent: no broken pipe takes this process down.
  script("echo '{\"data\":{\"results\":[{\"fqdn\":\"a.test.\"}]}}'");
  ImpactConfig c;
  for (int i = 0; i < 20000; ++i) c.files.push_back(fmt::format("/srv/zones/db.{:06}.example.org", i));
  c.oldIP = {"10.0.0.0/8"};
  auto r = impact(c);
  ASSERT_TRUE(r) << r.error().text();

  // A run that never ends (a named pipe among its inputs, say) is ended at the bound.
  script("sleep 30");
  const auto start = std::chrono::steady_clock::now();
  auto hung = impact(c, std::chrono::milliseconds(300));
  ASSERT_FALSE(hung);
  EXPECT_EQ(hung.error().text(), "zonerake: no answer within 300ms; ended");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

TEST_F(StandIn, FailuresOfTheAnalyser) {
  ImpactConfig c;
  c.bind = "/etc/named.conf";
  c.oldIP = {"10.0.0.0/8"};

  script("echo 'bad zone file' >&2; exit 2");
  auto failed = impact(c);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().text(), "zonerake: abnormal termination: bad zone file");

  script("echo 'this is not JSON'");
  auto notJson = impact(c);
  ASSERT_FALSE(notJson);
  EXPECT_THAT(notJson.error().text(), HasSubstr("invalid JSON output"));

  script("kill -9 $$");
  auto killed = impact(c);
  ASSERT_FALSE(killed);
  EXPECT_THAT(killed.error().text(), HasSubstr("zonerake: abnormal termination: signal: Killed"));

  stdfs::remove(dir.path() + "/zonerake");
  auto missing = impact(c);
  ASSERT_FALSE(missing);
  EXPECT_THAT(missing.error().text(), HasSubstr("\"zonerake\": executable file not found in $PATH"));
}

// ---- discovering one entry ----

TEST(HostPort, TextForm) {
  EXPECT_EQ((HostPort{"app.example.org", 443}).string(), "app.example.org:443");
  EXPECT_EQ((HostPort{"2001:db8::1", 443}).string(), "[2001:db8::1]:443");
}

TEST(Discover, CombinesNamesAndPortsAcrossSourcesOnce) {
  LogCapture logs;
  Discovery entry;
  entry.name = "shop";
  entry.networks = {"10.0.0.0/8"};
  entry.tcpPorts = {80, 443};
  entry.zoneFiles = {"/z/db.a"};
  entry.dnsService = "aws";
  entry.pathToBIND = "/etc/named.conf";

  std::vector<ImpactConfig> asked;
  DiscoverDeps deps;
  deps.impact = [&](const ImpactConfig& c) -> Result<std::optional<ImpactResponse>> {
    asked.push_back(c);
    ImpactResponse r;
    if (!c.files.empty()) r.results = {{"app.example.org.", "10.0.0.1", "", ""}, {"2001:db8::1", "", "", ""}};
    if (!c.cloud.empty()) return fail(Error("zonerake: abnormal termination: no provider"));
    if (!c.bind.empty()) r.results = {{"app.example.org", "", "", ""}, {"down.example.org.", "", "", ""}};
    return std::optional<ImpactResponse>(r);
  };
  deps.dial = [](const std::string& host, std::uint16_t port) -> Status {
    if (host == "down.example.org") return fail(Error("dial tcp 10.9.9.9:" + std::to_string(port) + ": i/o timeout"));
    return {};
  };
  auto found = discover(entry, deps);
  std::vector<std::string> texts;
  for (const auto& f : found) texts.push_back(f.string());
  EXPECT_THAT(texts, ElementsAre("app.example.org:80", "app.example.org:443", "[2001:db8::1]:80", "[2001:db8::1]:443"));

  ASSERT_EQ(asked.size(), 3u);
  EXPECT_THAT(asked[0].files, ElementsAre("/z/db.a"));
  EXPECT_THAT(asked[0].oldIP, ElementsAre("10.0.0.0/8"));
  EXPECT_TRUE(asked[0].cloud.empty() && asked[0].bind.empty());
  EXPECT_EQ(asked[1].cloud, "aws");
  EXPECT_EQ(asked[2].bind, "/etc/named.conf");
  const std::string log = logs.text();
  EXPECT_THAT(log, HasSubstr(R"("zonerake-config":{"Hidden":false,"Default":false,"Files":["/z/db.a"])"));
  EXPECT_THAT(log, HasSubstr(R"("message":"Ready to run zonerake impact with config")"));
  EXPECT_THAT(log, HasSubstr(R"("error":"zonerake: abnormal termination: no provider")"));
  EXPECT_THAT(log, HasSubstr(R"("message":"Failed to discover DNS services from shop")"));
  EXPECT_THAT(log, HasSubstr(R"("message":"Error verifying connection for down.example.org:443")"));
}

TEST(Discover, EmptyAnswersAreFailuresOfTheirSource) {
  LogCapture logs;
  Discovery entry;
  entry.name = "e";
  entry.networks = {"10.0.0.0/8"};
  entry.tcpPorts = {80};
  entry.zoneFiles = {"/z"};
  entry.pathToBIND = "/b";
  DiscoverDeps deps;
  deps.impact = [](const ImpactConfig& c) -> Result<std::optional<ImpactResponse>> {
    if (!c.files.empty()) return std::optional<ImpactResponse>();
    return std::optional<ImpactResponse>(ImpactResponse{});
  };
  deps.dial = [](const std::string&, std::uint16_t) -> Status { return {}; };
  EXPECT_THAT(discover(entry, deps), IsEmpty());
  EXPECT_THAT(logs.text(), HasSubstr(R"("error":"zonerake: empty response","time")"));
  EXPECT_THAT(logs.text(), HasSubstr(R"("message":"Failed to discover zonefiles from e")"));
  EXPECT_THAT(logs.text(), HasSubstr(R"("error":"zonerake: no results","time")"));
  EXPECT_THAT(logs.text(), HasSubstr(R"("message":"Failed to discover BIND from e")"));
}

// ---- connection tests on loopback ----

// A listener on 127.0.0.1; `swallowing` ones have their one-place accept queue filled, so the
// handshake of every further connection is dropped and hangs until the dialler gives up.
class Listener {
 public:
  explicit Listener(bool swallowing) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd_, swallowing ? 0 : 64);
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    if (swallowing) {
      filler_ = ::socket(AF_INET, SOCK_STREAM, 0);
      ::connect(filler_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    }
  }
  ~Listener() {
    if (filler_ >= 0) ::close(filler_);
    ::close(fd_);
  }
  std::uint16_t port() const { return port_; }

 private:
  int fd_ = -1, filler_ = -1;
  std::uint16_t port_ = 0;
};

std::uint16_t closedPort() {
  Listener l(false);
  return l.port();  // closed again once l is gone
}

TEST(Verify, OpenClosedAndUnknown) {
  Listener open(false);
  const std::uint16_t closed = closedPort();
  EXPECT_TRUE(dialTCP("127.0.0.1", open.port(), std::chrono::seconds(5)));
  EXPECT_TRUE(dialTCP("localhost", open.port(), std::chrono::seconds(5)));
  auto refused = dialTCP("127.0.0.1", closed, std::chrono::seconds(5));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(), "dial tcp 127.0.0.1:" + std::to_string(closed) + ": connect: connection refused");
}

TEST(Verify, UnansweredPairsAreTestedConcurrentlyWithTheSameOutcome) {
  Listener open(false);
  Listener hang(true);
  std::vector<HostPort> pairs;
  for (int i = 0; i < 24; ++i) pairs.push_back({"127.0.0.1", hang.port()});
  pairs.push_back({"127.0.0.1", open.port()});
  const auto timeout = std::chrono::milliseconds(400);
  auto dial = [&](const std::string& h, std::uint16_t p) { return dialTCP(h, p, timeout); };

  const auto start = std::chrono::steady_clock::now();
  auto outcome = verifyAll(pairs, dial, 32);
  const auto took = std::chrono::steady_clock::now() - start;
  // One after another these would take 24 time-outs (9.6 s); together about one.
  EXPECT_LT(took, std::chrono::seconds(4));
  ASSERT_EQ(outcome.size(), pairs.size());
  for (int i = 0; i < 24; ++i) {
    ASSERT_TRUE(outcome[static_cast<std::size_t>(i)]) << i;
    EXPECT_THAT(outcome[static_cast<std::size_t>(i)]->text(), HasSubstr("i/o timeout"));
  }
  EXPECT_FALSE(outcome.back());

  // Bounded: with two at a time the same pairs take about twelve time-outs, and agree.
  const auto boundedStart = std::chrono::steady_clock::now();
  auto bounded = verifyAll(pairs, dial, 2);
  EXPECT_GE(std::chrono::steady_clock::now() - boundedStart, 11 * timeout);
  for (std::size_t i = 0; i < pairs.size(); ++i) EXPECT_EQ(bounded[i].has_value(), outcome[i].has_value()) << i;
}

TEST(Verify, FortyThousandPairsOnAFixedPoolEachHostLookedUpOnce) {
  // 400 hosts x 100 ports, most of them refusing, on loopback: every pair is tested, each host
  // looked up once, never more than the pool's threads at a time.
  Listener open(false);
  std::vector<std::string> hosts;
  for (int i = 0; i < 400; ++i) hosts.push_back(fmt::format("127.0.{}.{}", i / 200, i % 200 + 1));
  std::vector<std::uint16_t> ports{open.port()};
  for (std::uint16_t p = 1; ports.size() < 100; ++p)
    if (p != open.port()) ports.push_back(p);
  std::mutex mu;
  std::map<std::string, int> lookups;
  std::atomic<int> now{0}, peak{0};
  const Lookup real = systemLookup(std::chrono::seconds(5));
  Lookup counting = [&](const std::string& host) -> PortDialer {
    {
      std::lock_guard lock(mu);
      ++lookups[host];
    }
    PortDialer dial = real(host);
    return [&, dial](std::uint16_t port) {
      const int n = ++now;
      for (int p = peak.load(); n > p && !peak.compare_exchange_weak(p, n);) {
      }
      auto st = dial(port);
      --now;
      return st;
    };
  };
  std::vector<HostPort> reachable;
  std::size_t failures = 0, lastTested = 0, lastTotal = 0;
  VerifyEvents events;
  events.reachable = [&](const HostPort& p) { reachable.push_back(p); };
  events.unreachable = [&](const HostPort&, const Error& e) {
    ++failures;
    if (failures == 1) EXPECT_THAT(e.text(), HasSubstr("connection refused"));
  };
  events.progress = [&](std::size_t tested, std::size_t total, std::size_t) {
    EXPECT_EQ(tested, lastTested + 1);
    lastTested = tested;
    lastTotal = total;
  };
  verifyEach(hosts, ports, counting, 64, events);
  EXPECT_EQ(lastTested, 40000u);
  EXPECT_EQ(lastTotal, 40000u);
  EXPECT_EQ(failures + reachable.size(), 40000u);
  ASSERT_EQ(reachable.size(), 1u);  // the listener answers on 127.0.0.1 only
  EXPECT_EQ(reachable[0].host, "127.0.0.1");
  EXPECT_EQ(lookups.size(), 400u);
  for (const auto& [host, n] : lookups) EXPECT_EQ(n, 1) << host;
  EXPECT_LE(peak.load(), 64);
}

TEST(Discover, NamesThatCannotBeDialledAndDataProblemsAreCounted) {
  LogCapture logs;
  Discovery entry;
  entry.name = "d";
  entry.networks = {"10.0.0.0/8"};
  entry.tcpPorts = {80, 80};
  entry.zoneFiles = {"/z"};
  DiscoverDeps deps;
  deps.impact = [](const ImpactConfig&) -> Result<std::optional<ImpactResponse>> {
    ImpactResponse r;
    r.results = {{"caf\\233.lo.test.", "", "", ""}, {"ok.lo.test.", "", "", ""}, {"a\\032b.lo.test.", "", "", ""}};
    r.warnings = {{{"file", "/z/db"}, {"message", "ignoring out-of-zone data (localhost.)"}}};
    r.errors = {{{"file", "/z/db"}, {"line", "7"}, {"message", "near '10.0.0.256': bad dotted quad"}},
                {{"file", "/z/db2"}, {"message", "open /z/db2: permission denied"}}};
    return std::optional<ImpactResponse>(r);
  };
  std::vector<std::string> dialled;
  deps.dial = [&](const std::string& host, std::uint16_t port) -> Status {
    dialled.push_back(host + ":" + std::to_string(port));
    return {};
  };
  auto report = discoverEntry(entry, deps);
  EXPECT_THAT(dialled, ElementsAre("ok.lo.test:80"));
  EXPECT_EQ(report.undiallable, 2u);
  EXPECT_EQ(report.dataWarnings, 1u);
  EXPECT_EQ(report.dataErrors, 2u);
  EXPECT_EQ(report.pairs, 1u);
  EXPECT_THAT(logs.text(), HasSubstr("zonerake error in zonefiles: near '10.0.0.256': bad dotted quad"));
  EXPECT_THAT(logs.text(), HasSubstr("zonerake warning in zonefiles: ignoring out-of-zone data (localhost.)"));
}

}  // namespace
}  // namespace velka::discovery
