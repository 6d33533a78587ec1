#pragma once
// Zone files in the master-file format (RFC 1035 section 5) as BIND's loader reads them:
// $ORIGIN, $TTL, $INCLUDE and $GENERATE (with its ${offset,width,base} modifiers), relative
// names, blank owners, TTL and class in either order, multi-line records in parentheses, quoted
// and escaped names. Only A, AAAA and CNAME records are kept; records outside the zone are
// ignored with a warning, as BIND ignores them. A line that does not parse is an error of its
// file and every later line is still read; only the number of messages kept per file is
// bounded. Files are read in pieces, so memory follows the records kept, not the file's size.
// Files in BIND's binary formats (raw, map) are named with the command that converts them.

#include <cstddef>
#include <string>
#include <string_view>

#include "zonerake/zone_data.h"

namespace velka::zonerake {

/// Most messages (warnings and errors together) kept for one file; the rest are counted in a
/// closing message.
inline constexpr int kMaxMessagesPerFile = 20;
/// Kept for readers of the old name: the errors of a file are bounded by the same number.
inline constexpr int kMaxErrorsPerFile = kMaxMessagesPerFile;
inline constexpr int kMaxIncludeDepth = 16;
/// A zone file (or an included one) longer than this is read up to here and the rest is an
/// error of that file.
inline constexpr std::size_t kMaxZoneFileBytes = std::size_t{1} << 30;
/// Most records one $GENERATE line may make.
inline constexpr long kMaxGenerated = 1'000'000;

struct ZoneSource {
  /// The file's path as reported in results and messages.
  std::string path;
  /// The zone's origin ("example.org." or "example.org"). Empty: the file's own $ORIGIN, else
  /// the owner of a leading SOA record, else the origin its name suggests (db.example.org,
  /// example.org.zone, example.org.db and example.org all suggest example.org.), with a warning
  /// when a relative name needed it.
  std::string origin;
  /// Folder against which relative $INCLUDE paths are taken. Empty: the including file's folder.
  std::string includeBase;
};

/// Reads the zone file at source.path into `data`; a file that cannot be read (missing, not a
/// regular file, in a binary format) is an error of `data`.
void readZoneFile(const ZoneSource& source, ZoneData& data);

/// Reads zone text as if it were the content of source.path ($INCLUDE still reads files).
void readZoneText(std::string_view text, const ZoneSource& source, ZoneData& data);

/// The origin a zone file's name suggests: "db.example.org" -> "example.org.".
std::string originFromFileName(std::string_view path);

/// A path as text that is valid UTF-8: bytes that are not are written as \xNN.
std::string printablePath(std::string_view path);

/// The name in presentation form, absolute and in lower case, of a name token (escapes \DDD and
/// \X decoded and written back as BIND writes them; "@" the origin; relative names completed
/// with `origin`, which is absolute). False with `why` set when it is no valid name.
bool parseName(std::string_view token, bool quoted, std::string_view origin, std::string& out, std::string& why);

/// True when `name` is `zone` or lies below it (both absolute presentation forms).
bool isInZone(std::string_view name, std::string_view zone);

}  // namespace velka::zonerake
