// `velka analyze web` as a user runs it: real sites (nginx), real DNS (nsd), the organisation
// service stand-in and the test workspace, every address on loopback.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>
#include <zlib.h>

#include "run_process.h"
#include "web_peers.h"
#include "workspace_server.h"

namespace velka::e2e {
namespace {

using Json = nlohmann::json;

constexpr const char* kZone = R"($ORIGIN localhost.
$TTL 300
@       IN SOA ns1.localhost. admin.localhost. 1 3600 600 86400 300
@       IN NS  ns-7.awsdns-07.org.
@       IN A   127.0.0.1
@       IN AAAA ::1
@       IN MX  10 aspmx.l.google.com.
@       IN MX  20 alt1.aspmx.l.google.com.
)";

// Site 0: WordPress on PHP (headers, cookie, meta, HTML, script); site 1: an Express app with
// React; site 2: redirects, slow and cut-off answers.
constexpr const char* kSites = R"(
  server {
    listen 127.0.0.1:@PORT0@;
    root @ROOT@;
    location = / {
      add_header X-Powered-By "PHP/8.1.2";
      add_header Set-Cookie "PHPSESSID=abc123; Path=/";
      try_files /wordpress.html =404;
    }
    location = /data { try_files /data.json =404; }
  }
  server {
    listen 127.0.0.1:@PORT1@;
    root @ROOT@;
    location = / { add_header X-Powered-By "Express"; try_files /react.html =404; }
  }
  server {
    listen 127.0.0.1:@PORT2@;
    root @ROOT@;
    location = /loop { return 302 /loop; }
    location = /hop1 { return 302 /hop2; }
    location = /hop2 { return 302 /hop3; }
    location = /hop3 { return 302 /drupal; }
    location = /drupal { try_files /drupal.html =404; }
    location = /slow { proxy_pass http://127.0.0.1:@BLACKHOLE@/; proxy_read_timeout 60s; }
    location = /trickle { limit_rate_after 600; limit_rate 100; try_files /long.html =404; }
  }
)";

class WebAnalyze : public ::testing::Test {
 protected:
  static inline std::filesystem::path dir;
  static inline std::unique_ptr<testing::NsdServer> nsd;
  static inline std::unique_ptr<testing::NginxServer> nginx;
  static inline std::unique_ptr<testing::IpinfoStandIn> ipinfo;
  static inline std::unique_ptr<testing::Blackhole> blackhole;
  static inline std::unique_ptr<testing::WorkspaceServer> workspace;

  static void SetUpTestSuite() {
    char tmpl[] = "/tmp/velka-web-e2e-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir = tmpl;
    std::filesystem::create_directories(dir / "home" / "config");
    std::filesystem::create_directories(dir / "home" / "tmp");
    auto n = testing::NsdServer::start(dir / "nsd", {{"localhost.", kZone}});
    ASSERT_TRUE(n) << n.error().text();
    nsd = std::move(*n);
    blackhole = std::make_unique<testing::Blackhole>();
    std::string sites = kSites;
    sites.replace(sites.find("@BLACKHOLE@"), 11, std::to_string(blackhole->port()));
    auto g = testing::NginxServer::start(dir / "nginx", sites, 3, VELKA_WEB_FIXTURES);
    ASSERT_TRUE(g) << g.error().text();
    nginx = std::move(*g);
    ipinfo = std::make_unique<testing::IpinfoStandIn>();
    auto w = testing::WorkspaceServer::start();
    ASSERT_TRUE(w) << w.error().text();
    workspace = std::move(*w);
  }

  static void TearDownTestSuite() {
    nginx.reset();
    nsd.reset();
    ipinfo.reset();
    blackhole.reset();
    if (workspace) workspace->stop();
    workspace.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }

  void SetUp() override {
    ipinfo->reset();
    workspace->clearRequests();
  }

  static std::string site(int n, const std::string& path = "/") {
    return "http://localhost:" + std::to_string(nginx->ports()[static_cast<std::size_t>(n)]) + path;
  }

