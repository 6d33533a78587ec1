#include "logs/parser.h"

#include <re2/re2.h>

#include <array>
#include <cstring>

#include <fmt/format.h>

namespace velka::logs {

namespace {

// The patterns are matched byte by byte (Latin-1), so a line with bytes that are not UTF-8
// still matches wherever the byte classes allow, as \S and [^"] take any such byte.
re2::RE2::Options patternOptions() {
  re2::RE2::Options o;
  o.set_encoding(re2::RE2::Options::EncodingLatin1);
  o.set_log_errors(false);
  o.set_max_mem(64 << 20);
  return o;
}

constexpr std::string_view kNcsaPattern =
    R"re((?P<clientIp>\S+) (?P<identd>\S+) (?P<clientUsername>\S+) \[(?P<date>[\w/]+):(?P<time>[\d]{2}:[\d]{2}:[\d]{2} [+|-][\d]{4})\] "(?P<requestMethod>\S+)\s?(?P<url>\S+)?\s?(?P<protocolVersion>\S+)?" (?P<responseStatusCode>\d{3}|-) (?P<responseSize>\d+|-)\s?"(?P<urlOfOrigin>[^"]*)"\s?"(?P<clientBrowser>[^"]*)")re";

constexpr std::string_view kIisPattern =
    R"re((?P<date>\S+) (?P<time>\S+) (?P<serverIp>\S+) (?P<requestMethod>\S+) (?P<url>\S+) (?P<urlQueryParams>\S+) (?P<port>\d+) (?P<clientUsername>\S+) (?P<clientIp>\S+) (?P<clientBrowser>\S+) (?P<urlReferrer>https?://---IP Removed---\S*|\S+) (?P<responseStatusCode>\d+) (?P<responseSubStatusCode>\d+) (?P<responseWindowsStatusCode>\d+) (?P<responseTime>\d+))re";

std::string joinNames(const std::vector<std::string>& names) {
  std::string out;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i) out += ", ";
    out += names[i];
  }
  return out;
}

inline bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }
inline bool isDigit(char c) { return c >= '0' && c <= '9'; }
inline bool isWord(char c) {
  return isDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}

// A response size: digits that fit a signed 64-bit number, anything else 0.
std::int64_t readSize(std::string_view s) {
  if (s.empty()) return 0;
  std::int64_t v = 0;
  for (char c : s) {
    if (!isDigit(c)) return 0;
    if (v > (INT64_MAX - (c - '0')) / 10) return 0;
    v = v * 10 + (c - '0');
  }
  return v;
}

std::optional<Time> joinAndParse(std::string_view date, std::string_view time, Parser::Layout layout) {
  char buf[64];
  if (date.size() + time.size() + 1 > sizeof buf) return std::nullopt;
  std::memcpy(buf, date.data(), date.size());
  buf[date.size()] = ' ';
  std::memcpy(buf + date.size() + 1, time.data(), time.size());
  std::string_view joined(buf, date.size() + 1 + time.size());
  return layout == Parser::Layout::Ncsa ? parseNcsaTime(joined) : parseIisTime(joined);
}

}  // namespace

Error missingFieldsError(std::vector<std::string> fields) {
  Error e(std::string(kMissingFieldsKind), "cannot parse due to missing field(s) " + joinNames(fields));
  e.set("Fields", std::move(fields));
  return e;
}

Error unprocessableFieldsError(std::vector<std::string> fields) {
  Error e(std::string(kUnprocessableFieldsKind), "cannot parse field(s) " + joinNames(fields));
  e.set("Fields", std::move(fields));
  return e;
}

Parser::Parser(std::string name, std::string_view pattern, Layout layout,
               std::vector<std::pair<std::string, std::string>> fieldTests)
    : name_(std::move(name)), pattern_(std::make_unique<re2::RE2>(pattern, patternOptions())), layout_(layout) {
  for (auto& [n, p] : fieldTests) tests_.push_back({n, std::make_unique<re2::RE2>(p, patternOptions())});
  const auto& groups = pattern_->NamedCapturingGroups();
  auto idx = [&](const char* g) {
    auto it = groups.find(g);
    return it == groups.end() ? 0 : it->second;
  };
  gClientIp_ = idx("clientIp");
  gDate_ = idx("date");
  gTime_ = idx("time");
  gMethod_ = idx("requestMethod");
  gUrl_ = idx("url");
  gSize_ = idx("responseSize");
  nGroups_ = pattern_->NumberOfCapturingGroups() + 1;
}

