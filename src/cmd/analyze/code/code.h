#pragma once
// `velka analyze code`: the code analyzers over source paths, results uploaded to an
// application (online) or saved to a result file (offline); child `upload`.

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "cli/command.h"
#include "cli/flags.h"

namespace velka::cmd {

/// A value of --type: a name and the analyzers it runs.
struct AnalysisType {
  std::string name;
  std::vector<std::string> analyzers;
};

/// The supported types in order: all, stats-basic, stats-advanced, patterns-basic,
/// patterns-advanced.
const std::vector<AnalysisType>& analysisTypes();
/// Their names joined by ", ".
std::string supportedAnalysisTypeValues();

/// The flag value of --type (type name "AnalysisType").
class AnalysisTypeValue : public cli::Value {
 public:
  explicit AnalysisTypeValue(AnalysisType& target) : target_(target) {}
  /// Empty selects "all"; otherwise the lowered text must equal a name ("unknown AnalysisType,
  /// supported: all, stats-basic, ...").
  Status set(std::string_view text) override;
  std::string string() const override { return target_.name; }
  std::string type() const override { return "AnalysisType"; }

 private:
  AnalysisType& target_;
};

/// The `analyze code` command with its child `upload`.
cli::Command newAnalyzeCodeCmd(cli::Syncer& syncer);

}  // namespace velka::cmd
