#pragma once
// `velka request`: an authenticated request of the user's choosing to the workspace API, the
// answer printed (optionally as CSV) or saved.

#include <string>
#include <vector>

#include "cli/command.h"

namespace velka::cmd {

/// Kind of the error for a method other than GET, POST, PUT, DELETE (fields Method,
/// ValidMethods); text "invalid method: %q".
Error invalidHTTPMethodError(std::string_view method);

struct RequestOptions {
  std::string requestMethod = "GET";  // --request / -X
  std::string outputFile;             // --output / -o
  bool formatCSV = false;             // --csv-output
};

/// The method upper-cased and trimmed; InvalidHTTPMethodError when it is not accepted.
Result<std::string> normaliseMethod(std::string_view method);

/// The command's work for the normalised method: GET and DELETE send no body; POST and PUT send
/// one request per file in `files` (or piped standard input when there are none).
Status runRequest(cli::Syncer& syncer, const RequestOptions& options, const std::string& path,
                  const std::vector<std::string>& files);

cli::Command newRequestCmd(cli::Syncer& syncer);

}  // namespace velka::cmd
