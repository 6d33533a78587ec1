#pragma once
// `velka analyze logs`: access-log analysis into a PDF report or a JSON result.

#include <string>
#include <vector>

#include "cli/command.h"

namespace velka::cmd {

/// A value of --type: a name and the formats it accepts.
struct LogType {
  std::string name;
  std::vector<std::string> types;
};

/// The supported values in order: any, ncsa, iis.
const std::vector<LogType>& logTypes();

/// The flag value of --type (type name "LogType").
class LogTypeValue : public cli::Value {
 public:
  explicit LogTypeValue(LogType& target) : target_(target) {}
  /// Empty selects "any"; otherwise the lowered text must equal a name ("unknown LogType,
  /// supported: any, ncsa, iis").
  Status set(std::string_view text) override;
  std::string string() const override { return target_.name; }
  std::string type() const override { return "LogType"; }

 private:
  LogType& target_;
};

struct AnalyzeLogsOptions {
  bool formatJSON = false;
  std::string outputFile = "log-report";
  std::string logFrom, logTo;
  LogType type = logTypes().front();
};

/// The `analyze logs` command with its children `generate` and `upload`.
cli::Command newAnalyzeLogsCmd(cli::Syncer& syncer);

}  // namespace velka::cmd
