#pragma once
// The four built-in analyzers and what they share: the source mounts, the result files, the
// version query.

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/context.h"
#include "code/analyzer.h"
#include "docker/docker.h"

namespace velka::code {

/// cloc, scc, semgrep and velka (the platform's analyzer), by name.
std::vector<std::pair<AnalyzerName, std::shared_ptr<Analyzer>>> builtinAnalyzers();

/// The image repositories of the built-in analyzers.
inline constexpr std::string_view kClocRepository = "cloc";
inline constexpr std::string_view kSccRepository = "scc";
inline constexpr std::string_view kSemgrepRepository = "semgrep";
inline constexpr std::string_view kVelkaRepository = "code-analyzer";

/// The image of an analyzer: "<registry and account>/<repository>:latest", the prefix from
/// VELKA_IMAGE_REGISTRY or the build setting.
docker::Image analyzerImage(std::string_view repository);
/// The images of the built-in analyzers: cloc, scc, semgrep, velka.
std::vector<docker::Image> analyzerImages();

/// Read-only bind mounts of the host paths under /src: each path without colons, quotes and
/// blanks, backslashes turned into slashes ("C:\Work\my app" -> "/src/C/Work/myapp").
std::vector<std::string> dockerSourcePathsFromLocal(const std::vector<std::string>& paths);

/// Creates the empty result file "<name>-code-analysis-<YYYYMMDDhhmmss>.json" in `dir` (created
/// or truncated), or in the temporary folder with random digits after that name when `dir` is
/// empty; its path.
Result<std::string> newAnalysisResultFile(const std::string& dir, const AnalyzerName& name);

/// The standard output of the image run with `cmd` (lines joined), else the image's ID, else
/// "unknown". The output of a successful run is kept in the cache by image ID and command, and
/// later calls for the same image answer from there without running it.
std::string getVersionFromDockerCmd(const Context& ctx, const docker::Image& image, const std::vector<std::string>& cmd);

/// The in-container arguments and mounts of the semgrep rule files.
struct RuleData {
  std::vector<std::string> args;     // --config /rule-N--NAME ...
  std::vector<std::string> sources;  // HOST:/rule-N--NAME:ro ...
  std::vector<std::string> written;  // built-in rule files written for this run (deleted after it)
};
/// The user's rule files, then (when asked) the built-in ones written out to `outputDir` (or
/// the temporary folder). On failure the files already written are deleted.
Result<RuleData> getRuleData(const AnalyzeRequest& request);

/// The platform analyzer's failure report as its standard error holds it, sent through crash
/// reporting; errors "no error message" (empty) or the decoding error.
Status submitFailureReport(const std::string& stderrText, const std::vector<std::string>& cmd);

}  // namespace velka::code
