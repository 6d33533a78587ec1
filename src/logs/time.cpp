#include "logs/time.h"

#include <fmt/format.h>

#include "base/time.h"

namespace velka::logs {

const char* const kMonthNames[12] = {"January", "February", "March",     "April",   "May",      "June",
                                     "July",    "August",   "September", "October", "November", "December"};
const char* const kWeekdayNames[7] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};

namespace {

constexpr std::int64_t kDay = 86400;

std::int64_t floorDiv(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

// Days since 1970-01-01 of a proleptic Gregorian date (H. Hinnant's algorithm).
std::int64_t daysFromCivil(std::int64_t y, int m, int d) {
  y -= m <= 2;
  const std::int64_t era = floorDiv(y, 400);
  const std::int64_t yoe = y - era * 400;
  const std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

void civilFromDays(std::int64_t z, std::int64_t& y, int& m, int& d) {
  z += 719468;
  const std::int64_t era = floorDiv(z, 146097);
  const std::int64_t doe = z - era * 146097;
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  y = yoe + era * 400;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  y += m <= 2;
}

bool isLeap(std::int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

bool digit(char c) { return c >= '0' && c <= '9'; }

// Reads exactly two digits.
bool two(std::string_view s, std::size_t at, int& out) {
  if (at + 2 > s.size() || !digit(s[at]) || !digit(s[at + 1])) return false;
  out = (s[at] - '0') * 10 + (s[at + 1] - '0');
  return true;
}

// Four characters as a year: an optional sign followed by digits, as the layout reader of
// the log formats takes it.
bool year4(std::string_view s, std::size_t at, std::int64_t& out) {
  if (at + 4 > s.size()) return false;
  std::string_view p = s.substr(at, 4);
  bool neg = false;
  std::size_t i = 0;
  if (p[0] == '-' || p[0] == '+') {
    neg = p[0] == '-';
    i = 1;
  }
  if (i == p.size()) return false;
  std::int64_t v = 0;
  for (; i < p.size(); ++i) {
    if (!digit(p[i])) return false;
    v = v * 10 + (p[i] - '0');
  }
  out = neg ? -v : v;
  return true;
}

int monthIndex(std::string_view s) {
  static const char* const abbr[12] = {"jan", "feb", "mar", "apr", "may", "jun",
                                       "jul", "aug", "sep", "oct", "nov", "dec"};
  if (s.size() < 3) return -1;
  char l[3];
  for (int i = 0; i < 3; ++i) {
    char c = s[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    l[i] = c;
  }
  for (int i = 0; i < 12; ++i)
    if (l[0] == abbr[i][0] && l[1] == abbr[i][1] && l[2] == abbr[i][2]) return i + 1;
  return -1;
}

bool validDate(std::int64_t y, int m, int d) { return m >= 1 && m <= 12 && d >= 1 && d <= daysInMonth(y, m); }

// "15:04:05" at `at`; hours 0..23, minutes and seconds 0..59.
bool clock(std::string_view s, std::size_t at, int& h, int& mi, int& se) {
  if (!two(s, at, h) || at + 2 >= s.size() || s[at + 2] != ':' || !two(s, at + 3, mi) || at + 5 >= s.size() ||
      s[at + 5] != ':' || !two(s, at + 6, se))
    return false;
  return h < 24 && mi < 60 && se < 60;
}

}  // namespace

int daysInMonth(std::int64_t year, int month) {
  static const int days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month == 2 && isLeap(year)) return 29;
  return days[month - 1];
}

Time Time::truncate(std::int64_t seconds) const {
  if (seconds <= 0) return *this;
  return Time{floorDiv(sec, seconds) * seconds, 0, offset};
}

Civil civil(const Time& t) {
  const std::int64_t local = t.sec + t.offset;
  const std::int64_t days = floorDiv(local, kDay);
  const std::int64_t rem = local - days * kDay;
  Civil c{};
  civilFromDays(days, c.year, c.month, c.day);
  c.hour = static_cast<int>(rem / 3600);
  c.minute = static_cast<int>(rem % 3600 / 60);
  c.second = static_cast<int>(rem % 60);
  std::int64_t wd = (days + 4) % 7;  // 1970-01-01 was a Thursday
  if (wd < 0) wd += 7;
  c.weekday = static_cast<int>(wd);
  return c;
}

Time fromCivil(std::int64_t year, int month, int day, int hour, int minute, int second, std::int32_t offset) {
  const std::int64_t days = daysFromCivil(year, month, day);
  return Time{days * kDay + hour * 3600 + minute * 60 + second - offset, 0, offset};
}

std::optional<std::string> formatRFC3339(const Time& t) {
  const Civil c = civil(t);
  if (c.year < 0 || c.year > 9999) return std::nullopt;
  std::string out = fmt::format("{:04d}-{:02d}-{:02d}T{:02d}:{:02d}:{:02d}", c.year, c.month, c.day, c.hour,
                                c.minute, c.second);
  if (t.nsec != 0) {
    std::string frac = fmt::format("{:09d}", t.nsec);
    while (!frac.empty() && frac.back() == '0') frac.pop_back();
    out += '.';
    out += frac;
  }
  if (t.offset == 0) {
    out += 'Z';
  } else {
    const int off = t.offset < 0 ? -t.offset : t.offset;
    out += fmt::format("{}{:02d}:{:02d}", t.offset < 0 ? '-' : '+', off / 3600, off / 60 % 60);
  }
  return out;
}

std::optional<Time> parseRFC3339(std::string_view s) {
  auto t = velka::time::parseRFC3339(s);
  if (!t) return std::nullopt;
  return Time{t->sec, t->nsec, t->offset};
}

std::optional<Time> parseNcsaTime(std::string_view s) {
  // 02/Jan/2006 15:04:05 -0700
  int d, h, mi, se;
  std::int64_t y;
  if (s.size() != 26 || !two(s, 0, d) || s[2] != '/') return std::nullopt;
  const int mo = monthIndex(s.substr(3, 3));
  if (mo < 0 || s[6] != '/' || !year4(s, 7, y) || s[11] != ' ' || !clock(s, 12, h, mi, se) || s[20] != ' ')
    return std::nullopt;
  int oh, om;
  if ((s[21] != '+' && s[21] != '-') || !two(s, 22, oh) || !two(s, 24, om) || oh > 24 || om > 60) return std::nullopt;
  if (!validDate(y, mo, d)) return std::nullopt;
  std::int32_t off = (oh * 60 + om) * 60;
  if (s[21] == '-') off = -off;
  return fromCivil(y, mo, d, h, mi, se, off);
}

std::optional<Time> parseIisTime(std::string_view s) {
  // 2006-01-02 15:04:05
  std::int64_t y;
  int mo, d, h, mi, se;
  if (s.size() != 19 || !year4(s, 0, y) || s[4] != '-' || !two(s, 5, mo) || s[7] != '-' || !two(s, 8, d) ||
      s[10] != ' ' || !clock(s, 11, h, mi, se))
    return std::nullopt;
  if (!validDate(y, mo, d)) return std::nullopt;
  return fromCivil(y, mo, d, h, mi, se, 0);
}

std::optional<Time> parseDay(std::string_view s) {
  std::int64_t y;
  int mo, d;
  if (s.size() != 10 || !year4(s, 0, y) || s[4] != '-' || !two(s, 5, mo) || s[7] != '-' || !two(s, 8, d))
    return std::nullopt;
  if (!validDate(y, mo, d)) return std::nullopt;
  return fromCivil(y, mo, d, 0, 0, 0, 0);
}

}  // namespace velka::logs
