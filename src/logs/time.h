#pragma once
// An instant with the zone offset it was written in, as access logs and the result document
// carry it. Seconds since the Unix epoch (any year), nanoseconds, and the offset east of UTC.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velka::logs {

struct Time {
  std::int64_t sec = 0;    // seconds since 1970-01-01T00:00:00Z
  std::int32_t nsec = 0;   // 0..999999999
  std::int32_t offset = 0; // zone offset in seconds east of UTC

  bool operator==(const Time& o) const { return sec == o.sec && nsec == o.nsec; }
  auto operator<=>(const Time& o) const {
    if (auto c = sec <=> o.sec; c != 0) return c;
    return nsec <=> o.nsec;
  }
  /// Same instant and same zone offset.
  bool identical(const Time& o) const { return *this == o && offset == o.offset; }

  /// The instant truncated to a whole multiple of `seconds` counted from midnight UTC; the
  /// zone is kept.
  Time truncate(std::int64_t seconds) const;
  Time addSeconds(std::int64_t seconds) const { return Time{sec + seconds, nsec, offset}; }
  /// The same instant shown in another zone.
  Time in(std::int32_t newOffset) const { return Time{sec, nsec, newOffset}; }
};

/// Calendar fields of a time in its own zone.
struct Civil {
  std::int64_t year;
  int month;   // 1..12
  int day;     // 1..31
  int hour, minute, second;
  int weekday; // 0 = Sunday
};

Civil civil(const Time& t);
/// The instant of the given wall-clock fields in the zone `offset`.
Time fromCivil(std::int64_t year, int month, int day, int hour, int minute, int second, std::int32_t offset);
int daysInMonth(std::int64_t year, int month);

/// RFC 3339 with fractional seconds only when non-zero ("2021-03-01T10:00:00+01:00",
/// "...Z" for offset 0). Years outside 0..9999 give nullopt: the document cannot hold them.
std::optional<std::string> formatRFC3339(const Time& t);
/// Reads an RFC 3339 time (fractional seconds optional, "Z" or a numeric offset).
std::optional<Time> parseRFC3339(std::string_view text);

/// Reads "10/Oct/2000 13:55:36 -0700" (day with two digits, English month abbreviation in
/// any case, four-digit year, numeric zone).
std::optional<Time> parseNcsaTime(std::string_view text);
/// Reads "2021-03-01 10:00:00" as UTC.
std::optional<Time> parseIisTime(std::string_view text);
/// Reads "2020-12-31" as midnight UTC.
std::optional<Time> parseDay(std::string_view text);

extern const char* const kMonthNames[12];
extern const char* const kWeekdayNames[7];  // from Sunday

}  // namespace velka::logs
