#pragma once
// Zone files in the master-file format (RFC 1035 section 5), read with ldns: $ORIGIN, $TTL and
// $INCLUDE, relative names, blank owners, multi-line records in parentheses. Only A, AAAA and
// CNAME records are kept. A line that does not parse is an error of its file; the lines after
// it are still read (up to kMaxErrorsPerFile errors, then the rest of the file is skipped).

#include <cstddef>
#include <string>
#include <string_view>

#include "zonerake/zone_data.h"

namespace velka::zonerake {

inline constexpr int kMaxErrorsPerFile = 20;
inline constexpr int kMaxIncludeDepth = 16;
/// A zone file (or an included one) is read whole; a larger one (or a device such as
/// /dev/zero named by mistake) is an error of that file.
inline constexpr std::size_t kMaxZoneFileBytes = 256u << 20;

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

/// Reads the zone file at source.path into `data`; an unreadable file is an error of `data`.
void readZoneFile(const ZoneSource& source, ZoneData& data);

/// Reads zone text as if it were the content of source.path ($INCLUDE still reads files).
void readZoneText(std::string_view text, const ZoneSource& source, ZoneData& data);

/// The origin a zone file's name suggests: "db.example.org" -> "example.org.".
std::string originFromFileName(std::string_view path);

}  // namespace velka::zonerake