  ProcessResult run(std::vector<std::string> args, std::string input = "") {
    ProcessSpec spec = spec_(std::move(args), std::move(input));
    ProcessResult r = runProcess(spec);
    EXPECT_FALSE(r.timedOut);
    return r;
  }

  // Runs exactly `argv` (a wrapper in front of the program, say) in the test's environment.
  ProcessResult runWith(std::vector<std::string> argv) {
    ProcessSpec spec = spec_({});
    spec.argv = std::move(argv);
    ProcessResult r = runProcess(spec);
    EXPECT_FALSE(r.timedOut);
    return r;
  }

  static std::string fmt(std::size_t n) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%zx", n);
    return buf;
  }

  ProcessSpec spec_(std::vector<std::string> args, std::string input = "") {
    ProcessSpec spec;
    spec.argv = {VELKA_BINARY, "--ssl-insecure", "analyze", "web"};
    // A test may give its own DNS server; otherwise nsd answers.
    if (std::find(args.begin(), args.end(), "--dns-server") == args.end()) {
      spec.argv.push_back("--dns-server");
      spec.argv.push_back(nsd->address());
    }
    spec.argv.insert(spec.argv.end(), args.begin(), args.end());
    auto home = dir / "home";
    spec.env = {{"HOME", home.string()},
                {"XDG_CONFIG_HOME", (home / "config").string()},
                {"TMPDIR", (home / "tmp").string()},
                {"NO_PROXY", "*"},
                {"VELKA_UPDATE_SITE", "http://127.0.0.1:9"},
                {"VELKA_CRASH_REPORT_URL", "http://127.0.0.1:9/entries"},
                {"VELKA_ANALYTICS_URL", "http://127.0.0.1:9/collect"},
                {"VELKA_IPINFO_URL", ipinfo->url()},
                {"VELKA_FALLBACK_DNS", "127.0.0.1:" + std::to_string(testing::freePort())},
                {"VELKA_URL", workspace->url()},
                {"VELKA_EMAIL", workspace->options().email},
                {"VELKA_PASSWORD", workspace->options().password}};
    spec.unset = {"HTTPS_PROXY", "https_proxy", "HTTP_PROXY", "http_proxy"};
    spec.input = std::move(input);
    spec.cwd = home.string();
    spec.timeout = std::chrono::seconds(60);
    return spec;
  }

  // The JSON documents of the output, by URL.
  static std::map<std::string, Json> documents(const std::string& out) {
    std::map<std::string, Json> docs;
    std::istringstream in(out);
    while (in >> std::ws && in.peek() != EOF) {
      Json doc;
      in >> doc;
      for (auto& [url, result] : doc.items()) docs[url] = result;
    }
    return docs;
  }

  static std::vector<std::string> techs(const Json& result) {
    std::vector<std::string> out;
    for (const auto& t : result["technologies"])
      out.push_back(t["name"].get<std::string>() + "@" + t.value("version", std::string()));
    return out;
  }

  static int count(const std::vector<std::string>& v, const std::string& x) {
    return static_cast<int>(std::count(v.begin(), v.end(), x));
  }
};

