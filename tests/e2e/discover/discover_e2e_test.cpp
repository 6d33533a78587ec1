// `velka discover` and `zonerake` as a user runs them: real zone files and a BIND
// configuration, the real zonerake (and stand-ins for a failing one), listeners on loopback
// for the connection tests.
//
// The suite runs itself inside a private network namespace (as root, with unshare): only
// loopback exists there, /etc/hosts names the test hosts and /etc/resolv.conf points at
// 127.0.0.1, so host names of the zones resolve to the listeners and nothing can leave the
// machine. Without that namespace the tests that resolve names are skipped.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "run_process.h"

namespace {

namespace stdfs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;
using velka::e2e::ProcessResult;
using velka::e2e::ProcessSpec;

constexpr const char* kNamespaceVar = "VELKA_DISCOVER_E2E_NETNS";
const std::string kVelka = VELKA_BINARY;
const std::string kZonerake = ZONERAKE_BINARY;
const std::string kFixtures = VELKA_SOURCE_DIR "/tests/fixtures/zonerake";

// The names of the test zones that resolve to loopback inside the namespace.
constexpr const char* kHosts = "127.0.0.1 localhost app.shop.test www.shop.test api.shop.test\n::1 localhost\n";

bool inNamespace() { return std::getenv(kNamespaceVar) != nullptr; }

std::string readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void writeFile(const std::string& path, const std::string& content) {
  stdfs::create_directories(stdfs::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << content;
}

// A TCP listener on 127.0.0.1; the kernel completes handshakes into its (large) queue.
class Listener {
 public:
  Listener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd_, 4096);
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
  }
  ~Listener() { ::close(fd_); }
  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

class Discover : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    std::string t = (stdfs::temp_directory_path() / "velka-discover-e2e-XXXXXX").string();
    dir_ = ::mkdtemp(t.data());
    open1_ = new Listener();
    open2_ = new Listener();
    {
      Listener gone;
      closed_ = gone.port();
    }
    // The shop's zone: two names on the listeners, one the resolver does not know, one outside
    // the networks, one alias.
    writeFile(dir_ + "/plans/zones/db.shop.test", R"($TTL 300
$ORIGIN shop.test.
@        IN SOA ns hostmaster 1 7200 3600 1209600 300
         IN NS  ns
ns       IN A   192.0.2.53
app      IN A   10.1.0.5
www      IN CNAME app
api      IN AAAA 2001:db8:1::7
ghost    IN A   10.1.0.6
outside  IN A   192.0.2.80
)");
    writeFile(dir_ + "/plans/named.conf",
              "options { directory \"zones\"; };\nzone \"shop.test\" { type master; file \"db.shop.test\"; };\n");
  }
  static void TearDownTestSuite() {
    delete open1_;
    delete open2_;
    stdfs::remove_all(dir_);
  }

  void SetUp() override {
    stdfs::create_directories(home());
    stdfs::remove(log());
  }

  static std::string home() { return dir_ + "/home"; }
  static std::string log() { return dir_ + "/velka.log"; }
  static std::string plan(const std::string& name, const std::string& yaml) {
    writeFile(dir_ + "/plans/" + name, yaml);
    return dir_ + "/plans/" + name;
  }

  // velka with its own home and log, every outside address on a closed loopback port.
  ProcessResult velka(std::vector<std::string> args, const std::string& path = "/usr/bin:/bin",
                      const std::string& binary = kVelka) {
    ProcessSpec spec;
    spec.argv = {binary};
    spec.argv.insert(spec.argv.end(), args.begin(), args.end());
    spec.argv.insert(spec.argv.end(), {"--log-file", log()});
    spec.env = {{"HOME", home()},
                {"XDG_CONFIG_HOME", home()},
                {"PATH", path},
                {"VELKA_UPDATE_SITE", "http://127.0.0.1:9"},
                {"VELKA_CRASH_REPORT_URL", "http://127.0.0.1:9"},
                {"VELKA_ANALYTICS_URL", "http://127.0.0.1:9"},
                {"VELKA_IPINFO_URL", "http://127.0.0.1:9"},
                {"VELKA_FALLBACK_DNS", "127.0.0.1:9"},
                {"VELKA_IMAGE_REGISTRY", "127.0.0.1:9/velka"}};
    spec.unset = {"VELKA_URL", "VELKA_EMAIL", "VELKA_PASSWORD"};
    spec.cwd = dir_;
    spec.timeout = std::chrono::seconds(120);
    auto r = velka::e2e::runProcess(spec);
    EXPECT_FALSE(r.timedOut);
    return r;
  }

  ProcessResult zonerake(std::vector<std::string> args) {
    ProcessSpec spec;
    spec.argv = {kZonerake};
    spec.argv.insert(spec.argv.end(), args.begin(), args.end());
    spec.cwd = dir_;
    spec.timeout = std::chrono::seconds(60);
    auto r = velka::e2e::runProcess(spec);
    EXPECT_FALSE(r.timedOut);
    return r;
  }

  // A stand-in analyser: records its arguments, then runs `body`.
  std::string standIn(const std::string& body) {
    const std::string bin = dir_ + "/standin";
    writeFile(bin + "/zonerake", "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"" + bin + "/args\"\n" + body + "\n");
    stdfs::permissions(bin + "/zonerake", stdfs::perms::owner_all);
    return bin;
  }

  static std::string ports(std::initializer_list<int> list) {
    std::string out = "[";
    for (int p : list) out += (out.size() > 1 ? ", " : "") + std::to_string(p);
    return out + "]";
  }

  static inline std::string dir_;
  static inline Listener* open1_ = nullptr;
  static inline Listener* open2_ = nullptr;
  static inline int closed_ = 0;
};

