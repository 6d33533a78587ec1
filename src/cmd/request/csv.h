#pragma once
// JSON answers as CSV: every leaf of a row becomes a cell keyed by its path of member names
// and array indices, columns ordered by path length, then step by step byte-wise.

#include <nlohmann/json_fwd.hpp>

#include <string>

#include "base/error.h"

namespace velka::cmd {

/// The CSV text of a JSON value: an object is one row, an array of objects one row per object,
/// another non-empty array one row of its elements; any other value fails with
/// "Unsupported JSON structure.". Header "a/b/0", one line per row, "\n" line ends, fields
/// quoted as RFC 4180 writers do (comma, quote, CR, LF, a leading white-space character of
/// Unicode, or exactly "\."). A value nested deeper than json::kMaxDepth fails.
Result<std::string> jsonToCsv(const nlohmann::json& value);

}  // namespace velka::cmd
