#pragma once
// The message catalogue: the multi-line texts shown when a command fails, chosen by the kind of
// the error (kinds.h) and framed by a header and a footer pointing to the guides and the log
// file; plus a few success and usage texts. The texts are built by plain functions, so nothing
// is prepared at start-up.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace velka::io {
class Output;
}

namespace velka::message {

/// What the frame of an error message needs from the root.
struct FrameData {
  /// Path of the log file.
  std::string logFile;
  /// Guide page of the command (relative to the guides site), or empty.
  std::string guideURL;
};

/// Writes the header, the error's message and the footer to `out`. Nothing is written for a
/// null error. Fails ("failed to write error message") when the stream refuses a write; what
/// was written stays written.
Status executeForError(io::Output& out, const Error* error, const FrameData& data);
inline Status executeForError(io::Output& out, const Error& error, const FrameData& data) {
  return executeForError(out, &error, data);
}

/// The message for the error alone, without frame, leading and trailing white space removed.
std::string getForErrorOnly(const Error& error);

/// The message for the error alone, exactly as it appears between header and footer.
std::string renderError(const Error& error);

/// "\nOh, looks like something is wrong!\n"
std::string header();
/// The footer with the guides address, the support address and the log file.
std::string footer(const FrameData& data);

/// "Invalid property: KEY", "Valid properties:" and each valid key after "- ".
std::string invalidProperty(std::string_view key, const std::vector<std::string>& validKeys);
/// The usage text of `config set`.
std::string setUsage();
/// The usage text of `config get-value` given no key (or more than one).
std::string getValueUsage();

/// "Server Sync Successful!" and the count of entries created or updated.
std::string serverSyncSuccess(std::size_t entries);
/// "Database Sync Successful!" and the count.
std::string databaseSyncSuccess(std::size_t entries);
/// "Application Sync Successful!" and the count.
std::string applicationSyncSuccess(std::size_t entries);
/// "Nmap Sync Successful!" and where to continue in the workspace at `host`.
std::string nmapSyncSuccess(std::string_view host);

/// The text with <, >, &, ' and " as HTML character references.
std::string htmlEscape(std::string_view text);

}  // namespace velka::message
