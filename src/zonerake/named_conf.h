#pragma once
// BIND's named.conf, as far as zonerake needs it: the zone statements (in views too) with their
// files and formats, and the `include` statements followed (glob patterns too, as named 9.18
// reads them). Relative paths are taken as named takes them:
// it changes into the `directory` of the options as soon as it reads them, so includes that
// come later and every zone file are relative to that folder; includes before it, and a
// relative `directory` itself, to the folder of the named.conf given.

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "zonerake/zone_data.h"

namespace velka::zonerake {

/// One statement: its words ("zone", "example.org", "IN"), and the statements of its block
/// when it has one.
struct Statement {
  std::vector<std::string> words;
  std::vector<Statement> block;
  bool hasBlock = false;
  int line = 0;
};

/// The statements of a configuration text: words, quoted strings, blocks in braces, statements
/// ended by ';'; comments in the three styles (/* */, //, #) skipped. The error names the line
/// of an unterminated string, comment or block, or of a stray '}'.
Result<std::vector<Statement>> parseNamedConf(std::string_view text);

/// A zone of the configuration with a file to read.
struct BindZone {
  std::string name;  // "example.org"
  std::string file;  // the path, made absolute
  std::string type;  // "primary", "secondary", ... (lower case, as written)
  /// The file's format as named reads it: "text", or "raw" / "map" (binary; named's default
  /// for secondary zones is raw).
  std::string format = "text";
};

struct BindConfig {
  std::vector<BindZone> zones;
  /// The folder relative zone files are taken against.
  std::string directory;
};

/// Reads the configuration at `path` and the files it includes. Problems of included files and
/// of single zones are warnings or errors of `messages`; only a main file that cannot be read
/// or parsed is an error.
Result<BindConfig> readBindConfig(const std::string& path, ZoneData& messages);

}  // namespace velka::zonerake
