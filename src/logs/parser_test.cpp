#include "logs/parser.h"

#include <gtest/gtest.h>
#include <re2/re2.h>

#include <fstream>
#include <random>
#include <sstream>

namespace velka::logs {
namespace {

constexpr std::string_view kSpecLine =
    R"(127.0.0.1 - frank [10/Oct/2000:13:55:36 -0700] "GET /a.gif HTTP/1.0" 200 2326 "-" "Mozilla")"
    "\n";

TEST(NcsaParser, ReadsTheCombinedFormat) {
  auto l = ncsaParser().parse(kSpecLine);
  ASSERT_TRUE(l) << l.error().text();
  EXPECT_EQ(l->user, "127.0.0.1");
  EXPECT_EQ(l->requestBody, "GET /a.gif");
  EXPECT_EQ(l->size, 2326);
  EXPECT_EQ(l->date.offset, -7 * 3600);
  EXPECT_EQ(formatRFC3339(l->date).value(), "2000-10-10T13:55:36-07:00");
}

struct LineCase {
  const char* name;
  std::string line;
  // Expected: kind of error (empty = success), user, request, size, RFC 3339 time.
  std::string errorText;
  std::string user, request;
  std::int64_t size = 0;
  std::string time;
};

TEST(NcsaParser, TableOfLines) {
  const std::vector<LineCase> cases = {
      {"size dash gives zero",
       "1.2.3.4 - - [01/Mar/2021:10:00:00 +0000] \"GET / HTTP/1.1\" 304 - \"-\" \"curl/7.88\"\n", "", "1.2.3.4",
       "GET /", 0, "2021-03-01T10:00:00Z"},
      {"no line feed at the end still parses as a line",
       "1.2.3.4 - - [01/Mar/2021:10:00:00 +0100] \"POST /x?a=1 HTTP/1.1\" 201 17 \"http://r/\" \"UA x\"", "",
       "1.2.3.4", "POST /x?a=1", 17, "2021-03-01T10:00:00+01:00"},
      {"common format without referrer and browser is missed",
       "127.0.0.1 - frank [10/Oct/2000:13:55:36 -0700] \"GET /a.gif HTTP/1.0\" 200 2326\n",
       "cannot parse due to missing field(s) HTTP Request"},
      {"line cut in the middle",
       "10.0.0.1 - - [01/Mar/2021:10:00:00 +0000] \"GET /index.ht\n",
       "cannot parse due to missing field(s) HTTP Request"},
      {"day out of range", "1.2.3.4 - - [32/Mar/2021:10:00:00 +0000] \"GET / HTTP/1.1\" 200 5 \"-\" \"-\"\n",
       "cannot parse field(s) Date Time"},
      {"30 February", "1.2.3.4 - - [30/Feb/2021:10:00:00 +0000] \"GET / HTTP/1.1\" 200 5 \"-\" \"-\"\n",
       "cannot parse field(s) Date Time"},
      {"hour 24", "1.2.3.4 - - [01/Mar/2021:24:00:00 +0000] \"GET / HTTP/1.1\" 200 5 \"-\" \"-\"\n",
       "cannot parse field(s) Date Time"},
      {"unknown month", "1.2.3.4 - - [01/Foo/2021:10:00:00 +0000] \"GET / HTTP/1.1\" 200 5 \"-\" \"-\"\n",
       "cannot parse field(s) Date Time"},
      {"pipe as zone sign matches but does not read",
       "1.2.3.4 - - [01/Mar/2021:10:00:00 |0000] \"GET / HTTP/1.1\" 200 5 \"-\" \"-\"\n",
       "cannot parse field(s) Date Time"},
      {"month in lower case reads", "1.2.3.4 - - [01/mar/2021:10:00:00 +0000] \"GET / HTTP/1.1\" 200 5 \"-\" \"-\"\n",
       "", "1.2.3.4", "GET /", 5, "2021-03-01T10:00:00Z"},
      {"request of one dash (no method, no URL)",
       "1.2.3.4 - - [01/Mar/2021:10:00:00 +0000] \"-\" 400 0 \"-\" \"-\"\n", "", "1.2.3.4", "- ", 0,
       "2021-03-01T10:00:00Z"},
      {"TLS handshake bytes as request",
       "1.2.3.4 - - [01/Mar/2021:10:00:00 +0000] \"\\x16\\x03\\x01\\x00\\xA5\\x01\" 400 157 \"-\" \"-\"\n", "",
       "1.2.3.4", "\\x16\\x03\\x01\\x00\\xA5\\x01 ", 157, "2021-03-01T10:00:00Z"},
      {"binary bytes in the browser field",
       std::string("1.2.3.4 - - [01/Mar/2021:10:00:00 +0000] \"GET / HTTP/1.1\" 200 1 \"-\" \"") +
           std::string("\xff\xfe\0z", 4) + "\"\n",
       "", "1.2.3.4", "GET /", 1, "2021-03-01T10:00:00Z"},
      {"size too large for a number counts 0",
       "1.2.3.4 - - [01/Mar/2021:10:00:00 +0000] \"GET / HTTP/1.1\" 200 99999999999999999999999 \"-\" \"-\"\n", "",
       "1.2.3.4", "GET /", 0, "2021-03-01T10:00:00Z"},
      {"garbage before the address: the match starts later",
       "junk 9.9.9.9 - - [01/Mar/2021:10:00:00 +0000] \"GET / HTTP/1.1\" 200 3 \"-\" \"-\"\n", "", "9.9.9.9",
       "GET /", 3, "2021-03-01T10:00:00Z"},
      {"year 9999", "1.2.3.4 - - [31/Dec/9999:23:59:59 +0000] \"GET / HTTP/1.1\" 200 5 \"-\" \"-\"\n", "",
       "1.2.3.4", "GET /", 5, "9999-12-31T23:59:59Z"},
      {"empty line", "\n", "cannot parse due to missing field(s) User IP, Date & Time, HTTP Request"},
      {"binary noise", std::string("\x7f" "ELF\x02\x01\x01\x00\x00\x00\n", 11),
       "cannot parse due to missing field(s) User IP, Date & Time, HTTP Request"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto l = ncsaParser().parse(c.line);
    if (!c.errorText.empty()) {
      ASSERT_FALSE(l);
      EXPECT_EQ(l.error().text(), c.errorText);
      continue;
    }
    ASSERT_TRUE(l) << l.error().text();
    EXPECT_EQ(l->user, c.user);
    EXPECT_EQ(l->requestBody, c.request);
    EXPECT_EQ(l->size, c.size);
    EXPECT_EQ(formatRFC3339(l->date).value(), c.time);
  }
}

TEST(IisParser, ReadsW3CExtendedLinesAsUtcWithoutSize) {
  const std::string line =
      "2021-03-01 10:00:00 10.0.0.5 GET /default.htm - 80 - 192.168.1.20 "
      "Mozilla/5.0+(Windows+NT+10.0) - 200 0 0 15\r\n";
  auto l = iisParser().parse(line);
  ASSERT_TRUE(l) << l.error().text();
  EXPECT_EQ(l->user, "192.168.1.20");
  EXPECT_EQ(l->requestBody, "GET /default.htm");
  EXPECT_EQ(l->size, 0);
  EXPECT_EQ(formatRFC3339(l->date).value(), "2021-03-01T10:00:00Z");

  auto bad = iisParser().parse("2021-13-01 10:00:00 10.0.0.5 GET / - 80 - 1.2.3.4 UA - 200 0 0 15\n");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().text(), "cannot parse field(s) Date Time");
  EXPECT_TRUE(bad.error().is(kUnprocessableFieldsKind));

  auto directive = iisParser().parse("#Fields: date time s-ip cs-method\n");
  ASSERT_FALSE(directive);
  EXPECT_TRUE(directive.error().is(kMissingFieldsKind));
}

// The groups the line pattern captures, for comparison with the scanner.
bool patternGroups(std::string_view line, NcsaFields& f) {
  const re2::RE2& re = ncsaParser().pattern();
  std::vector<re2::StringPiece> m(re.NumberOfCapturingGroups() + 1);
  if (!re.Match(re2::StringPiece(line.data(), line.size()), 0, line.size(), re2::RE2::UNANCHORED, m.data(),
                static_cast<int>(m.size())))
    return false;
  const auto& g = re.NamedCapturingGroups();
  auto get = [&](const char* n) { return std::string_view(m[g.at(n)].data(), m[g.at(n)].size()); };
  f.clientIp = get("clientIp");
  f.date = get("date");
  f.time = get("time");
  f.method = get("requestMethod");
  f.url = get("url");
  f.size = get("responseSize");
  return true;
}

void expectScannerAgrees(const std::string& line, int& scanned) {
  NcsaFields s;
  if (!scanNcsa(line, s)) return;
  ++scanned;
  NcsaFields p;
  ASSERT_TRUE(patternGroups(line, p)) << "scanner accepted a line the pattern rejects: " << line;
  EXPECT_EQ(s.clientIp, p.clientIp) << line;
  EXPECT_EQ(s.date, p.date) << line;
  EXPECT_EQ(s.time, p.time) << line;
  EXPECT_EQ(s.method, p.method) << line;
  EXPECT_EQ(s.url, p.url) << line;
  EXPECT_EQ(s.size, p.size) << line;
}

std::vector<std::string> fixtureLines() {
  std::vector<std::string> lines;
  for (const std::string& name : {std::string(VELKA_LOGS_FIXTURES) + "/nginx-small.log",
                                 std::string(VELKA_SAMPLES) + "/logs/nginx/access.log"}) {
    std::ifstream in(name, std::ios::binary);
    std::string l;
    while (std::getline(in, l)) lines.push_back(l + "\n");
  }
  return lines;
}

// Differential test: on real lines, generated lines and random mutations of both, the
// scanner either defers or gives exactly the pattern's groups, and the whole parse equals the
// parse through the pattern alone.
TEST(NcsaScanner, AgreesWithThePattern) {
  std::vector<std::string> seeds = fixtureLines();
  ASSERT_GT(seeds.size(), 1000u) << "real nginx lines (scripts/make-sample-logs.sh) are missing";
  seeds.emplace_back(kSpecLine);
  seeds.push_back("::1 - - [01/Mar/2021:10:00:00 +0000] \"GET /a b HTTP/1.1\" 200 5 \"-\" \"-\"\n");
  seeds.push_back("1.2.3.4 - - [01/Mar/2021:10:00:00 +0000] \"GET / HTTP/1.1\" 200 5 \"a\"b\" \"-\"\n");
  seeds.push_back("1.2.3.4 - - [01/Mar/2021:10:00:00 +0000] \"GET / HTTP/1.1\" 200 5\t\"-\"\t\"-\"\n");
  seeds.push_back("1.2.3.4 - - [01/Mar/2021:10:00:00 +0000] \"GET / HTTP/1.1\" - - \"-\" \"-\" extra\n");
  seeds.push_back("1.2.3.4 - - [01/Mar/2021:10:00:00 +0000] \"GET \"/\" HTTP/1.1\" 200 5 \"-\" \"-\"\n");
  std::mt19937 rng(12345);
  const std::string alphabet = " \t\"[]-:/0123456789aZ_.\xff\n|+";
  int scanned = 0;
  auto check = [&](const std::string& line) {
    expectScannerAgrees(line, scanned);
    LineView a, b;
    const auto ra = ncsaParser().parseView(line, a, nullptr);
    const auto rb = ncsaParser().parseWithPattern(line, b);
    ASSERT_EQ(ra, rb) << line;
    if (ra == ParseOutcome::Ok) {
      EXPECT_EQ(a.user, b.user) << line;
      EXPECT_EQ(a.method, b.method) << line;
      EXPECT_EQ(a.url, b.url) << line;
      EXPECT_EQ(a.size, b.size) << line;
      EXPECT_TRUE(a.date.identical(b.date)) << line;
    }
  };
  for (const auto& s : seeds) check(s);
  for (int i = 0; i < 200000; ++i) {
    std::string line = seeds[rng() % seeds.size()];
    const int edits = 1 + static_cast<int>(rng() % 3);
    for (int e = 0; e < edits && !line.empty(); ++e) {
      const std::size_t pos = rng() % line.size();
      switch (rng() % 4) {
        case 0:
          line.erase(pos, 1);
          break;
        case 1:
          line.insert(line.begin() + static_cast<long>(pos), alphabet[rng() % alphabet.size()]);
          break;
        case 2:
          line[pos] = alphabet[rng() % alphabet.size()];
          break;
        default:
          line.resize(pos);  // cut
          break;
      }
    }
    check(line);
    if (HasFatalFailure()) return;
  }
  // The mutations must leave enough lines on the scanner's path to mean something.
  EXPECT_GT(scanned, 15000);
}

TEST(Deduce, FirstMatchingFormatWins) {
  std::string iis = "2021-03-01 10:00:00 10.0.0.5 GET / - 80 - 1.2.3.4 UA - 200 0 0 15\n";
  EXPECT_TRUE(iisParser().matches(iis));
  EXPECT_FALSE(ncsaParser().matches(iis));
  EXPECT_TRUE(ncsaParser().matches(kSpecLine));
}

}  // namespace
}  // namespace velka::logs
