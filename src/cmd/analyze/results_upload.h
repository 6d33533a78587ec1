#pragma once
// Sending analysis results to the workspace, the way every analysis does it: check the
// destination (the application exists and the user confirms it, or the workspace has the
// analysis enabled), send with the spinner running, then say where the results can be seen.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "base/error.h"

namespace velka::api {
class Client;
}
namespace velka::console {
class Step;
}

namespace velka::cmd {

struct ResultsUpload {
  /// Whether to send at all (false: the user declined, nothing is sent); an error ends the
  /// upload. None: nothing to check.
  std::function<Result<bool>()> check;
  /// The spinner's label while sending; empty leaves the spinner as it is.
  std::string sending;
  /// Sends the results.
  std::function<Status()> send;
  /// Status lines once sent.
  std::vector<std::string> done;
  /// Stop the spinner before the status lines (off: the caller keeps it).
  bool stopSpinner = true;
};

/// Runs the upload through `step`; the check's or the sending's error.
Status uploadResults(console::Step& step, const ResultsUpload& upload);

/// The application's display name: its name, or "app-ID" when it has none; the workspace's
/// error otherwise.
Result<std::string> applicationDisplayName(const api::Client& client, std::uint64_t appID);

/// The check of an upload to an application: names the application and `file` as the source
/// of `what` ("analysis data", "log analysis data") and asks "Is this the application data you
/// want to upload?" (default yes); declining points to the list of applications.
std::function<Result<bool>()> confirmApplication(console::Step& step, const api::Client& client,
                                                 std::uint64_t appID, std::string what, std::string file);

/// "\nThe results are being uploaded and can be viewed here when ready:\n\n\thttps://HOST/applications/ID\n"
std::string applicationResultsLine(const api::Client& client, std::uint64_t appID);

}  // namespace velka::cmd
