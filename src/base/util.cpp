#include "base/util.h"

#include <fcntl.h>
#include <re2/re2.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fmt/core.h>
#include <nlohmann/json.hpp>
#include <vector>

#include "base/http.h"
#include "base/io.h"
#include "base/json.h"

namespace velka::util {

namespace {

std::string lowerFirst(std::string s) {
  if (!s.empty()) s[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(s[0])));
  return s;
}

bool isBlank(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

std::string_view trim(std::string_view s) {
  while (!s.empty() && isBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && isBlank(s.back())) s.remove_suffix(1);
  return s;
}

std::string shellQuote(std::string_view s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'')
      out += "'\\''";
    else
      out.push_back(c);
  }
  out.push_back('\'');
  return out;
}

Result<bool> statIs(std::string_view path, mode_t type) {
  struct stat st{};
  std::string p(path);
  if (::lstat(p.c_str(), &st) != 0) return fail(pathError("lstat", path, errno));
  return (st.st_mode & S_IFMT) == type;
}

template <typename Json>
Status decodeFile(std::string_view path, Json& target) {
  auto data = readFile(path);
  if (!data) return fail(data.error());
  if (auto deep = json::checkDepth(*data); !deep) return fail(Error::wrapAs("JSONDecodeError", deep.error(), ""));
  try {
    target = Json::parse(*data);
  } catch (const std::exception& e) {
    return fail(Error("JSONDecodeError", e.what()));
  }
  return {};
}

/// A buffered reader that drops a leading byte-order mark.
class BomSkippingInput : public io::Input {
 public:
  explicit BomSkippingInput(std::shared_ptr<io::Input> inner) : inner_(std::move(inner)) {}

  long read(char* buf, std::size_t n) override {
    if (!fill()) return failed_ ? -1 : 0;
    std::size_t k = std::min(n, buf_.size() - pos_);
    std::memcpy(buf, buf_.data() + pos_, k);
    pos_ += k;
    return static_cast<long>(k);
  }

  std::optional<std::string> readLine() override {
    std::string line;
    bool any = false;
    for (;;) {
      if (!fill()) break;
      any = true;
      auto begin = buf_.begin() + static_cast<std::ptrdiff_t>(pos_);
      auto nl = std::find(begin, buf_.end(), '\n');
      line.append(begin, nl);
      pos_ = static_cast<std::size_t>(nl - buf_.begin());
      if (nl != buf_.end()) {
        ++pos_;
        break;
      }
    }
    if (!any) return std::nullopt;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
  }

 private:
  /// Makes sure unread bytes are buffered; false at the end of input (or on an error).
  bool fill() {
    if (pos_ < buf_.size()) return true;
    if (done_) return false;
    buf_.resize(kSize);
    pos_ = 0;
    std::size_t have = 0;
    // The first fill reads at least three bytes (unless the input ends) to see the mark.
    std::size_t want = first_ ? 3 : 1;
    while (have < want) {
      long n = inner_->read(buf_.data() + have, kSize - have);
      if (n < 0) failed_ = true;
      if (n <= 0) {
        done_ = true;
        break;
      }
      have += static_cast<std::size_t>(n);
    }
    buf_.resize(have);
    if (first_) {
      first_ = false;
      if (have >= 3 && buf_.compare(0, 3, "\xEF\xBB\xBF") == 0) pos_ = 3;
    }
    return pos_ < buf_.size();
  }

  static constexpr std::size_t kSize = 1 << 16;
  std::shared_ptr<io::Input> inner_;
  std::string buf_;
  std::size_t pos_ = 0;
  bool first_ = true;
  bool done_ = false;
  bool failed_ = false;
};

