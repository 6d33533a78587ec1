#pragma once
// Dates for weekly series.

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"


namespace velka::util {

using Time = std::chrono::sys_seconds;
/// The calendar date of the instant in UTC, at 00:00:00 UTC.
Time onlyDate(Time time);
/// 00:00 (in the zone `utcOffset` east of UTC) of the Monday that begins ISO week `week` of ISO
/// year `year`, as an instant. Error when the year has no such week (weeks run from 1 to 52, or
/// 53 in long years).
Result<Time> firstDayOfISOWeek(int year, int week, std::chrono::seconds utcOffset = std::chrono::seconds(0));
/// The ISO year and week of a calendar day.
std::pair<int, int> isoWeek(std::chrono::sys_days day);

}  // namespace velka::util