TEST_F(WebAnalyze, JsonCarriesTechnologiesDnsFactsAndProviders) {
  auto r = run({"--type", "JSON", site(0), site(1)});
  ASSERT_EQ(r.status, 0) << r.err;
  auto docs = documents(r.out);
  ASSERT_EQ(docs.size(), 2u) << r.out;
  const Json& wp = docs[site(0).substr(0, site(0).size() - 1)];
  auto names = techs(wp);
  EXPECT_EQ(count(names, "WordPress@6.1.1"), 1) << r.out;
  EXPECT_EQ(count(names, "jQuery@3.6.1"), 1) << "script addresses are read";
  // The session cookie shows PHP; WordPress implies it once more. (The header pattern is written
  // in lower case and patterns are case-sensitive, so "PHP/8.1.2" gives no version.)
  EXPECT_EQ(count(names, "PHP@"), 2) << r.out;
  EXPECT_EQ(count(names, "MySQL@"), 1);
  EXPECT_EQ(count(names, "GSuite@"), 1) << "two Google MX records, one provider";
  EXPECT_EQ(count(names, "AWS Route 53@"), 1);
  bool nginxSeen = false;
  for (const auto& n : names) nginxSeen = nginxSeen || n.starts_with("Nginx@1.");
  EXPECT_TRUE(nginxSeen);
  EXPECT_EQ(wp["technologies"].back()["categories"], Json({"DNS provider"}));
  EXPECT_EQ(wp["ip_addresses"], Json::parse(R"([{"fqdn":"localhost.","ip":"127.0.0.1","details":"AS64500 Org of 127.0.0.1"},
                                               {"fqdn":"localhost.","ip":"::1","details":"AS64500 Org of ::1"}])"));
  EXPECT_EQ(wp["dns"], Json::parse(R"({"MX":["10 aspmx.l.google.com.","20 alt1.aspmx.l.google.com."],
                                      "NS":["ns-7.awsdns-07.org."]})"));
  auto react = techs(docs[site(1).substr(0, site(1).size() - 1)]);
  EXPECT_EQ(count(react, "React@16.13.1"), 1);
  EXPECT_EQ(count(react, "Express@"), 1);
  EXPECT_EQ(count(react, "Node.js@"), 1);
  EXPECT_EQ(count(react, "Bootstrap@4.5.2"), 1);
  // Both URLs share their addresses: one question per address.
  EXPECT_EQ(ipinfo->counts(), (std::map<std::string, int>{{"127.0.0.1", 1}, {"::1", 1}}));
}