Parser::~Parser() = default;

bool Parser::matches(std::string_view line) const {
  return re2::RE2::PartialMatch(re2::StringPiece(line.data(), line.size()), *pattern_);
}

ParseOutcome Parser::parseWithPattern(std::string_view line, LineView& out) const {
  std::array<re2::StringPiece, 24> m{};
  if (nGroups_ > static_cast<int>(m.size())) return ParseOutcome::MissingFields;
  if (!pattern_->Match(re2::StringPiece(line.data(), line.size()), 0, line.size(), re2::RE2::UNANCHORED, m.data(),
                       nGroups_))
    return ParseOutcome::MissingFields;
  auto g = [&](int i) { return i > 0 ? std::string_view(m[i].data(), m[i].size()) : std::string_view(); };
  auto t = joinAndParse(g(gDate_), g(gTime_), layout_);
  if (!t) return ParseOutcome::UnprocessableFields;
  out.user = g(gClientIp_);
  out.method = g(gMethod_);
  out.url = g(gUrl_);
  out.size = gSize_ > 0 ? readSize(g(gSize_)) : 0;
  out.date = *t;
  return ParseOutcome::Ok;
}

ParseOutcome Parser::parseView(std::string_view line, LineView& out, std::vector<std::string>* missing) const {
  if (layout_ == Layout::Ncsa) {
    NcsaFields f;
    if (scanNcsa(line, f)) {
      auto t = joinAndParse(f.date, f.time, layout_);
      if (!t) return ParseOutcome::UnprocessableFields;
      out.user = f.clientIp;
      out.method = f.method;
      out.url = f.url;
      out.size = readSize(f.size);
      out.date = *t;
      return ParseOutcome::Ok;
    }
  }
  ParseOutcome r = parseWithPattern(line, out);
  if (r == ParseOutcome::MissingFields && missing) {
    missing->clear();
    for (const auto& test : tests_)
      if (!re2::RE2::PartialMatch(re2::StringPiece(line.data(), line.size()), *test.pattern))
        missing->push_back(test.name);
  }
  return r;
}

Result<LogLine> Parser::parse(std::string_view line) const {
  LineView v;
  std::vector<std::string> missing;
  switch (parseView(line, v, &missing)) {
    case ParseOutcome::MissingFields:
      return fail(missingFieldsError(std::move(missing)));
    case ParseOutcome::UnprocessableFields:
      return fail(unprocessableFieldsError({"Date Time"}));
    case ParseOutcome::Ok:
      break;
  }
  LogLine l;
  l.user = std::string(v.user);
  l.requestBody = std::string(v.method) + " " + std::string(v.url);
  l.date = v.date;
  l.size = v.size;
  return l;
}

const Parser& ncsaParser() {
  static const Parser p(std::string(kNcsaType), kNcsaPattern, Parser::Layout::Ncsa,
                        {{"User IP", R"re((([\d]{0,3}\.){3}[\d]{0,3}))re"},
                         {"Date & Time", R"re(([\w:/]+\s[+\-]\d{4}))re"},
                         {"HTTP Request", R"re(((([A-Z]+)\s(/|\w+|-)+)(\s-\s[\d]+\s-)))re"}});
  return p;
}

const Parser& iisParser() {
  static const Parser p(std::string(kIisType), kIisPattern, Parser::Layout::Iis,
                        {{"User IP", R"re(([^\s]+))re"},
                         {"Date", R"re(([\d]{4}-[\d]{2}-[\d]{2}))re"},
                         {"Time", R"re(([\d]{2}:[\d]{2}:[\d]{2}))re"},
                         {"HTTP Request", R"re(([^"]+)?.HTTP/[0-9.]+)re"}});
  return p;
}

