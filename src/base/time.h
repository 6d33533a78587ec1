#pragma once
// The program's one reader of RFC 3339 times ("2021-03-01T10:00:00.5+01:00"), as tokens,
// inventory records, result documents and log analyses carry them.

#include <cstdint>
#include <expected>
#include <string_view>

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

}  // namespace velka::time
