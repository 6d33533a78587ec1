#include "web/fingerprint.h"

#include <gtest/gtest.h>
#include <re2/re2.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

namespace velka::web {
namespace {

std::shared_ptr<const Definitions> load(const std::string& technologies) {
  std::string doc = R"({"categories":{"1":{"name":"CMS"},"2":{"name":"Web servers"},"3":{"name":""}},"technologies":)" +
                    technologies + "}";
  auto defs = Definitions::load(doc);
  EXPECT_TRUE(defs) << (defs ? "" : defs.error().text());
  return defs ? *defs : nullptr;
}

std::string repeat(std::string_view piece, std::size_t times) {
  std::string out;
  out.reserve(piece.size() * times);
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

struct Seen {
  std::string name;
  std::string version;
  bool operator==(const Seen&) const = default;
};

std::vector<Seen> seen(const Definitions& defs, const Page& page, bool prefilter = true) {
  auto matches = analyzePage(defs, page, prefilter);
  EXPECT_TRUE(matches) << (matches ? "" : matches.error().text());
  std::vector<Seen> out;
  if (matches)
    for (const auto& m : *matches) out.push_back({m.appName, m.version});
  return out;
}

std::ostream& operator<<(std::ostream& os, const Seen& s) { return os << s.name << "@" << s.version; }

TEST(Fingerprint, EvidenceAndVersions) {
  auto defs = load(R"({
    "AOLserver": {"cats": [2], "headers": {"Server": "AOLserver/?([\\d.]+)?\\;version:\\1"}},
    "Confident": {"cats": [1], "html": "<div id=\"conf\"\\;confidence:50"},
    "NoGroup": {"cats": [1], "html": "nogroup-marker\\;version:\\1"},
    "HtmlVersion": {"cats": [1, 3, 9], "html": ["generator v(\\d+\\.\\d+)\\;version:\\1"]},
    "Cookie": {"cats": [1], "cookies": {"sid": ""}},
    "ByUrl": {"cats": [1], "url": "/admin/"},
    "Meta": {"cats": [1], "meta": {"generator": "^Gen ([\\d.]+)\\;version:\\1"}},
    "Script": {"cats": [1], "script": "single\\.js", "scripts": ["lib-([\\d.]+)\\.js\\;version:\\1"]},
    "Implier": {"cats": [1], "html": "implier-marker", "implies": ["PHP", "PHP\\;confidence:50", "Nope"]},
    "PHP": {"cats": [1], "headers": {"X-Powered-By": "^PHP/?([\\d.]+)?\\;version:\\1"}}
  })");
  ASSERT_TRUE(defs);
  Page page;
  page.url = "http://site.example/admin/";
  page.body = R"(<html><head><meta name="generator" content="Gen 2.1"><meta name="other" content="Gen 9">
    <script src="/js/single.js"></script><script src="/js/lib-1.2.3.js"></script></head>
    <body><div id="conf">x</div> nogroup-marker generator v4.5 implier-marker</body></html>)";
  page.headers = {{"server", "AOLserver/4.5.1"}, {"X-Powered-By", "PHP/8.1.2"}};
  page.cookies = {{"sid", ""}};
  EXPECT_EQ(seen(*defs, page), (std::vector<Seen>{{"AOLserver", "4.5.1"},
                                                  {"Confident", ""},
                                                  {"NoGroup", ""},
                                                  {"HtmlVersion", "4.5"},
                                                  {"Cookie", ""},
                                                  {"ByUrl", ""},
                                                  {"Meta", "2.1"},
                                                  {"Script", "1.2.3"},
                                                  {"Implier", ""},
                                                  {"PHP", ""},
                                                  {"PHP", "8.1.2"}}));
  // Category names skip unnamed and unknown ids.
  auto matches = analyzePage(*defs, page);
  ASSERT_TRUE(matches);
  for (const auto& m : *matches)
    if (m.appName == "HtmlVersion") {
      EXPECT_EQ(m.app->catNames, (std::vector<std::string>{"CMS"}));
    }

