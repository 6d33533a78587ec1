#include "base/util.h"

#include <fmt/core.h>

namespace velka::util {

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
