#pragma once
// Code analyzers: outside tools run in containers over the user's source paths (bind-mounted
// read-only under /src), each writing its JSON report to a result file bound at /result.json.
// The registry maps names to analyzers; analyze() runs several at once.

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"

namespace velka::io {
class Input;
class Output;
}  // namespace velka::io

namespace velka::code {

using AnalyzerName = std::string;

/// Kind of the error for a name no analyzer is registered under; field "Name";
/// text "unknown Analyzer name NAME".
inline constexpr std::string_view kUnknownAnalyzer = "UnknownAnalyzer";

/// What one analysis covers; the same for every analyzer of a run.
struct AnalyzeRequest {
  bool offline = false;
  /// Absolute host paths of the files and folders to analyse.
  std::vector<std::string> sourcePaths;
  /// Add the built-in semgrep rules.
  bool addDefaultRules = true;
  /// Host folder for work files (result and rule files); empty: the system's temporary folder.
  std::string outputDir;
  /// Absolute host paths of the user's semgrep rule files.
  std::vector<std::string> semgrepRuleFiles;
};

class Analyzer {
 public:
  virtual ~Analyzer() = default;
  /// Runs the tool; the path of the file holding its JSON report (its result file, left in
  /// place). The engine's or the tool's error otherwise.
  virtual Result<std::string> analyze(const Context& ctx, const AnalyzeRequest& request) = 0;
  virtual AnalyzerName getName(const Context& ctx) = 0;
  /// The tool's version, never empty ("unknown" at worst).
  virtual std::string getVersion(const Context& ctx) = 0;
};

using Clock = std::chrono::system_clock;

/// Where a result's report lies: the bytes [offset, offset + size) of the file at `path` (an
/// analyzer's result file, or a result file read back), checked to hold one JSON value.
/// Reports are never held in memory: they are copied from there as streams.
struct Artifact {
  std::string path;
  std::uint64_t offset = 0;
  std::uint64_t size = 0;
};

/// The outcome of one analyzer.
struct AnalyzeResult {
  AnalyzerName analyzerName;
  std::string analyzerVersion;
  /// The program's command line without password options.
  std::vector<std::string> analyzerArgs;
  Clock::time_point startedAt;
  Clock::time_point completedAt;
  /// The tool's report.
  Artifact artifact;
};

using AnalyzeResults = std::vector<AnalyzeResult>;

/// Writes the result file's JSON to `out` as it goes: an array of {analyzer_name,
/// analyzer_version, analyzer_args, started_at, completed_at, artifact}, indented by two
/// spaces, with <, > and & escaped as \u003c, \u003e, \u0026 (report_json.h: the artifacts
/// are copied from their files). The first read, syntax or write error.
Status writeResults(const AnalyzeResults& results, io::Output& out);
/// writeResults() as one text (small documents: tests).
Result<std::string> resultsDocument(const AnalyzeResults& results);
/// Writes writeResults() to `path` atomically (the folder and its missing ancestors are made),
/// readable and writable by all as the process's mask allows. The first failing step's error;
/// no partly written file is left under `path`.
Status exportResults(const AnalyzeResults& results, const std::string& path);
/// Reads a result file as a stream: each artifact is checked and left in the file (its place
/// noted). The open or read error, or the decoding error with its place in the file.
Result<AnalyzeResults> loadResults(const std::string& path);

/// Checks that the file at `path` holds one JSON value (a report): the whole file as an
/// Artifact. A JSONSyntaxError with its place, or the open or read error.
Result<Artifact> checkReport(const std::string& path);
/// Reads the artifact's bytes; the open error.
Result<std::unique_ptr<io::Input>> openArtifact(const Artifact& artifact);

/// A time as RFC 3339 with up to nine fractional digits (trailing zeros dropped) and the local
/// zone's offset.
std::string formatTime(Clock::time_point t);

/// Adds an analyzer; a name registered twice ends the program ("analyzer NAME already
/// registered"). The four built-in analyzers are registered before the first look-up.
void registerAnalyzer(const AnalyzerName& name, std::shared_ptr<Analyzer> analyzer);

/// What analyze() gives: the results of the analyzers that succeeded (in the order they
/// finished) and the first error.
struct Outcome {
  AnalyzeResults results;
  std::optional<Error> error;
};

/// Runs the named analyzers at once over the request. An unknown name fails before anything
/// runs (UnknownAnalyzer); the first analyzer to fail cancels the others and its error is the
/// outcome's error.
Outcome analyze(const Context& ctx, const std::vector<AnalyzerName>& names, const AnalyzeRequest& request);

/// The program's own command line, program path first, without the password options
/// (--velka-password, --vsphere-password) and their values.
std::vector<std::string> programArgs();
/// programArgs() applied to a given command line.
std::vector<std::string> withoutPasswords(const std::vector<std::string>& args);

}  // namespace velka::code