#define NEEDS_NAMESPACE() \
  if (!inNamespace()) GTEST_SKIP() << "needs a private network namespace (root and unshare)"

TEST_F(Discover, PrintsTheReachablePairsOfZoneFilesAndBind) {
  NEEDS_NAMESPACE();
  const int p1 = open1_->port(), p2 = open2_->port();
  const std::string file = plan("shop.yaml", "Discovery:\n"
                                             "  - Name: shop-zones\n"
                                             "    Networks: [10.1.0.0/16, \"2001:db8:1::/48\"]\n"
                                             "    TCP_Ports: " + ports({p1, closed_, p2}) + "\n"
                                             "    zonefiles: zones/*\n"
                                             "  - name: shop-bind\n"
                                             "    networks: 10.1.0.0/16\n"
                                             "    tcp_ports: \"" + std::to_string(p1) + "\"\n"
                                             "    path_to_bind: named.conf\n");
  // zonerake is found beside velka (the search path does not have it).
  auto r = velka({"discover", file});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  auto pair = [](const char* host, int port) { return std::string(host) + ".shop.test:" + std::to_string(port) + "\n"; };
  // Each entry's pairs are printed as they are found (so in no fixed order), one entry after
  // the other.
  auto lines = [](const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) out.push_back(l + "\n");
    return out;
  };
  auto got = lines(r.out);
  ASSERT_EQ(got.size(), 8u) << r.out;
  std::sort(got.begin(), got.begin() + 6);
  std::sort(got.begin() + 6, got.end());
  std::vector<std::string> want{pair("api", p1), pair("api", p2), pair("app", p1), pair("app", p2),
                                pair("www", p1), pair("www", p2)};
  std::sort(want.begin(), want.end());
  std::vector<std::string> bind{pair("app", p1), pair("www", p1)};
  std::sort(bind.begin(), bind.end());
  want.insert(want.end(), bind.begin(), bind.end());
  EXPECT_EQ(got, want);
  const std::string logText = readAll(log());
  EXPECT_THAT(logText, HasSubstr("\"message\":\"Error verifying connection for app.shop.test:" + std::to_string(closed_) + "\""));
  EXPECT_THAT(logText, HasSubstr("connect: connection refused"));
  EXPECT_THAT(logText, HasSubstr("\"message\":\"Error verifying connection for ghost.shop.test:" + std::to_string(p1)));
  EXPECT_THAT(logText, HasSubstr("lookup ghost.shop.test"));
  // api.shop.test has only an IPv6 address in the zone, and /etc/hosts gives it 127.0.0.1.
  EXPECT_THAT(logText, Not(HasSubstr("Error verifying connection for api.shop.test:" + std::to_string(p1) + "\"")));
  EXPECT_THAT(logText, HasSubstr("\"message\":\"Running zonerake impact with arguments=impact --output json "
                                 "--files-from - --oldip 10.1.0.0/16,2001:db8:1::/48\""));
  EXPECT_THAT(logText, HasSubstr("Using " + dir_ + "/plans/zones/ as zonefile pattern"));
  EXPECT_THAT(logText, HasSubstr("Using " + dir_ + "/plans/named.conf as path to BIND"));
  EXPECT_THAT(r.out, Not(HasSubstr("outside")));
}