TEST_F(WebAnalyze, FailuresAreListedAndTheRunFails) {
  std::string host = "localhost:" + std::to_string(nginx->ports()[2]);
  auto r = run({"--type", "json", "--timeout", "2", host + "/hop1", site(2, "/loop"), site(2, "/slow"),
                site(2, "/trickle")});
  EXPECT_EQ(r.status, 255);
  auto docs = documents(r.out);
  // The bare target gives http:// and https:// (plain HTTP port: the TLS handshake fails).
  EXPECT_EQ(docs.size(), 5u) << r.out;
  EXPECT_EQ(count(techs(docs["http://" + host + "/hop1"]), "Drupal@9.4"), 1) << "three redirects are followed";
  auto trickle = techs(docs[site(2, "/trickle")]);
  EXPECT_EQ(count(trickle, "WordPress@"), 1) << "the part of the body that came is analysed";
  for (const auto& t : trickle) EXPECT_FALSE(t.starts_with("Nginx")) << "no headers from a cut-off answer";
  EXPECT_NE(r.err.find("3 errors occurred:"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("stopped after 10 redirects"), std::string::npos) << r.err;
  // Each line of the summary names its URL.
  EXPECT_NE(r.err.find(site(2, "/slow") + ": analyze web: timeout after 2 seconds"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find(site(2, "/loop") + ": Failed to retrieve: "), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("Done with errors"), std::string::npos);
}

TEST_F(WebAnalyze, TableTemplateAndDefaultOutputs) {
  auto table = run({site(0)});
  ASSERT_EQ(table.status, 0) << table.err;
  std::string url = site(0).substr(0, site(0).size() - 1);
  auto addressRow = table.out.find("DNS A ");
  auto techRow = table.out.find("WordPress");
  ASSERT_NE(addressRow, std::string::npos) << table.out;
  ASSERT_NE(techRow, std::string::npos) << table.out;
  EXPECT_LT(addressRow, techRow) << "address and record rows come before technologies";
  EXPECT_NE(table.out.find("│"), std::string::npos);

  auto tmpl = run({"--type", "json", "--format", "{{.URL}}\\n", site(0), site(1)});
  ASSERT_EQ(tmpl.status, 0) << tmpl.err;
  EXPECT_TRUE(tmpl.out == url + "\n" + site(1).substr(0, site(1).size() - 1) + "\n" ||
              tmpl.out == site(1).substr(0, site(1).size() - 1) + "\n" + url + "\n")
      << tmpl.out;

  auto other = run({"--type", "xml", site(0)});
  ASSERT_EQ(other.status, 0) << other.err;
  EXPECT_NE(other.out.find(url), std::string::npos);
  EXPECT_EQ(other.out.find("{\n"), std::string::npos) << "not the JSON output";
}

TEST_F(WebAnalyze, BadTemplateFailsBeforeAnyFetch) {
  auto r = run({"--format", "{{.URL}", site(0)});
  EXPECT_EQ(r.status, 255);
  EXPECT_NE(r.err.find("template: results:1:"), std::string::npos) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(ipinfo->counts().empty());
}

TEST_F(WebAnalyze, TargetsFromFilesRangesAndStandardInput) {
  auto list = dir / "targets.txt";
  std::ofstream(list) << site(0) << "\n" << "127.0.0.0/31\n";
  // The range goes first: 127.0.0.0 and 127.0.0.1, each as http:// and https://, nothing
  // listening on ports 80 and 443.
  auto r = run({"--type", "json", list.string(), "-"}, site(1) + "\n");
  EXPECT_EQ(r.status, 255);
  auto docs = documents(r.out);
  EXPECT_EQ(docs.size(), 6u) << r.out;
  EXPECT_TRUE(docs.contains("http://127.0.0.1"));
  EXPECT_TRUE(docs.contains(site(1).substr(0, site(1).size() - 1)));
  EXPECT_NE(r.err.find("4 errors occurred:"), std::string::npos) << r.err;
}

TEST_F(WebAnalyze, UploadSendsEveryResult) {
  auto r = run({"--type", "json", "--upload", site(0), site(1)});
  ASSERT_EQ(r.status, 0) << r.err;
  auto syncs = workspace->requestsTo("urls/sync");
  ASSERT_EQ(syncs.size(), 1u);
  Json body = Json::parse(syncs[0].body);
  ASSERT_EQ(body["urls"].size(), 2u);
  std::set<std::string> urls;
  for (const auto& u : body["urls"]) {
    urls.insert(u["url"].get<std::string>());
    EXPECT_TRUE(u["dns"].is_object());
    EXPECT_FALSE(u["technologies"].empty());
  }
  EXPECT_TRUE(urls.contains(site(0).substr(0, site(0).size() - 1)));
  EXPECT_NE(r.out.find(": upload OK"), std::string::npos) << r.out;
}

TEST_F(WebAnalyze, UploadOfStoredResults) {
  auto file = dir / "stored.json";
  std::ofstream(file) << "\xEF\xBB\xBF{\"http://a.example\": {\"url\": \"x\", \"technologies\": null, \"dns\": {}}}\n"
                      << "{\"http://b.example\": [{\"ip_addresses\": [{\"fqdn\": \"b.example.\", \"ip\": \"192.0.2.1\", "
                      << "\"details\": \"AS1\"}]}, {\"technologies\": [{\"name\": \"X\", \"categories\": [\"C\"]}]}]}\n";
  auto started = std::chrono::steady_clock::now();
  auto r = run({"--upload-file", file.string(), "ignored"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::seconds(4));
  auto syncs = workspace->requestsTo("urls/sync");
  ASSERT_EQ(syncs.size(), 1u);
  Json body = Json::parse(syncs[0].body);
  ASSERT_EQ(body["urls"].size(), 3u);
  EXPECT_EQ(body["urls"][0]["url"], "http://a.example");
  EXPECT_EQ(body["urls"][1]["url"], "http://b.example");
  EXPECT_EQ(body["urls"][2]["technologies"][0]["name"], "X");

  std::ofstream(dir / "bad.json") << "this is not JSON";
  auto bad = run({"--upload-file", (dir / "bad.json").string(), "x"});
  EXPECT_EQ(bad.status, 255);
  EXPECT_TRUE(workspace->requestsTo("urls/sync").size() == 1u) << "nothing sent";
  auto none = run({"--upload-file", file.string()});
  EXPECT_EQ(none.status, 255);
  EXPECT_NE(none.err.find("requires at least 1 arg(s), only received 0"), std::string::npos) << none.err;
}

// A gzip stream that inflates to `size` zero bytes.
std::string gzipOfZeros(std::size_t size) {
  z_stream z{};
  deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY);
  std::string zeros(1 << 20, '\0'), out;
  char buf[1 << 16];
  for (std::size_t done = 0; done < size; done += zeros.size()) {
    z.next_in = reinterpret_cast<Bytef*>(zeros.data());
    z.avail_in = static_cast<uInt>(zeros.size());
    int flush = done + zeros.size() >= size ? Z_FINISH : Z_NO_FLUSH;
    do {
      z.next_out = reinterpret_cast<Bytef*>(buf);
      z.avail_out = sizeof buf;
      deflate(&z, flush);
      out.append(buf, sizeof buf - z.avail_out);
    } while (z.avail_out == 0);
  }
  deflateEnd(&z);
  return out;
}

std::string repeat(std::string_view piece, std::size_t times) {
  std::string out;
  out.reserve(piece.size() * times);
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

std::string answer(const std::string& headers, const std::string& body) {
  return "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nConnection: close\r\n" + headers +
         "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// Pages no honest server sends, all in one run: each costs bounded memory and time, a failure
// stays with its URL, and the honest page beside them is analysed.
TEST_F(WebAnalyze, HostilePagesStayWithTheirURLs) {
  std::string formatting = "<div>";
  for (int i = 0; i < 1000; ++i) formatting += "<b id=" + std::to_string(i) + ">";
  formatting += "</div>" + repeat("<div>x</div>", 20000);
  const std::string generator = R"(<html><head><meta name="generator" content="WordPress 6.1.1"></head><body>)";
  std::map<std::string, std::string> pages{
      // 1 GiB of zeros in 1 MB of gzip.
      {"/bomb", "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Encoding: gzip\r\nConnection: close\r\n\r\n" +
                    gzipOfZeros(std::size_t{1} << 30)},
      {"/deep", answer("", repeat("<marquee>", 220000))},
      {"/divs", answer("", repeat("<div>", 400000))},
      {"/formatting", answer("", formatting)},
      {"/nul", answer("", std::string(10 << 20, '\0'))},
      // The length promises more than comes before the connection closes.
      {"/cut", "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: 100000\r\nX-Powered-By: PHP/8.1\r\n\r\n" +
                   generator},
      // A chunk, then chunked coding that breaks off.
      {"/chunks", "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nTransfer-Encoding: chunked\r\n\r\n" +
                      fmt(generator.size()) + "\r\n" + generator + "\r\nzz\r\nrubbish"},
      {"/honest", answer("", generator + "</body></html>")},
  };
  testing::RawWebServer server(pages);
  std::vector<std::string> args = {"/usr/bin/time", "-f", "maxrss=%MkB", VELKA_BINARY, "--ssl-insecure", "analyze",
                                   "web", "--dns-server", nsd->address(), "--type", "json"};
  for (const auto& [path, _] : pages) args.push_back(server.url(path));
  auto r = runWith(args);
  EXPECT_EQ(r.status, 255) << r.err;
  auto docs = documents(r.out);
  EXPECT_EQ(docs.size(), pages.size()) << "every URL has its result: " << r.out.substr(0, 2000);
  EXPECT_EQ(count(techs(docs[server.url("/honest")]), "WordPress@6.1.1"), 1);
  // A body cut short after the headers is analysed as far as it came, without headers.
  for (const char* path : {"/cut", "/chunks"}) {
    EXPECT_EQ(count(techs(docs[server.url(path)]), "WordPress@6.1.1"), 1) << path << ": " << r.out;
    EXPECT_EQ(r.err.find(server.url(path) + ":"), std::string::npos) << path << " is no failure: " << r.err;
  }
  EXPECT_EQ(r.err.find(server.url("/bomb") + ":"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find(server.url("/nul") + ":"), std::string::npos) << r.err;
  // Nesting past the parser's depth limit is not parsed: the page is analysed without it.
  EXPECT_EQ(r.err.find(server.url("/divs") + ":"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find(server.url("/deep") + ":"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find(server.url("/formatting") + ": html: parsing stopped: "), std::string::npos) << r.err;
  auto at = r.err.find("maxrss=");
  ASSERT_NE(at, std::string::npos) << r.err;
  long kb = std::atol(r.err.c_str() + at + 7);
  EXPECT_LT(kb, 400 * 1024) << "peak memory of the run";
}

// What a server sends never drives the terminal: controls in headers become visible escapes in
// the table and in template output.
TEST_F(WebAnalyze, ServerTextIsSafeForTheConsole) {
  testing::RawWebServer server({{"/", answer("X-AspNet-Version: 4.0\x1b[2J\x1b]0;owned\x07\xc2\x9b" "31m\r\n", "<html></html>")}});
  auto table = run({server.url("/")});
  ASSERT_EQ(table.status, 0) << table.err;
  EXPECT_NE(table.out.find("4.0\\x1b[2J\\x1b]0;owned\\x07\\u009b31m"), std::string::npos) << table.out;
  auto tmpl = run({"--format", "{{range .Technologies}}{{.Version}}{{end}}\\n", server.url("/")});
  ASSERT_EQ(tmpl.status, 0) << tmpl.err;
  EXPECT_EQ(tmpl.out, "4.0\\x1b[2J\\x1b]0;owned\\x07\\u009b31m\n");
}

// Targets that give nothing to analyse, and outputs that cannot be written, are failures of
// the run, not lines in the log only.
TEST_F(WebAnalyze, NothingIsDroppedSilently) {
  auto missing = run({"/nonexistent/file.txt", site(1)});
  EXPECT_EQ(missing.status, 255);
  EXPECT_NE(missing.err.find("1 error occurred:"), std::string::npos) << missing.err;
  EXPECT_NE(missing.err.find("/nonexistent/file.txt: not a file, a range or a URL that can be analysed"),
            std::string::npos)
      << missing.err;
  auto octal = run({"--type", "json", "http://0177.0.0.1:" + std::to_string(nginx->ports()[1]) + "/"});
  EXPECT_EQ(octal.status, 255);
  EXPECT_EQ(octal.out, "") << "nothing fetched from another address than the one written";
  EXPECT_NE(octal.err.find("ambiguous IPv4 address"), std::string::npos) << octal.err;

  auto tmpl = run({"--format", "{{.Nope}}", site(0), site(1)});
  EXPECT_EQ(tmpl.status, 255);
  EXPECT_NE(tmpl.err.find("1 error occurred:"), std::string::npos) << "one line for the same failure: " << tmpl.err;
  EXPECT_NE(tmpl.err.find("can't evaluate field Nope"), std::string::npos) << tmpl.err;
}

TEST_F(WebAnalyze, DnsServerIsCheckedUpFront) {
  for (const char* bad : {"127.0.0.1:99999", "127.0.0.1:", ":53", "[::1", "::1:53:x"}) {
    ProcessSpec spec = spec_({"--dns-server", bad, site(0)});
    auto r = runProcess(spec);
    EXPECT_EQ(r.status, 255) << bad;
    EXPECT_NE(r.err.find("invalid DNS server"), std::string::npos) << bad << ": " << r.err;
    EXPECT_TRUE(ipinfo->counts().empty()) << "nothing analysed";
  }
}

// On a terminal the spinner counts the URLs done out of those the targets give.
TEST_F(WebAnalyze, TerminalShowsCounts) {
  auto list = dir / "two.txt";
  // The slow page keeps the spinner up long enough to be drawn.
  std::ofstream(list) << site(0) << "\n" << site(2, "/slow") << "\n";
  ProcessSpec spec = spec_({"--type", "json", "--timeout", "2", list.string()});
  auto r = runInTerminal(spec, {});
  EXPECT_EQ(r.status, 255) << r.out;
  EXPECT_NE(r.out.find("Analyze is in progress... (1/2)"), std::string::npos) << r.out;
  auto piped = run({"--type", "json", "--timeout", "2", list.string()});
  EXPECT_EQ(piped.err.find("(0/2)"), std::string::npos) << "no counts off a terminal: " << piped.err;
}

}  // namespace
}  // namespace velka::e2e