  // A bare header value matches with an empty group: no version.
  page.headers = {{"Server", "AOLserver"}};
  page.body.clear();
  page.cookies.clear();
  page.url = "http://site.example/";
  EXPECT_EQ(seen(*defs, page), (std::vector<Seen>{{"AOLserver", ""}}));
}

TEST(Fingerprint, FindVersionTakesTheHighestAvailableGroup) {
  EXPECT_EQ(findVersion({{"m", "1", "2"}}, "\\1.\\2"), "\\1.2");
  EXPECT_EQ(findVersion({{"m", ""}, {"m", "3"}}, "\\1"), "3");
  EXPECT_EQ(findVersion({{"m"}}, "\\1"), "");
  EXPECT_EQ(findVersion({{"m", "1"}}, "fixed"), "");
}

TEST(Fingerprint, FindMatchesIsLikeGoFindAll) {
  AppRegexp empty{"", std::make_shared<re2::RE2>("a*"), "", -1};
  auto found = findMatches("baaac", {&empty});
  // Go: "", "aaa", "" (after c) — the empty match right after "aaa" is skipped.
  std::vector<std::string> whole;
  for (const auto& m : found.matches) whole.push_back(m[0]);
  EXPECT_EQ(whole, (std::vector<std::string>{"", "aaa", ""}));
}

TEST(Fingerprint, EvidenceOfOnePatternIsBounded) {
  AppRegexp tag{"", std::make_shared<re2::RE2>("<p( )?"), "", -1};
  std::string page = repeat("<p>x</p>", 100000);
  EXPECT_EQ(findMatches(page, {&tag}).matches.size(), kMaxMatchesPerPattern);
}

TEST(Fingerprint, CookiesFromSetCookie) {
  auto cookies = cookiesOf({{"Set-Cookie", "PHPSESSID=abc; Path=/"}, {"set-cookie", "a=\"q\""}, {"Set-Cookie", "a=2"}});
  EXPECT_EQ(cookies, (std::map<std::string, std::string>{{"PHPSESSID", "abc"}, {"a", "2"}}));
}

TEST(Fingerprint, DocumentsThatAreNotDefinitions) {
  EXPECT_FALSE(Definitions::load("not json"));
  EXPECT_FALSE(Definitions::load(R"({"technologies":{"A":{"html":{"x":1}}}})"));
  EXPECT_FALSE(Definitions::load(R"({"technologies":{"A":{"headers":{"x":1}}}})"));
  // Patterns RE2 cannot compile are skipped; the technology keeps the others.
  auto defs = Definitions::load(R"({"technologies":{"A":{"html":["(?!x)y", "ok"],"cats":[1]}}})");
  ASSERT_TRUE(defs);
  EXPECT_EQ((*defs)->apps()[0].html.size(), 1u);
}

TEST(Fingerprint, EmbeddedDefinitionsLoad) {
  auto defs = Definitions::load(Definitions::embedded());
  ASSERT_TRUE(defs) << defs.error().text();
  EXPECT_EQ((*defs)->apps().size(), 1446u);
  EXPECT_EQ((*defs)->categoryCount(), 72u);
  int jquery = (*defs)->find("jQuery");
  ASSERT_GE(jquery, 0);
  EXPECT_FALSE((*defs)->apps()[static_cast<std::size_t>(jquery)].script.empty()) << "script patterns are read";
}

// A tree far deeper than a thread's stack could follow by recursion is walked to its leaves.
TEST(Fingerprint, DeepTreesAreWalkedWithoutRecursion) {
  std::string body = repeat("<q>", 300000) + "<script src=\"/deep.js\"></script><meta name=\"generator\" content=\"x\">";
  ParseLimits unlimited{std::size_t{1} << 32, std::chrono::seconds(600), std::size_t{1} << 30};
  auto facts = parseDocument(body, unlimited);
  ASSERT_TRUE(facts) << facts.error().text();
  EXPECT_EQ(facts->scriptSources, (std::vector<std::string>{"/deep.js"}));
  EXPECT_EQ(facts->metaContent.count("generator"), 1u);
}

// Documents that make an HTML5 tree builder work by the square of their size, or create
// elements without end, stop at the parse budget and fail their page; the memory is given back.
// Small honest pages are parsed as before.
TEST(Fingerprint, HostileDocumentsStopAtTheParseBudget) {
  std::string formatting = "<div>";
  for (int i = 0; i < 1000; ++i) formatting += "<b id=" + std::to_string(i) + ">";
  formatting += "</div>" + repeat("<div>x</div>", 20000);
  struct Case {
    const char* name;
    std::string body;
  } cases[] = {
      {"unknown end tags under deep nesting of elements", repeat("<span>", 2000) + repeat("</x>", 300000)},
      {"formatting elements reopened for every text", formatting},
  };
  for (const auto& c : cases) {
    auto facts = parseDocument(c.body);
    ASSERT_FALSE(facts) << c.name;
    EXPECT_TRUE(facts.error().text().starts_with("html: parsing stopped: ")) << c.name << ": " << facts.error().text();
  }
  auto defs = load(R"({"Gen": {"cats": [1], "meta": {"generator": "^Gen ([\\d.]+)\\;version:\\1"}}})");
  Page page;
  page.url = "http://site.example/";
  page.body = std::string(10000, '\0') + "<meta name=\"generator\" content=\"Gen 1.2\">";
  EXPECT_EQ(seen(*defs, page), (std::vector<Seen>{{"Gen", "1.2"}}));
  auto matches = analyzePage(*defs, Page{page.url, formatting, {}, {}});
  ASSERT_FALSE(matches) << "a page that cannot be parsed fails";
}

// Markup nested past the depth limit is not parsed (the tree builder's work grows with the
// square of the depth); what comes before it is. Stray end tags close nothing, void and
// self-closed elements and raw text open nothing.
TEST(Fingerprint, MarkupPastTheDepthLimitIsNotParsed) {
  const std::string early = "<meta name=\"generator\" content=\"early\">";
  const std::string late = "<script src=\"/late.js\"></script>";
  struct Case {
    const char* name;
    std::string body;
    bool lateSeen;
  } cases[] = {
      {"nested past the limit", early + repeat("<div>", kMaxParseDepth + 1) + late, false},
      {"stray end tags", early + repeat("<div></x>", kMaxParseDepth + 1) + late, false},
      {"closed elements", early + repeat("<div></div>", 10000) + late, true},
      {"void, self-closed and implied-end elements",
       early + repeat("<br><img src=x><svg><path/></svg><p>a<li>b", 5000) + late, true},
      {"tags inside scripts and comments", early + repeat("<script>'<div>'</script><!-- <div> -->", 5000) + late,
       true},
  };
  for (const auto& c : cases) {
    auto facts = parseDocument(c.body);
    ASSERT_TRUE(facts) << c.name << ": " << facts.error().text();
    EXPECT_EQ(facts->metaContent.count("generator"), 1u) << c.name;
    bool lateSeen = std::find(facts->scriptSources.begin(), facts->scriptSources.end(), "/late.js") !=
                    facts->scriptSources.end();
    EXPECT_EQ(lateSeen, c.lateSeen) << c.name;
  }
}

// The filtered path gives exactly what running every pattern gives, on the fixture pages and on
// mutations of them.
TEST(Fingerprint, PrefilterEqualsThePlainLoop) {
  auto defs = Definitions::load(Definitions::embedded());
  ASSERT_TRUE(defs);
  std::vector<std::string> bodies;
  for (const auto& entry : std::filesystem::directory_iterator(VELKA_WEB_FIXTURES)) {
    std::ifstream in(entry.path(), std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    bodies.push_back(s.str());
  }
  ASSERT_FALSE(bodies.empty());
  std::mt19937 rng(7);
  std::size_t n = bodies.size();
  for (std::size_t i = 0; i < n; ++i) {
    std::string joined = bodies[i] + bodies[(i + 1) % n];
    bodies.push_back(joined);
    std::string cut = bodies[i];
    for (int k = 0; k < 5 && cut.size() > 10; ++k) cut.erase(rng() % cut.size(), rng() % 20);
    bodies.push_back(cut);
    std::string upper = bodies[i];
    for (auto& c : upper)
      if (c >= 'a' && c <= 'z' && rng() % 3 == 0) c = static_cast<char>(c - 32);
    bodies.push_back(upper);
  }
  for (const auto& body : bodies) {
    Page page;
    page.url = "http://site.example/index.php";
    page.body = body;
    page.headers = {{"Server", "nginx/1.22.1"}, {"X-Powered-By", "PHP/8.1.2"}};
    page.cookies = {{"PHPSESSID", "x"}};
    auto fast = seen(**defs, page, true);
    auto plain = seen(**defs, page, false);
    EXPECT_EQ(fast, plain) << body.substr(0, 200);
  }
}

}  // namespace
}  // namespace velka::web