TEST_F(Discover, UnreadablePlansAreShownAndFailTheRun) {
  NEEDS_NAMESPACE();
  const int p1 = open1_->port();
  const std::string good = plan("good.yaml", "discovery:\n  - networks: 10.1.0.0/16\n    tcp_ports: " +
                                                 std::to_string(p1) + "\n    zonefiles: zones/db.shop.test\n");
  const std::string notYaml = plan("not-yaml.yaml", "discovery: [\n  - {unclosed\n");
  const std::string missing = dir_ + "/plans/missing.yaml";
  auto r = velka({"discover", missing, notYaml, good});
  EXPECT_EQ(r.status, 255) << r.out << r.err;
  // Printed as found, in no fixed order; api is IPv6.
  const std::string a = "app.shop.test:" + std::to_string(p1) + "\n", w = "www.shop.test:" + std::to_string(p1) + "\n";
  EXPECT_TRUE(r.out == a + w || r.out == w + a) << r.out;
  EXPECT_THAT(r.err, HasSubstr("Failed opening file " + missing + ": open " + missing + ": no such file or directory"));
  EXPECT_THAT(r.err, HasSubstr("Failed creating discovery plan from file " + notYaml + ": yaml: "));
  EXPECT_THAT(r.err, HasSubstr("2 of 3 discovery plans could not be read"));
  const std::string logText = readAll(log());
  EXPECT_THAT(logText, HasSubstr("\"message\":\"Failed opening file " + missing + "\""));
  EXPECT_THAT(logText, HasSubstr("\"message\":\"Failed creating discovery plan from file " + notYaml + "\""));

  auto folder = velka({"discover", dir_ + "/plans"});
  EXPECT_EQ(folder.status, 255);
  EXPECT_THAT(folder.err, HasSubstr("read " + dir_ + "/plans: is a directory"));
  EXPECT_THAT(folder.err, HasSubstr("1 of 1 discovery plan could not be read"));
}

