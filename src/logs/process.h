#pragma once
// The access-log analysis: files, directories and glob patterns in; hourly and daily series,
// line and file statistics out. Per-file outcomes are handed to the caller as files finish.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "logs/parser.h"
#include "logs/timeseries.h"

namespace velka::logs {

inline constexpr std::string_view kUnsupportedLogType = "unsupported log type";
inline constexpr std::string_view kNoExtractableData = "no extractable data found";
inline constexpr std::string_view kSkippedExtraction = "skipped extraction";
inline constexpr std::string_view kNoProcessableFiles = "no processable log files found";
/// The layout of --from and --to (year-month-day).
inline constexpr std::string_view kDayLayout = "2006-01-02";

struct Stats {
  std::int64_t total = 0;
  std::int64_t read = 0;
  std::int64_t missed = 0;
};

/// One file's outcome.
struct ExtractResult {
  std::string file;
  std::string type;
  Stats lines;
  std::optional<Error> err;
};

struct ProcessParams {
  std::vector<std::string> locations{};
  /// Names of the formats to accept; empty accepts all.
  std::vector<std::string> logTypes{};
  /// Layout of the bound texts; only kDayLayout is understood, anything else leaves the
  /// bounds absent.
  std::string dateLayout{kDayLayout};
  std::string startDate{}, endDate{};
  /// Worker threads; 0 uses one per core.
  unsigned threads = 0;
  /// Size of the byte ranges a large file is split into (lines are never split).
  std::int64_t chunkBytes = 8 << 20;
};

struct ProcessResult {
  TimeSeries timeSeries;
  Stats lines;
  Stats files;
  Time createdAt;
  /// Whole-run failure (not written to the document).
  std::optional<Error> err;
};

/// Analyses the locations. `onFile` is called on the calling thread, one file at a time, with
/// every file's outcome except skipped ones. Whole-run failures are in the result's `err`.
ProcessResult process(const ProcessParams& params, const std::function<void(const ExtractResult&)>& onFile = {});

/// Extracts one file: deduces the format, then hands every parsed line to `onLine` (when
/// given). The result's error is "skipped extraction" when the format is not in `logTypes`.
ExtractResult extract(const std::string& path, const std::vector<std::string>& logTypes,
                      const std::function<void(const LogLine&)>& onLine = {});

/// The parser for an open file from its first 15 lines, or "unsupported log type". The file
/// position is not used (reads are positioned).
Result<const Parser*> deduceParser(int fd);

/// Writes the result document (indented by two blanks, mode 0600), replacing the file
/// atomically.
Status exportToJSON(const ProcessResult& result, const std::string& path);
/// The result document as compact JSON text (for uploads).
Result<std::string> toCompactJSON(const ProcessResult& result);
/// Reads a result document.
Result<ProcessResult> importFromJSON(const std::string& path);
/// Decodes a result document from text.
Result<ProcessResult> decodeJSON(std::string_view text);

/// The current local time with its zone offset.
Time now();

}  // namespace velka::logs