const RE2& passwordPattern() {
  // A password in compact JSON. The value may hold escaped quotes (\"), which must not end the
  // match early and leave the rest of the password in clear.
  static const RE2 re(R"re("password":"(?:[^"\\]|\\.)*")re");
  return re;
}

const RE2& bearerPattern() {
  static const RE2 re(R"re(Authorization: Bearer (.*?)')re");
  return re;
}

}  // namespace

Error pathError(std::string_view op, std::string_view path, int errnum) {
  Error e(std::string(kPathError), fmt::format("{} {}: {}", op, path, lowerFirst(std::strerror(errnum))));
  e.set("Op", std::string(op));
  e.set("Path", std::string(path));
  e.set("Errno", static_cast<std::int64_t>(errnum));
  return e;
}

Result<std::string> readFile(std::string_view path, std::size_t limit) {
  std::string p(path);
  int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(pathError("open", path, errno));
  std::string data;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int e = errno;
      ::close(fd);
      return fail(pathError("read", path, e));
    }
    if (n == 0) break;
    data.append(buf, static_cast<std::size_t>(n));
    if (data.size() > limit) {
      ::close(fd);
      Error e(std::string(kPathError), fmt::format("read {}: larger than {} bytes", path, limit));
      e.set("Op", std::string("read"));
      e.set("Path", std::string(path));
      return fail(std::move(e));
    }
  }
  ::close(fd);
  return data;
}