TEST_F(Discover, EntriesThatCannotRunAreLoggedAndSkipped) {
  const std::string file = plan("bad-entries.yaml", R"(
discovery:
  - name: no-networks
    zonefiles: zones/*
  - name: azure
    networks: 10.1.0.0/16
    dns_service: azure
  - name: nothing-matches
    networks: 10.1.0.0/16
    zonefiles: [nothing/*.zone]
  - name: bind-folder
    networks: 10.1.0.0/16
    path_to_bind: zones
  - name: route53
    networks: 10.1.0.0/16
    tcp_ports: 80
    dns_service: aws
)");
  auto r = velka({"discover", file});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.out, "");
  const std::string logText = readAll(log());
  for (const std::string& expected : std::vector<std::string>
       {"\"error\":\"no networks in no-networks\"", "Failed to validate discovery data from no-networks",
        "\"error\":\"invalid DNS service: azure\"", "Failed to adjust DNS service from azure",
        "No zonefiles, dns_service or path_to_bind was provided in azure",
        "no file or directory matches path: " + dir_ + "/plans/nothing/*.zone",
        "Failed to adjust zone files from nothing-matches",
        dir_ + "/plans/zones: only regular files or symlinks are accepted",
        "Failed to adjust BIND config from bind-folder",
        "Running zonerake impact with arguments=impact --output json --cloud aws --oldip 10.1.0.0/16",
        "zonerake: abnormal termination: zonerake: --cloud aws: reading a cloud DNS service needs the provider's API",
        "Failed to discover DNS services from route53"})
    EXPECT_THAT(logText, HasSubstr(expected));
}

TEST_F(Discover, AFailingOrGarbledAnalyser) {
  const std::string file = plan("standin.yaml", "discovery:\n  - name: s\n    networks: [10.1.0.0/16, \"2001:db8::/32\"]\n"
                                                "    tcp_ports: [80]\n    zonefiles: zones/*\n    path_to_bind: named.conf\n");
  const std::string bin = standIn("echo 'bad zone file' >&2; exit 2");
  auto failed = velka({"discover", file}, bin + ":/usr/bin:/bin");
  EXPECT_EQ(failed.status, 0) << failed.err;
  EXPECT_EQ(failed.out, "");
  std::string logText = readAll(log());
  EXPECT_THAT(logText, HasSubstr("\"error\":\"zonerake: abnormal termination: bad zone file\""));
  EXPECT_THAT(logText, HasSubstr("Failed to discover zonefiles from s"));
  EXPECT_THAT(logText, HasSubstr("Failed to discover BIND from s"));
  // What the analyser received on its last run: the BIND source.
  EXPECT_EQ(readAll(bin + "/args"), "impact\n--output\njson\n--oldip\n10.1.0.0/16,2001:db8::/32\n--bind\n" + dir_ +
                                        "/plans/named.conf\n");

  standIn("echo 'Segmentation fault, not JSON'");
  auto garbled = velka({"discover", file}, bin + ":/usr/bin:/bin");
  EXPECT_EQ(garbled.status, 0);
  EXPECT_EQ(garbled.out, "");
  logText = readAll(log());
  EXPECT_THAT(logText, HasSubstr("zonerake: invalid JSON output"));

  standIn("echo '{\"data\":{\"results\":[]}}'");
  velka({"discover", file}, bin + ":/usr/bin:/bin");
  EXPECT_THAT(readAll(log()), HasSubstr("\"error\":\"zonerake: no results\""));

  // Neither on the search path nor beside the program.
  stdfs::create_directories(dir_ + "/alone");
  stdfs::copy_file(kVelka, dir_ + "/alone/velka", stdfs::copy_options::overwrite_existing);
  auto alone = velka({"discover", file}, "/usr/bin:/bin", dir_ + "/alone/velka");
  EXPECT_EQ(alone.status, 0);
  EXPECT_EQ(alone.out, "");
  EXPECT_THAT(readAll(log()), HasSubstr(R"(exec: \"zonerake\": executable file not found in $PATH)"));
}

TEST_F(Discover, NeedsAPlan) {
  auto r = velka({"discover"});
  EXPECT_EQ(r.status, 255);
  EXPECT_THAT(r.err, HasSubstr("requires at least 1 arg(s), only received 0"));
}

// ---- zonerake on its own ----

nlohmann::json parsed(const ProcessResult& r) {
  auto doc = nlohmann::json::parse(r.out, nullptr, false);
  EXPECT_FALSE(doc.is_discarded()) << r.out;
  return doc;
}

std::vector<std::string> fqdns(const nlohmann::json& doc) {
  std::vector<std::string> out;
  for (const auto& r : doc["data"]["results"]) out.push_back(r["fqdn"].get<std::string>() + " " + r["old_ip"].get<std::string>());
  return out;
}

TEST_F(Discover, ZonerakeOnZoneFiles) {
  auto r = zonerake({"impact", "--output", "json", "--file",
                     kFixtures + "/zones/db.example.test:" + kFixtures + "/zones/broken.zone", "--oldip",
                     "10.1.0.0/16"});
  ASSERT_EQ(r.status, 0) << r.err;
  auto doc = parsed(r);
  EXPECT_THAT(fqdns(doc), ::testing::ElementsAre("after.broken.test. 10.1.5.6", "api.internal.example.test. 10.1.0.5",
                                                 "app.example.test. 10.1.0.5", "db.internal.example.test. 10.1.9.9",
                                                 "good.broken.test. 10.1.5.5", "legacy.example.test. 10.1.2.3",
                                                 "mail.example.test. 10.1.3.3", "mixed.example.test. 10.1.7.7",
                                                 "shop.example.test. 10.1.0.5", "www.example.test. 10.1.0.5"));
  EXPECT_EQ(doc["data"]["results"][0]["file"], kFixtures + "/zones/broken.zone");
  EXPECT_EQ(doc["data"]["results"][6]["file"], kFixtures + "/zones/hosts.inc");
  ASSERT_EQ(doc["data"]["errors"].size(), 2u);
  EXPECT_EQ(doc["data"]["errors"][0]["line"], "7");
  EXPECT_EQ(doc["arguments"]["oldip"], nlohmann::json::array({"10.1.0.0/16"}));
  EXPECT_TRUE(doc["version"].is_string());
}

TEST_F(Discover, ZonerakeOnABindConfiguration) {
  auto r = zonerake({"impact", "--output", "json", "--oldip", "2001:db8:1::/48", "--bind", kFixtures + "/named.conf"});
  ASSERT_EQ(r.status, 0) << r.err;
  auto doc = parsed(r);
  EXPECT_THAT(fqdns(doc), ::testing::ElementsAre(
                              "alias.other.test. 2001:db8:1::5", "api.internal.example.test. 2001:db8:1::5",
                              "app.example.test. 2001:db8:1::5", "shop.example.test. 2001:db8:1::5",
                              "v6only.example.test. 2001:db8:1:2::10", "www.example.test. 2001:db8:1::5"));
  ASSERT_EQ(doc["data"]["errors"].size(), 1u);
  EXPECT_EQ(doc["data"]["errors"][0]["message"],
            "open " + kFixtures + "/zones/db.missing.test: no such file or directory");
}

TEST_F(Discover, ZonerakeRefusals) {
  struct Case {
    std::vector<std::string> args;
    int status;
    const char* err;
  };
  const std::string fixtures = kFixtures;
  const Case cases[] = {
      {{"impact", "--output", "json", "--cloud", "aws", "--oldip", "10.0.0.0/8"}, 2, "needs the provider's API"},
      {{"impact", "--output", "json", "--file", fixtures + "/zones/db.example.test", "--oldip", "10.0.0.0/33"}, 2,
       "--oldip: invalid network: 10.0.0.0/33"},
      {{"impact", "--output", "json", "--file", fixtures + "/zones/db.example.test"}, 2, "no networks"},
      {{"impact", "--output", "xml", "--file", "x", "--oldip", "10.0.0.0/8"}, 2, "unsupported output format: xml"},
      {{"impact", "--output", "json", "--oldip", "10.0.0.0/8"}, 2, "nothing to read"},
      {{"impact", "--frobnicate"}, 2, "unknown option: --frobnicate"},
      {{"impact", "--output", "json", "--file", "/nonexistent/zone", "--oldip", "10.0.0.0/8"}, 1,
       "none of the inputs could be read"},
      {{"impact", "--output", "json", "--bind", fixtures + "/zones", "--oldip", "10.0.0.0/8"}, 1, "is a directory"},
      // One rule for every input: a missing folder is an input that cannot be read.
      {{"impact", "--output", "json", "--dir", "/nonexistent", "--oldip", "10.0.0.0/8"}, 1,
       "none of the inputs could be read"},
      {{"impact", "--output", "json", "--file", "x", "--oldip", "2001:db8::1:2001:db8::2"}, 2, "ambiguous"},
      {{"impact", "--output", "json", "--output", "json", "--file", "x", "--oldip", "10.0.0.0/8"}, 2, "--output given twice"},
  };
  for (const auto& c : cases) {
    auto r = zonerake(c.args);
    EXPECT_EQ(r.status, c.status) << c.args.back() << r.err;
    EXPECT_THAT(r.err, HasSubstr(c.err));
  }
}

TEST_F(Discover, ZonerakeAddsUpRepeatedOptionsAndTakesOnlyRegularFiles) {
  const std::string zones = dir_ + "/estate";
  stdfs::remove_all(zones);
  writeFile(zones + "/db.a.test", "$ORIGIN a.test.\n@ SOA ns h 1 2 3 4 5\nhost A 10.1.0.1\nsix AAAA 2001:db8:1::1\n");
  writeFile(zones + "/caf\xe9/db.b.test", "$ORIGIN b.test.\nhost A 10.1.0.2\n");
  writeFile(zones + "/.git/db.c.test", "$ORIGIN c.test.\nhost A 10.1.0.3\n");
  ASSERT_EQ(::mkfifo((zones + "/pipe.zone").c_str(), 0600), 0);
  auto r = zonerake({"impact", "--output", "json", "--dir", zones, "--dir", dir_ + "/none", "--oldip", "10.1.0.0/16",
                     "--oldip", "2001:db8:1::/48"});
  ASSERT_EQ(r.status, 0) << r.err;
  auto doc = parsed(r);
  EXPECT_THAT(fqdns(doc), ::testing::ElementsAre("host.a.test. 10.1.0.1", "host.b.test. 10.1.0.2", "six.a.test. 2001:db8:1::1"));
  EXPECT_EQ(doc["arguments"]["oldip"].size(), 2u);
  EXPECT_THAT(r.out, HasSubstr("caf\\\\xe9/db.b.test"));
  EXPECT_THAT(r.out, HasSubstr("were left out"));
  EXPECT_THAT(r.out, HasSubstr(dir_ + "/none"));

  // A path with a colon in it is one path, not two.
  writeFile(dir_ + "/estate2/a:b.zone", "$ORIGIN colon.test.\nhost A 10.1.0.9\n");
  auto colon = zonerake({"impact", "--output", "json", "--file", dir_ + "/estate2/a:b.zone", "--oldip", "10.1.0.0/16"});
  ASSERT_EQ(colon.status, 0) << colon.err;
  EXPECT_THAT(fqdns(parsed(colon)), ::testing::ElementsAre("host.colon.test. 10.1.0.9"));
}

TEST_F(Discover, AnUnusablePlanIsShownAndFailsTheRun) {
  const std::string file = plan("typo.yaml", "discovery:\n  - name: t\n    networks: 10.1.0.0/16\n    ports: [80]\n"
                                             "    zonefile: zones\n");
  const std::string good = plan("good.yaml", "discovery:\n  - name: g\n    networks: 10.1.0.0/16\n    tcp_ports: [" +
                                                 std::to_string(open1_->port()) + "]\n    zonefiles: zones/db.shop.test\n");
  auto r = velka({"discover", file, good});
  EXPECT_EQ(r.status, 255) << r.out << r.err;
  EXPECT_THAT(r.err, HasSubstr(file + ": discovery[0] (\"t\"): unknown key \"ports\""));
  EXPECT_THAT(r.err, HasSubstr(file + ": discovery[0] (\"t\"): unknown key \"zonefile\""));
  EXPECT_THAT(r.err, HasSubstr("has nothing to discover"));
}

// Whether the process has ended (gone, or a zombie waiting for its parent).
bool ended(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  if (!std::getline(stat, text)) return true;
  const auto close = text.rfind(')');
  return close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'Z';
}

TEST_F(Discover, AnInterruptedDiscoveryEndsItsAnalyser) {
  const std::string file = plan("hang.yaml", "discovery:\n  - name: h\n    networks: 10.1.0.0/16\n    tcp_ports: [80]\n"
                                             "    zonefiles: zones/db.shop.test\n");
  const std::string bin = standIn("echo $$ > \"" + dir_ + "/standin/pid\"; exec sleep 60");
  stdfs::remove(bin + "/pid");
  ProcessSpec spec;
  spec.argv = {kVelka, "discover", file, "--log-file", log()};
  spec.env = {{"HOME", home()}, {"XDG_CONFIG_HOME", home()}, {"PATH", bin + ":/usr/bin:/bin"},
              {"VELKA_UPDATE_SITE", "http://127.0.0.1:9"}, {"VELKA_CRASH_REPORT_URL", "http://127.0.0.1:9"},
              {"VELKA_ANALYTICS_URL", "http://127.0.0.1:9"}};
  spec.cwd = dir_;
  const int velkaPid = velka::e2e::startProcess(spec);
  ASSERT_GT(velkaPid, 0);
  pid_t analyser = 0;
  for (int i = 0; i < 200 && analyser == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::ifstream in(bin + "/pid");
    in >> analyser;
  }
  ASSERT_GT(analyser, 0) << "the stand-in analyser never started";
  ::kill(velkaPid, SIGINT);
  int status = 0;
  bool reaped = false;
  for (int i = 0; i < 200 && !reaped; ++i) {
    reaped = ::waitpid(velkaPid, &status, WNOHANG) == velkaPid;
    if (!reaped) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  if (!reaped) {
    ::kill(velkaPid, SIGKILL);
    ::waitpid(velkaPid, &status, 0);
  }
  EXPECT_TRUE(reaped) << "velka did not end on the interrupt";
  bool gone = false;
  for (int i = 0; i < 100 && !gone; ++i) {
    gone = ended(analyser);
    if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_TRUE(gone) << "the analyser " << analyser << " outlived velka";
  if (!gone) ::kill(analyser, SIGKILL);
}

}  // namespace

// Re-runs the suite inside a private network and mount namespace when it can (see the top).
int main(int argc, char** argv) {
  if (!inNamespace() && ::geteuid() == 0 && std::system("/usr/bin/unshare -m -n true >/dev/null 2>&1") == 0) {
    std::string t = (stdfs::temp_directory_path() / "velka-discover-netns-XXXXXX").string();
    const std::string etc = ::mkdtemp(t.data());
    writeFile(etc + "/hosts", kHosts);
    writeFile(etc + "/resolv.conf", "nameserver 127.0.0.1\noptions timeout:1 attempts:1\n");
    ::setenv(kNamespaceVar, etc.c_str(), 1);
    std::string self = stdfs::canonical("/proc/self/exe").string();
    std::vector<std::string> args = {"unshare", "-m", "-n", "--", "/bin/sh", "-c",
                                     "PATH=$PATH:/usr/sbin:/sbin; ip link set lo up && mount --bind \"$" + std::string(kNamespaceVar) +
                                         "/hosts\" /etc/hosts && mount --bind \"$" + std::string(kNamespaceVar) +
                                         "/resolv.conf\" /etc/resolv.conf && exec \"$0\" \"$@\"",
                                     self};
    for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
    std::vector<char*> cargs;
    for (auto& a : args) cargs.push_back(a.data());
    cargs.push_back(nullptr);
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::execv("/usr/bin/unshare", cargs.data());
      ::_exit(127);
    }
    int status = 0;
    while (pid > 0 && ::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    stdfs::remove_all(etc);
    return pid > 0 && WIFEXITED(status) ? WEXITSTATUS(status) : 1;
  }
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
