#pragma once
// The program's one reader of RFC 3339 times ("2021-03-01T10:00:00.5+01:00"), as tokens,
// inventory records, result documents and log analyses carry them; and the calendar of weekly
// series (ISO weeks).

#include <chrono>
#include <cstdint>
#include <expected>
#include <string_view>
#include <utility>

#include "base/error.h"

namespace velka::time {

/// An instant as written: seconds since 1970-01-01T00:00:00Z, nanoseconds, and the zone
/// offset (seconds east of UTC) the text gave.
struct Stamp {
  std::int64_t sec = 0;
  std::int32_t nsec = 0;
  std::int32_t offset = 0;
};

/// Why a text is not an RFC 3339 time.
enum class ParseFailure {
  /// The date and clock fields are not "YYYY-MM-DDThh:mm:ss".
  Format,
  /// A decimal point without digits.
  Fraction,
  /// A field outside its range (month 13, 30 February, hour 24, second 60, offset hour 24),
  /// an offset that is not "+hh:mm", or text after the time.
  Range,
};

/// Reads "YYYY-MM-DDThh:mm:ss[.fraction](Z|±hh:mm)" ('t' and 'z' also in lower case; digits
/// of the fraction past nine are read and dropped). Years 0000 to 9999.
std::expected<Stamp, ParseFailure> parseRFC3339(std::string_view text);

/// Whether the whole second `sec` (and any fraction of it) fits a clock that counts
/// nanoseconds since 1970 in 64 bits (years 1677 to 2262).
bool fitsNanosecondClock(std::int64_t sec);

using Time = std::chrono::sys_seconds;
/// The calendar date of the instant in UTC, at 00:00:00 UTC.
Time onlyDate(Time time);
/// 00:00 (in the zone `utcOffset` east of UTC) of the Monday that begins ISO week `week` of ISO
/// year `year`, as an instant. Error when the year has no such week (weeks run from 1 to 52, or
/// 53 in long years).
Result<Time> firstDayOfISOWeek(int year, int week, std::chrono::seconds utcOffset = std::chrono::seconds(0));
/// The ISO year and week of a calendar day.
std::pair<int, int> isoWeek(std::chrono::sys_days day);

}  // namespace velka::time
