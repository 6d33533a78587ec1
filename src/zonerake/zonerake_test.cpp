#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "zonerake/impact.h"
#include "zonerake/named_conf.h"
#include "zonerake/networks.h"
#include "zonerake/zone_reader.h"

namespace velka::zonerake {
namespace {

namespace stdfs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

const std::string kFixtures = ZONERAKE_FIXTURES;
const std::string kZones = kFixtures + "/zones";

std::vector<std::string> texts(const std::vector<Network>& list) {
  std::vector<std::string> out;
  for (const auto& n : list) out.push_back(n.text());
  return out;
}

Address address(const char* text) {
  Address a;
  EXPECT_TRUE(parseAddress(text, a)) << text;
  return a;
}

// ---- networks ----

TEST(Networks, ListsJoinedByColonOrComma) {
  struct Case {
    const char* in;
    std::vector<std::string> out;
  };
  const Case cases[] = {
      {"10.0.0.0/8", {"10.0.0.0/8"}},
      {"10.1.2.3", {"10.1.2.3/32"}},
      {"10.1.2.3/16", {"10.1.0.0/16"}},
      {"10.0.0.0/8:192.168.1.0/24", {"10.0.0.0/8", "192.168.1.0/24"}},
      {"10.0.0.0/8:2001:db8::/32:192.0.2.7", {"10.0.0.0/8", "2001:db8::/32", "192.0.2.7/32"}},
      {"2001:db8::1:10.0.0.0/8", {"2001:db8::1/128", "10.0.0.0/8"}},
      {"2001:db8::1,10.0.0.0/8", {"2001:db8::1/128", "10.0.0.0/8"}},
      {"::1:fe80::/10", {"::1/128", "fe80::/10"}},
      {"::ffff:10.0.0.0/104", {"::ffff:10.0.0.0/104"}},
      {"::", {"::/128"}},
      {"10.0.0.0/8:", {"10.0.0.0/8"}},
      {"", {}},
      {" 10.0.0.0/8 , 192.168.1.0/24 ", {"10.0.0.0/8", "192.168.1.0/24"}},
      {"2001:db8::1,2001:db8::2", {"2001:db8::1/128", "2001:db8::2/128"}},
  };
  for (const auto& c : cases) {
    auto r = parseNetworkList(c.in);
    ASSERT_TRUE(r) << c.in << ": " << r.error().text();
    EXPECT_EQ(texts(*r), c.out) << c.in;
  }
  for (const char* bad : {"10.0.0.0/33", "10.0.0.1:80", "example.org", "10.0.0.256", "2001:db8::/129",
                          "010.0.0.1", "fe80::1%eth0", "10.0.0.0/", "10.0.0.0/8/8", "1:2:3:4:5:6:7:8:9"}) {
    auto r = parseNetworkList(bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_THAT(r.error().text(), HasSubstr("invalid network")) << bad;
  }
  // Two addresses joined by ':' read as two other networks as well: refused, not guessed.
  for (const char* ambiguous : {"2001:db8::1:2001:db8::2", "10.0.0.0/8:2001:db8::1:2001:db8::2"}) {
    auto r = parseNetworkList(ambiguous);
    ASSERT_FALSE(r) << ambiguous;
    EXPECT_THAT(r.error().text(), HasSubstr("ambiguous")) << ambiguous;
  }
}

TEST(Networks, Containment) {
  auto nets = parseNetworkList("10.1.0.0/16,2001:db8:1::/48,192.0.2.7");
  ASSERT_TRUE(nets);
  auto inAny = [&](const char* a) {
    return std::any_of(nets->begin(), nets->end(), [&](const Network& n) { return n.contains(address(a)); });
  };
  for (const char* yes : {"10.1.0.0", "10.1.255.255", "2001:db8:1:ffff::1", "192.0.2.7"}) EXPECT_TRUE(inAny(yes)) << yes;
  for (const char* no : {"10.2.0.0", "2001:db8:2::1", "192.0.2.8", "::ffff:10.2.0.1"}) EXPECT_FALSE(inAny(no)) << no;
  // An IPv4 network holds the IPv4-mapped form of its addresses, as the same hosts.
  EXPECT_TRUE(inAny("::ffff:10.1.0.1"));
  auto all = parseNetwork("0.0.0.0/0");
  ASSERT_TRUE(all);
  EXPECT_TRUE(all->contains(address("203.0.113.9")));
  EXPECT_FALSE(all->contains(address("2001:db8::1")));
}

// ---- zone files ----

// The fixtures are real zone files: BIND's own checker must agree about each.
TEST(Fixtures, NamedCheckzoneAgrees) {
  struct Case {
    const char* zone;
    const char* file;
    bool good;
  };
  for (const Case c : {Case{"example.test", "db.example.test", true}, Case{"other.test", "db.other.test", true},
                       Case{"broken.test", "broken.zone", false}}) {
    const std::string cmd = "cd '" + kZones + "' && named-checkzone -q " + c.zone + " " + c.file + " >/dev/null 2>&1";
    const int rc = std::system(cmd.c_str());
    EXPECT_EQ(rc == 0, c.good) << c.file << " (named-checkzone from bind9-utils)";
  }
  // named takes a relative directory against its working folder; zonerake against the file's.
  const std::string conf = "cd '" + kFixtures + "' && named-checkconf named.conf >/dev/null 2>&1";
  EXPECT_EQ(std::system(conf.c_str()), 0) << "named-checkconf accepts named.conf";
}

std::map<std::string, std::vector<std::string>> byOwner(const ZoneData& data) {
  std::map<std::string, std::vector<std::string>> out;
  for (const auto& r : data.records)
    out[std::string(data.owner(r))].push_back(r.alias ? "CNAME " + std::string(data.target(r))
                                   : r.address().text() + " " + stdfs::path(data.files[r.file]).filename().string());
  return out;
}

TEST(ZoneReader, OriginsIncludesAndRelativeNames) {
  ZoneData data;
  readZoneFile(ZoneSource{kZones + "/db.example.test", "", ""}, data);
  EXPECT_THAT(data.errors, IsEmpty());
  auto owners = byOwner(data);
  EXPECT_THAT(owners["ns1.example.test."], ElementsAre("192.0.2.53 db.example.test"));
  EXPECT_THAT(owners["app.example.test."], ElementsAre("10.1.0.5 db.example.test", "2001:db8:1::5 db.example.test"));
  EXPECT_THAT(owners["www.example.test."], ElementsAre("CNAME app.example.test."));
  EXPECT_THAT(owners["mixed.example.test."], ElementsAre("10.1.7.7 db.example.test"));
  EXPECT_THAT(owners["mail.example.test."], ElementsAre("10.1.3.3 hosts.inc"));
  EXPECT_THAT(owners["db.internal.example.test."], ElementsAre("10.1.9.9 db.example.test"));
  EXPECT_THAT(owners["api.internal.example.test."], ElementsAre("CNAME app.example.test."));
  EXPECT_EQ(data.filesRead, 2);
}

TEST(ZoneReader, WithoutOriginTheSoaOrTheFileNameGivesIt) {
  ZoneData data;
  readZoneFile(ZoneSource{kZones + "/db.other.test", "", ""}, data);
  auto owners = byOwner(data);
  EXPECT_THAT(owners["host.other.test."], ElementsAre("10.1.4.4 db.other.test"));
  EXPECT_THAT(owners["alias.other.test."], ElementsAre("CNAME app.example.test."));
  ASSERT_EQ(data.warnings.size(), 1u);
  EXPECT_THAT(data.warnings[0].text, HasSubstr("taken as names under other.test."));

  ZoneData guessed;
  readZoneText("$TTL 60\nhost IN A 10.0.0.1\nalias IN CNAME host\nabs.elsewhere. IN A 10.0.0.2\n",
               ZoneSource{"/srv/db.guess.test", "", ""}, guessed);
  owners = byOwner(guessed);
  EXPECT_THAT(owners["host.guess.test."], ElementsAre("10.0.0.1 db.guess.test"));
  EXPECT_THAT(owners["alias.guess.test."], ElementsAre("CNAME host.guess.test."));
  EXPECT_THAT(owners["abs.elsewhere."], ElementsAre("10.0.0.2 db.guess.test"));

  for (const auto& [path, origin] : std::map<std::string, std::string>{{"/z/example.org.zone", "example.org."},
                                                                       {"/z/DB.Example.ORG", "example.org."},
                                                                       {"/z/example.org.db", "example.org."},
                                                                       {"/z/example.org", "example.org."}})
    EXPECT_EQ(originFromFileName(path), origin) << path;
}

TEST(ZoneReader, BrokenLinesAreErrorsTheRestIsRead) {
  ZoneData data;
  readZoneFile(ZoneSource{kZones + "/broken.zone", "", ""}, data);
  ASSERT_EQ(data.errors.size(), 2u);
  EXPECT_EQ(data.errors[0].line, 7);
  EXPECT_EQ(data.errors[1].line, 8);
  EXPECT_EQ(data.errors[0].file, kZones + "/broken.zone");
  auto owners = byOwner(data);
  EXPECT_TRUE(owners.contains("good.broken.test."));
  EXPECT_TRUE(owners.contains("after.broken.test."));
  EXPECT_FALSE(owners.contains("bad.broken.test."));
}

TEST(ZoneReader, UnreadableInputs) {
  const std::string dir = (stdfs::temp_directory_path() / "zonerake-test").string();
  stdfs::create_directories(dir);
  std::ofstream(dir + "/self.zone") << "$ORIGIN self.test.\n$INCLUDE self.zone\nhost IN A 10.0.0.1\n";
  std::ofstream(dir + "/missing-include.zone") << "$ORIGIN m.test.\n$INCLUDE nowhere.inc\nhost IN A 10.0.0.1\n";
  std::ofstream(dir + "/binary.zone") << std::string(4096, '\x01') << "\n\xff\xfe\n";

  ZoneData data;
  readZoneFile(ZoneSource{dir + "/absent.zone", "", ""}, data);
  readZoneFile(ZoneSource{dir, "", ""}, data);
  ASSERT_EQ(data.errors.size(), 2u);
  EXPECT_EQ(data.errors[0].text, "open " + dir + "/absent.zone: no such file or directory");
  EXPECT_EQ(data.errors[1].text, "read " + dir + ": is a directory");
  EXPECT_EQ(data.filesRead, 0);

  ZoneData loops;
  readZoneFile(ZoneSource{dir + "/self.zone", "", ""}, loops);
  ASSERT_FALSE(loops.errors.empty());
  EXPECT_THAT(loops.errors.back().text, HasSubstr("nested too deeply"));

  ZoneData missing;
  readZoneFile(ZoneSource{dir + "/missing-include.zone", "", ""}, missing);
  ASSERT_EQ(missing.errors.size(), 1u);
  EXPECT_EQ(missing.errors[0].line, 2);
  EXPECT_THAT(missing.errors[0].text, HasSubstr("$INCLUDE: open " + dir + "/nowhere.inc"));
  EXPECT_TRUE(byOwner(missing).contains("host.m.test."));

  ZoneData binary;
  readZoneFile(ZoneSource{dir + "/binary.zone", "", ""}, binary);
  EXPECT_FALSE(binary.errors.empty());

  // A device named by mistake is refused before it is read; the rest of the file stays.
  std::ofstream(dir + "/endless.zone") << "$ORIGIN z.test.\n$INCLUDE /dev/zero\nhost IN A 10.0.0.1\n";
  ZoneData endless;
  readZoneFile(ZoneSource{dir + "/endless.zone", "", ""}, endless);
  ASSERT_EQ(endless.errors.size(), 1u);
  EXPECT_THAT(endless.errors[0].text, HasSubstr("$INCLUDE: read /dev/zero: is a device"));
  EXPECT_TRUE(byOwner(endless).contains("host.z.test."));
  stdfs::remove_all(dir);
}

// ---- the analysis ----

TEST(Impact, DirectAndThroughAliasesWithinTheData) {
  ZoneData data;
  readZoneFile(ZoneSource{kZones + "/db.example.test", "", ""}, data);
  readZoneFile(ZoneSource{kZones + "/db.other.test", "", ""}, data);
  auto nets = parseNetworkList("10.1.0.0/16:2001:db8:1::/48");
  ASSERT_TRUE(nets);
  auto found = findImpact(data, *nets);
  std::vector<std::string> got;
  for (const auto& f : found)
    got.push_back(std::string(f.name(data)) + " " + f.address(data).text() + " " +
                  stdfs::path(data.files[f.file(data)]).filename().string());
  EXPECT_THAT(got, ElementsAre("alias.other.test. 10.1.0.5 db.other.test",
                               "alias.other.test. 2001:db8:1::5 db.other.test",
                               "api.internal.example.test. 10.1.0.5 db.example.test",
                               "api.internal.example.test. 2001:db8:1::5 db.example.test",
                               "app.example.test. 10.1.0.5 db.example.test",
                               "app.example.test. 2001:db8:1::5 db.example.test",
                               "db.internal.example.test. 10.1.9.9 db.example.test",
                               "host.other.test. 10.1.4.4 db.other.test",
                               "legacy.example.test. 10.1.2.3 db.example.test",
                               "mail.example.test. 10.1.3.3 hosts.inc",
                               "mixed.example.test. 10.1.7.7 db.example.test",
                               "shop.example.test. 10.1.0.5 db.example.test",
                               "shop.example.test. 2001:db8:1::5 db.example.test",
                               "v6only.example.test. 2001:db8:1:2::10 hosts.inc",
                               "www.example.test. 10.1.0.5 db.example.test",
                               "www.example.test. 2001:db8:1::5 db.example.test"));
  std::vector<std::string> warnings;
  for (const auto& w : data.warnings) warnings.push_back(w.text);
  EXPECT_THAT(warnings, ::testing::Contains(HasSubstr("wildcard name *.wild.example.test. skipped")));
  EXPECT_THAT(warnings, ::testing::Contains(HasSubstr("loops; not followed")));

  const auto doc = nlohmann::ordered_json::parse(impactDocument(found, data, nlohmann::ordered_json{{"output", "json"}}, ""));
  EXPECT_EQ(doc["data"]["results"][0].dump(),
            R"({"fqdn":"alias.other.test.","old_ip":"10.1.0.5","file":")" + kZones + R"(/db.other.test"})");
  EXPECT_EQ(doc["arguments"].dump(), R"({"output":"json"})");
  EXPECT_TRUE(doc["data"]["errors"].is_array());
  EXPECT_EQ(doc["data"]["warnings"].size(), data.warnings.size());
  EXPECT_EQ(doc["data"]["results"].size(), found.size());
  EXPECT_EQ(doc["date"].get<std::string>().size(), 20u);
}

TEST(Impact, LongChainsStop) {
  std::string text = "$ORIGIN chain.test.\n";
  for (int i = 0; i < 40; ++i) text += "c" + std::to_string(i) + " IN CNAME c" + std::to_string(i + 1) + "\n";
  text += "c40 IN A 10.0.0.1\n";
  ZoneData data;
  readZoneText(text, ZoneSource{"/chain", "", ""}, data);
  auto nets = parseNetworkList("10.0.0.0/8");
  ASSERT_TRUE(nets);
  auto found = findImpact(data, *nets);
  std::set<std::string> names;
  for (const auto& f : found) names.insert(std::string(f.name(data)));
  EXPECT_TRUE(names.contains("c40.chain.test."));
  EXPECT_TRUE(names.contains("c39.chain.test."));
  EXPECT_TRUE(names.contains("c25.chain.test."));
  EXPECT_FALSE(names.contains("c0.chain.test."));
}

// ---- BIND configuration ----

TEST(NamedConf, Syntax) {
  auto parsed = parseNamedConf(R"(
    # hash comment
    options { directory "/var/named"; /* block
      comment */ };
    zone "a.test" IN { type master; file "db.a"; }; // trailing
    key "k" { secret "a;b{c}"; };
  )");
  ASSERT_TRUE(parsed) << parsed.error().text();
  ASSERT_EQ(parsed->size(), 3u);
  EXPECT_THAT((*parsed)[1].words, ElementsAre("zone", "a.test", "IN"));
  EXPECT_EQ((*parsed)[1].line, 5);
  ASSERT_EQ((*parsed)[1].block.size(), 2u);
  EXPECT_THAT((*parsed)[1].block[1].words, ElementsAre("file", "db.a"));
  EXPECT_THAT((*parsed)[2].block[0].words, ElementsAre("secret", "a;b{c}"));

  struct Case {
    const char* text;
    const char* error;
  };
  for (const Case c : {Case{"zone \"a\" { file \"x\";", "a block is not closed"},
                       Case{"};", "line 1: '}' without a matching '{'"},
                       Case{"\n\nzone \"a", "line 3: unterminated string"},
                       Case{"/* open", "line 1: unterminated comment"}}) {
    auto r = parseNamedConf(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_THAT(r.error().text(), HasSubstr(c.error)) << c.text;
  }
}

TEST(NamedConf, ZonesOfViewsAndIncludesRelativeToTheDirectory) {
  ZoneData messages;
  auto config = readBindConfig(kFixtures + "/named.conf", messages);
  ASSERT_TRUE(config) << config.error().text();
  EXPECT_EQ(config->directory, kZones);
  std::vector<std::string> zones;
  for (const auto& z : config->zones) zones.push_back(z.name + " " + z.file + " " + z.type);
  EXPECT_THAT(zones, ElementsAre("example.test " + kZones + "/db.example.test primary",
                                 "other.test " + kZones + "/db.other.test master",
                                 "missing.test " + kZones + "/db.missing.test master"));
  EXPECT_THAT(messages.errors, IsEmpty());

  const std::string dir = (stdfs::temp_directory_path() / "zonerake-conf-test").string();
  stdfs::create_directories(dir);
  std::ofstream(dir + "/loop.conf") << "include \"loop.conf\";\nzone \"x.test\" { type master; };\n";
  std::ofstream(dir + "/bad-include.conf") << "include \"broken.inc\";\ninclude \"absent.inc\";\n";
  std::ofstream(dir + "/broken.inc") << "zone \"y\" {\n";
  ZoneData loop;
  auto looped = readBindConfig(dir + "/loop.conf", loop);
  ASSERT_TRUE(looped);
  ASSERT_EQ(loop.errors.size(), 1u);
  EXPECT_THAT(loop.errors[0].text, HasSubstr("included in a loop"));
  ASSERT_EQ(loop.warnings.size(), 1u);
  EXPECT_THAT(loop.warnings[0].text, HasSubstr("zone x.test names no file"));
  ZoneData bad;
  ASSERT_TRUE(readBindConfig(dir + "/bad-include.conf", bad));
  ASSERT_EQ(bad.errors.size(), 2u);
  EXPECT_THAT(bad.errors[0].text, HasSubstr("a block is not closed"));
  EXPECT_THAT(bad.errors[1].text, HasSubstr("include: open " + dir + "/absent.inc"));
  ZoneData none;
  auto folder = readBindConfig(dir, none);
  ASSERT_FALSE(folder);
  EXPECT_THAT(folder.error().text(), HasSubstr("is a directory"));
  stdfs::remove_all(dir);
}

// ---- the same answers as BIND on the same data ----

std::string tempDir(const std::string& name) {
  const std::string dir = (stdfs::temp_directory_path() / ("zonerake-" + name + "-" + std::to_string(::getpid()))).string();
  stdfs::remove_all(dir);
  stdfs::create_directories(dir);
  return dir;
}

// The owners of the A, AAAA and CNAME records BIND loads from the file, in lower case.
std::set<std::string> bindOwners(const std::string& zone, const std::string& file) {
  const std::string cmd = "named-checkzone -k ignore -D -o - " + zone + " '" + file + "' 2>/dev/null";
  std::set<std::string> out;
  FILE* p = ::popen(cmd.c_str(), "r");
  if (p == nullptr) return out;
  char line[4096];
  while (std::fgets(line, sizeof line, p) != nullptr) {
    std::istringstream in(line);
    std::string owner, ttl, cls, type;
    in >> owner >> ttl >> cls >> type;
    if (type != "A" && type != "AAAA" && type != "CNAME") continue;
    for (char& c : owner) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    out.insert(owner);
  }
  EXPECT_EQ(::pclose(p), 0) << "named-checkzone (bind9-utils) loads " << file;
  return out;
}

std::set<std::string> ourOwners(const ZoneData& data) {
  std::set<std::string> out;
  for (const auto& r : data.records) out.insert(std::string(data.owner(r)));
  return out;
}

TEST(BindParity, TheNamesBindLoads) {
  const std::string head = "$TTL 300\n$ORIGIN lo.test.\n@ IN SOA ns hostmaster 1 7200 3600 1209600 300\n@ IN NS ns\nns IN A 127.0.0.1\n";
  std::string classFirst;
  for (int i = 1; i <= 61; ++i) classFirst += fmt::format("h{} IN 300 A 127.0.1.{}\n", i, i);
  struct Case {
    const char* name;
    std::string body;
    std::size_t names;
  };
  const Case cases[] = {
      {"generate", "$GENERATE 1-59 host$ A 127.0.2.$\n", 60},
      {"generate-modifiers",
       "$GENERATE 1-9/2 x${0,3,d} A 127.0.3.${10}\n$GENERATE 10-12 h${-9,2,x} CNAME x${-9,3}\n"
       "$GENERATE 10-12 n${0,3,n}.rev CNAME ns\n$GENERATE 250-252 o${0,4,X} 60 IN A 127.0.4.${-200}\n"
       "$GENERATE 1-2 q\\$$ IN 60 AAAA ::$\n",
       1 + 5 + 3 + 3 + 3 + 2},
      {"class-before-ttl", classFirst, 62},
      {"quoted-and-escaped",
       "\"quoted\" A 127.0.0.2\ncaf\\233 A 127.0.0.3\na\\.b A 127.0.0.4\nUPPER A 127.0.0.5\n"
       "multi ( A\n  127.0.0.6 ) ; comment\n  AAAA ::1\n",
       6},
      {"out-of-zone", "localhost. A 127.0.0.1\nin A 127.0.0.7\nelsewhere.test. CNAME in\n", 2},
      {"include", "$INCLUDE DIR/inc.lo.test sub\nafter A 127.0.0.8\n", 4},
  };
  for (const auto& c : cases) {
    const std::string dir = tempDir(c.name);
    const std::string file = dir + "/db.lo.test";
    std::string body = c.body;
    if (auto at = body.find("DIR"); at != std::string::npos) body.replace(at, 3, dir);
    std::ofstream(file) << head << body;
    std::ofstream(dir + "/inc.lo.test") << "a A 127.0.0.9\nb CNAME a\n";
    const auto expected = bindOwners("lo.test", file);
    ZoneData data;
    readZoneFile(ZoneSource{file, "lo.test", ""}, data);
    EXPECT_EQ(ourOwners(data), expected) << c.name;
    EXPECT_EQ(expected.size(), c.names) << c.name;
    for (const auto& e : data.errors) ADD_FAILURE() << c.name << ": " << e.line << ": " << e.text;
    stdfs::remove_all(dir);
  }
}

TEST(BindParity, OutOfZoneIsWarnedAndEscapesComeOutAsBindWritesThem) {
  ZoneData data;
  readZoneText("$ORIGIN lo.test.\n@ SOA ns h 1 2 3 4 5\nlocalhost. A 127.0.0.1\ncaf\\233 A 127.0.0.3\n\"a b\" A 127.0.0.4\n",
               ZoneSource{"/z/db.lo.test", "", ""}, data);
  EXPECT_EQ(ourOwners(data), (std::set<std::string>{"caf\\233.lo.test.", "a\\032b.lo.test."}));
  ASSERT_EQ(data.warnings.size(), 1u);
  EXPECT_EQ(data.warnings[0].text, "ignoring out-of-zone data (localhost.)");
  EXPECT_EQ(data.warnings[0].line, 3);
}

TEST(ZoneReader, ByteOrderMarkIsSkippedAndSaid) {
  ZoneData data;
  readZoneText("\xEF\xBB\xBF$ORIGIN bom.test.\nhost A 10.0.0.1\n", ZoneSource{"/z/x.zone", "", ""}, data);
  EXPECT_EQ(ourOwners(data), std::set<std::string>{"host.bom.test."});
  ASSERT_FALSE(data.warnings.empty());
  EXPECT_THAT(data.warnings[0].text, HasSubstr("byte-order mark"));
}

TEST(ZoneReader, MessagesAreBoundedNeverTheLinesRead) {
  std::string text = "$ORIGIN many.test.\n";
  for (int i = 0; i < 100; ++i) text += fmt::format("bad{} A 10.0.0.{}00\n", i, i % 10 + 3);
  for (int i = 0; i < 100; ++i) text += fmt::format("good{} A 10.0.1.{}\n", i, i);
  ZoneData data;
  readZoneText(text, ZoneSource{"/z/many", "", ""}, data);
  EXPECT_EQ(data.records.size(), 100u);
  EXPECT_EQ(data.errors.size(), static_cast<std::size_t>(kMaxMessagesPerFile));
  ASSERT_FALSE(data.warnings.empty());
  EXPECT_EQ(data.warnings.back().text, "80 more messages about this file were left out");
}

TEST(ZoneReader, NonRegularAndBinaryFilesAreNamedNotRead) {
  const std::string dir = tempDir("special");
  const std::string fifo = dir + "/pipe.zone";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  ZoneData data;
  readZoneFile(ZoneSource{fifo, "", ""}, data);  // would block forever if opened for reading
  ASSERT_EQ(data.errors.size(), 1u);
  EXPECT_EQ(data.errors[0].text, "read " + fifo + ": is a named pipe, not a regular file");

  // A secondary zone as named keeps it by default (raw format).
  std::ofstream(dir + "/db.raw.test") << "$TTL 60\n@ SOA ns h 1 2 3 4 5\n@ NS ns\nns A 10.0.0.1\n";
  const std::string cmd = "named-compilezone -q -f text -F raw -o '" + dir + "/raw.bin' raw.test '" + dir + "/db.raw.test'";
  ASSERT_EQ(std::system(cmd.c_str()), 0) << "named-compilezone (bind9-utils)";
  ZoneData raw;
  readZoneFile(ZoneSource{dir + "/raw.bin", "raw.test", ""}, raw);
  ASSERT_EQ(raw.errors.size(), 1u);
  EXPECT_THAT(raw.errors[0].text, HasSubstr("named-compilezone -f raw -F text -o " + dir + "/raw.bin.txt raw.test. " + dir + "/raw.bin"));
  EXPECT_TRUE(raw.records.empty());
  stdfs::remove_all(dir);
}

TEST(ZoneReader, PathsThatAreNotUtf8AreEscaped) {
  EXPECT_EQ(printablePath("/z/caf\xe9.zone"), "/z/caf\\xe9.zone");
  EXPECT_EQ(printablePath("/z/caf\xc3\xa9.zone"), "/z/caf\xc3\xa9.zone");
  ZoneData data;
  readZoneFile(ZoneSource{"/nonexistent/\xff.zone", "", ""}, data);
  const std::string doc = impactDocument({}, data, nlohmann::ordered_json{{"file", "\xff"}}, "");
  EXPECT_THAT(doc, HasSubstr("\\\\xff.zone"));
  EXPECT_NO_THROW((void)nlohmann::json::parse(doc));
}

TEST(Impact, AliasToANameCoveredByAWildcard) {
  ZoneData data;
  readZoneText("$ORIGIN w.test.\n@ SOA ns h 1 2 3 4 5\nw CNAME foo.wild\n*.wild A 10.0.0.9\n"
               "x CNAME a.b.wild\nb.wild A 10.0.0.10\nchain CNAME deep.star\n*.star CNAME w\n",
               ZoneSource{"/z/db.w.test", "", ""}, data);
  auto nets = parseNetworkList("10.0.0.0/8");
  ASSERT_TRUE(nets);
  std::set<std::string> names;
  for (const auto& f : findImpact(data, *nets)) names.insert(std::string(f.name(data)));
  // x's target lies below b.wild, which exists: the wildcard does not cover it (RFC 4592).
  EXPECT_EQ(names, (std::set<std::string>{"w.w.test.", "b.wild.w.test.", "chain.w.test."}));
}

TEST(NamedConf, GlobbedIncludesAndSecondaryFormats) {
  const std::string dir = tempDir("glob");
  stdfs::create_directories(dir + "/zones.d");
  std::ofstream(dir + "/named.conf") << "options { directory \"" << dir << "\"; };\ninclude \"zones.d/*.conf\";\n"
                                     << "include \"none.d/*.conf\";\n";
  std::ofstream(dir + "/zones.d/a.conf") << "zone \"a.test\" { type primary; file \"db.a\"; };\n";
  std::ofstream(dir + "/zones.d/b.conf")
      << "zone \"b.test\" { type secondary; primaries { 127.0.0.1; }; file \"db.b\"; };\n";
  ZoneData data;
  auto config = readBindConfig(dir + "/named.conf", data);
  ASSERT_TRUE(config) << config.error().text();
  ASSERT_EQ(config->zones.size(), 2u);
  EXPECT_EQ(config->zones[0].name, "a.test");
  EXPECT_EQ(config->zones[0].format, "text");
  EXPECT_EQ(config->zones[1].name, "b.test");
  EXPECT_EQ(config->zones[1].format, "raw");
  ASSERT_EQ(data.warnings.size(), 1u);
  EXPECT_THAT(data.warnings[0].text, HasSubstr("no file matches"));
  stdfs::remove_all(dir);
}

}  // namespace
}  // namespace velka::zonerake