Status makePath(std::string_view path) {
  std::filesystem::path dir = std::filesystem::path(path).parent_path();
  if (dir.empty()) return {};
  // Created one level at a time so each new folder gets 0700 (umask permitting).
  std::string d = dir.string();
  struct stat st{};
  // Usually the folder is there already: one look instead of a mkdir per level.
  if (::stat(d.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
  for (std::size_t i = 1; i <= d.size(); ++i) {
    if (i < d.size() && d[i] != '/') continue;
    std::string current = d.substr(0, i);
    if (::mkdir(current.c_str(), 0700) != 0 && errno != EEXIST) return fail(pathError("mkdir", current, errno));
  }
  if (::stat(d.c_str(), &st) != 0) return fail(pathError("mkdir", d, errno));
  if (!S_ISDIR(st.st_mode)) return fail(pathError("mkdir", d, ENOTDIR));
  return {};
}

Status touchFile(std::string_view path) {
  if (auto s = makePath(path); !s) return s;
  std::string p(path);
  // An existing file is left as it is, so reading it is all that is asked (a read-only file
  // is fine).
  int fd = ::open(p.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return fail(pathError("open", path, errno));
  ::close(fd);
  return {};
}

Result<bool> isFile(std::string_view path) { return statIs(path, S_IFREG); }
Result<bool> isDir(std::string_view path) { return statIs(path, S_IFDIR); }

Status jsonFileToObject(std::string_view path, nlohmann::ordered_json& target) { return decodeFile(path, target); }
Status jsonFileToObject(std::string_view path, nlohmann::json& target) { return decodeFile(path, target); }

std::string requestAsCurl(const http::Request& request) {
  std::vector<std::string> parts = {"curl", "-X", shellQuote(request.method)};
  if (request.hasBody()) {
    std::string summary =
        fmt::format("{}: {} {}", http::headerValue(request.headers, "User-Agent"), request.method, request.url);
    if (!request.form.empty()) return summary;
    auto types = http::headerValues(request.headers, "Content-Type");
    if (!types.empty() && std::find(types.begin(), types.end(), "application/json") == types.end()) return summary;
    parts.push_back("-d");
    parts.push_back(shellQuote(*request.body));
  }
  // One -H per header name, its values joined by blanks, in the order the names first appear.
  std::vector<std::string> names;
  for (const auto& [name, value] : request.headers) {
    bool seen = std::any_of(names.begin(), names.end(), [&](const std::string& n) {
      return std::equal(n.begin(), n.end(), name.begin(), name.end(),
                        [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) ==
                                                    std::tolower(static_cast<unsigned char>(b)); });
    });
    if (!seen) names.push_back(name);
  }
  for (const auto& name : names) {
    std::string joined;
    for (const auto& v : http::headerValues(request.headers, name)) {
      if (!joined.empty()) joined.push_back(' ');
      joined += v;
    }
    parts.push_back("-H");
    parts.push_back(shellQuote(name + ": " + joined));
  }
  parts.push_back(shellQuote(request.url));
  std::string out;
  for (const auto& p : parts) {
    if (!out.empty()) out.push_back(' ');
    out += p;
  }
  return out;
}

std::string requestAsSafeCurl(const http::Request& request) { return httpSanitize(requestAsCurl(request)); }

std::string httpSanitize(std::string_view text) {
  std::string out(text);
  RE2::GlobalReplace(&out, passwordPattern(), R"("password":"<REDACTED>")");
  RE2::GlobalReplace(&out, bearerPattern(), "Authorization: Bearer <REDACTED>'");
  return out;
}

std::optional<std::map<std::string, std::string>> extractGroup(std::string_view pattern, std::string_view text) {
  RE2 re(pattern, RE2::Quiet);
  if (!re.ok()) return std::nullopt;
  int n = re.NumberOfCapturingGroups();
  std::vector<re2::StringPiece> groups(static_cast<std::size_t>(n) + 1);
  if (!re.Match(re2::StringPiece(text.data(), text.size()), 0, text.size(), RE2::UNANCHORED, groups.data(), n + 1))
    return std::nullopt;
  std::map<std::string, std::string> out;
  for (const auto& [name, index] : re.NamedCapturingGroups()) {
    const auto& g = groups[static_cast<std::size_t>(index)];
    out[std::string(trim(name))] = g.data() ? std::string(g.data(), g.size()) : std::string();
  }
  return out;
}

std::shared_ptr<io::Input> bomSkipper(std::shared_ptr<io::Input> input) {
  if (!input) return input;
  return std::make_shared<BomSkippingInput>(std::move(input));
}

std::string hardWrap(std::string_view text, int width) {
  if (width <= 0) return std::string(text);
  std::string_view t = trim(text);
  std::string out;
  auto w = static_cast<std::size_t>(width);
  for (std::size_t i = 0; i < t.size(); i += w) {
    if (i > 0) out.push_back('\n');
    out.append(t.substr(i, w));
  }
  return out;
}

std::string stripExtraLineBreaks(std::string_view text) {
  std::string out;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t nl = text.find('\n', start);
    if (nl == std::string_view::npos) nl = text.size();
    if (nl > start) {
      if (!out.empty()) out.push_back('\n');
      out.append(text.substr(start, nl - start));
    }
    start = nl + 1;
  }
  return out;
}

Time onlyDate(Time time) { return std::chrono::floor<std::chrono::days>(time); }

std::pair<int, int> isoWeek(std::chrono::sys_days day) {
  using namespace std::chrono;
  // The ISO week belongs to the year of its Thursday.
  weekday wd{day};
  int isoDay = static_cast<int>(wd.iso_encoding());  // 1 = Monday
  sys_days thursday = day + days{4 - isoDay};
  year_month_day ymd{thursday};
  sys_days firstOfYear = sys_days{ymd.year() / January / 1};
  int week = static_cast<int>((thursday - firstOfYear).count() / 7) + 1;
  return {static_cast<int>(ymd.year()), week};
}

Result<Time> firstDayOfISOWeek(int year, int week, std::chrono::seconds utcOffset) {
  using namespace std::chrono;
  if (year < 1 || year > 9999) return fail(fmt::format("year {} out of range", year));
  // Week 1 is the week holding 4 January; the year has 53 weeks when 28 December is in week 53.
  int weeksInYear = isoWeek(sys_days{std::chrono::year{year} / December / 28}).second;
  if (week < 1 || week > weeksInYear) return fail(fmt::format("ISO year {} has no week {}", year, week));
  sys_days jan4 = sys_days{std::chrono::year{year} / January / 4};
  sys_days monday = jan4 - days{static_cast<int>(weekday{jan4}.iso_encoding()) - 1};
  sys_days day = monday + weeks{week - 1};
  return Time{day} - utcOffset;
}

}  // namespace velka::util
