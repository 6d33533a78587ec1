#pragma once
// `velka export`: downloads a whole collection of the workspace as JSON (re-indented) or as
// the platform's spreadsheet, to standard output or a file. The five children share one
// command object given the two service operations of their collection.

#include <functional>
#include <string>

#include "base/error.h"
#include "base/http.h"
#include "cli/command.h"

namespace velka::io {
class Output;
}

namespace velka::cmd {

/// One export operation: streams the collection into the writer.
using ExportFunc = std::function<Result<http::Response>(io::Output& out)>;
/// Gives the export operation to run (taking the session client from the Syncer), or an error.
using ExportCall = std::function<Result<ExportFunc>(cli::Syncer& syncer)>;

struct ExportOptions {
  std::string outputFile;  // --output
  bool formatExcel = false;  // --excel
};

/// The export: spinner "Export is in progress"; the whole answer received (spooled to a
/// temporary file when large, at most api::kMaxSpooledAnswer) before anything is written; JSON re-indented by two blanks with
/// a final newline; with --output the file is created or truncated (0666 before the umask) only
/// once the download succeeded, and the spinner ends with "Saved to PATH" (PATH cleaned).
/// `excelCall` or `jsonCall` may be empty ("export: excel handler not implemented").
Status runExport(cli::Syncer& syncer, const ExportOptions& options, const ExportCall& jsonCall,
                 const ExportCall& excelCall);

/// The `export` group with apps, dbs, move-groups, servers and vm-host-clusters.
cli::Command newExportCmd(cli::Syncer& syncer);

/// A path cleaned lexically: repeated and trailing slashes, "." and resolvable ".." removed;
/// empty gives ".".
std::string cleanPath(std::string_view path);

}  // namespace velka::cmd
