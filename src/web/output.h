#pragma once
// The outputs of the web analysis: a table after the last result, one JSON document per result,
// a user template per result, or a generic line per result.

#include <functional>
#include <memory>
#include <string>

#include "base/error.h"
#include "web/result.h"

namespace velka::io {
class Output;
}

namespace velka::web {

struct OutputConfig {
  /// "table", "json" (any letter case), anything else: the generic form.
  std::string type;
  std::shared_ptr<io::Output> writer;
  /// A user template; when set it wins over `type`. "\n" and "\t" (backslash sequences) stand
  /// for a line break and a tab.
  std::string templateText;
  /// Called around every write and around the final rendering (each when set).
  std::function<void()> preWrite, postWrite, preRender, postRender;
};

class Output {
 public:
  virtual ~Output() = default;
  /// Writes one result (the table only collects it).
  virtual Status write(const Result& result) = 0;
  /// Finishes the output (the table prints here).
  virtual Status render() = 0;
  /// Whether this output prints only at render().
  virtual bool deferred() const { return false; }
};

/// The output `config` asks for; fails when the template does not parse (the error names the
/// position).
velka::Result<std::unique_ptr<Output>> newOutput(OutputConfig config);

/// Whether `config` chooses the table output.
bool choosesTable(const OutputConfig& config);

}  // namespace velka::web