const std::vector<const Parser*>& parsers() {
  static const std::vector<const Parser*> all{&ncsaParser(), &iisParser()};
  return all;
}

// The scanner accepts only lines on which every choice of the pattern is forced, so that the
// match the pattern finds (leftmost, then first by preference) is the one read here:
//   T1 ' ' T2 ' ' T3 ' [' DATE ':' hh:mm:ss ' ' [+|-]dddd '] "' M ' ' U ' ' P '" ' STATUS ' '
//   SIZE ws? '"' REF '"' ws? '"' UA '"' ...
// with T1..T3 non-empty runs of non-space bytes, DATE a run of [\w/], M, U and P non-empty runs
// of bytes that are neither white space nor '"', STATUS three digits or '-', SIZE digits or '-'.
// Request lines of other shapes ("-", a method alone, quotes inside) go to the pattern.
bool scanNcsa(std::string_view s, NcsaFields& out) {
  const std::size_t n = s.size();
  std::size_t i = 0;
  auto token = [&](std::string_view& field) {
    std::size_t j = i;
    while (j < n && !isSpace(s[j])) ++j;
    if (j == i || j >= n || s[j] != ' ') return false;
    field = s.substr(i, j - i);
    i = j + 1;
    return true;
  };
  std::string_view identd, user;
  if (!token(out.clientIp) || !token(identd) || !token(user)) return false;
  if (i >= n || s[i] != '[') return false;
  ++i;
  std::size_t j = i;
  while (j < n && (isWord(s[j]) || s[j] == '/')) ++j;
  if (j == i || j >= n || s[j] != ':') return false;
  out.date = s.substr(i, j - i);
  i = j + 1;
  // hh:mm:ss [+|-]dddd
  if (i + 18 > n) return false;
  const char* t = s.data() + i;
  if (!isDigit(t[0]) || !isDigit(t[1]) || t[2] != ':' || !isDigit(t[3]) || !isDigit(t[4]) || t[5] != ':' ||
      !isDigit(t[6]) || !isDigit(t[7]) || t[8] != ' ' || (t[9] != '+' && t[9] != '|' && t[9] != '-') ||
      !isDigit(t[10]) || !isDigit(t[11]) || !isDigit(t[12]) || !isDigit(t[13]) || t[14] != ']' || t[15] != ' ' ||
      t[16] != '"')
    return false;
  out.time = s.substr(i, 14);
  i += 17;
  auto part = [&](std::string_view& field, char end) {
    std::size_t k = i;
    while (k < n && !isSpace(s[k]) && s[k] != '"') ++k;
    if (k == i || k >= n || s[k] != end) return false;
    field = s.substr(i, k - i);
    i = k + 1;
    return true;
  };
  std::string_view proto;
  if (!part(out.method, ' ') || !part(out.url, ' ') || !part(proto, '"')) return false;
  if (i >= n || s[i] != ' ') return false;
  ++i;
  if (i + 1 < n && s[i] == '-' && s[i + 1] == ' ') {
    i += 2;
  } else if (i + 3 < n && isDigit(s[i]) && isDigit(s[i + 1]) && isDigit(s[i + 2]) && s[i + 3] == ' ') {
    i += 4;
  } else {
    return false;
  }
  // size
  if (i < n && s[i] == '-') {
    out.size = s.substr(i, 1);
    ++i;
  } else {
    j = i;
    while (j < n && isDigit(s[j])) ++j;
    if (j == i) return false;
    out.size = s.substr(i, j - i);
    i = j;
  }
  // ws? '"' : when a white-space byte follows, the quote must come right after it.
  auto openQuote = [&]() {
    if (i < n && isSpace(s[i])) ++i;
    if (i >= n || s[i] != '"') return false;
    ++i;
    return true;
  };
  auto quoted = [&]() {
    const void* q = std::memchr(s.data() + i, '"', n - i);
    if (!q) return false;
    i = static_cast<std::size_t>(static_cast<const char*>(q) - s.data()) + 1;
    return true;
  };
  if (!openQuote() || !quoted() || !openQuote() || !quoted()) return false;
  return true;
}

}  // namespace velka::logs
