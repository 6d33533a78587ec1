#include "base/time.h"

#include <fmt/core.h>

#include <limits>

namespace velka::time {

namespace {

bool digit(char c) { return c >= '0' && c <= '9'; }

// Exactly `n` digits at `at`.
bool number(std::string_view s, std::size_t at, std::size_t n, int& out) {
  if (at + n > s.size()) return false;
  int v = 0;
  for (std::size_t i = at; i < at + n; ++i) {
    if (!digit(s[i])) return false;
    v = v * 10 + (s[i] - '0');
  }
  out = v;
  return true;
}

bool leap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int monthDays(int y, int m) {
  static constexpr int days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && leap(y) ? 29 : days[m - 1];
}

// Days since 1970-01-01 of a proleptic Gregorian date (H. Hinnant's algorithm); y >= 0.
std::int64_t daysFromCivil(std::int64_t y, int m, int d) {
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const std::int64_t yoe = y - era * 400;
  const std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

}  // namespace

std::expected<Stamp, ParseFailure> parseRFC3339(std::string_view s) {
  int y, mo, d, h, mi, se;
  if (s.size() < 20 || !number(s, 0, 4, y) || s[4] != '-' || !number(s, 5, 2, mo) || s[7] != '-' ||
      !number(s, 8, 2, d) || (s[10] != 'T' && s[10] != 't') || !number(s, 11, 2, h) || s[13] != ':' ||
      !number(s, 14, 2, mi) || s[16] != ':' || !number(s, 17, 2, se))
    return std::unexpected(ParseFailure::Format);
  std::size_t i = 19;
  std::int32_t nsec = 0;
  if (s[i] == '.') {
    const std::size_t start = ++i;
    std::int32_t scale = 100000000;
    while (i < s.size() && digit(s[i])) {
      if (i - start < 9) {
        nsec += (s[i] - '0') * scale;
        scale /= 10;
      }
      ++i;
    }
    if (i == start) return std::unexpected(ParseFailure::Fraction);
  }
  std::int32_t offset = 0;
  if (i < s.size() && (s[i] == 'Z' || s[i] == 'z')) {
    ++i;
  } else if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
    int oh, om;
    if (!number(s, i + 1, 2, oh) || i + 3 >= s.size() || s[i + 3] != ':' || !number(s, i + 4, 2, om) || oh > 23 ||
        om > 59)
      return std::unexpected(ParseFailure::Range);
    offset = (oh * 60 + om) * 60;
    if (s[i] == '-') offset = -offset;
    i += 6;
  } else {
    return std::unexpected(ParseFailure::Range);
  }
  if (i != s.size() || mo < 1 || mo > 12 || d < 1 || d > monthDays(y, mo) || h > 23 || mi > 59 || se > 59)
    return std::unexpected(ParseFailure::Range);
  const std::int64_t sec = daysFromCivil(y, mo, d) * 86400 + h * 3600 + mi * 60 + se - offset;
  return Stamp{sec, nsec, offset};
}

bool fitsNanosecondClock(std::int64_t sec) {
  // The clock holds about ±9223372036.85 s; the whole seconds it holds with any fraction of a
  // second added run from -9223372036 to 9223372035.
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max() / 1000000000;
  return sec >= -kMax && sec <= kMax - 1;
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

}  // namespace velka::time
