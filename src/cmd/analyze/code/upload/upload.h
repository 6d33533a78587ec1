#pragma once
// `velka analyze code upload FILE`: sends a saved code analysis result file to an application.

#include <cstdint>
#include <vector>

#include "base/context.h"
#include "cli/command.h"
#include "cmd/analyze/results_upload.h"
#include "code/analyzer.h"

namespace velka::api {
class Client;
}

namespace velka::cmd {

cli::Command newAnalyzeCodeUploadCmd(cli::Syncer& syncer);

/// Uploads every result to the application at once (one task each); the first failure cancels
/// the rest and is the error. Shows the spinner "Uploading source code analysis data..." and
/// stops it on every exit.
Status uploadCodeResults(const Context& ctx, const api::Client& client, std::uint64_t appID,
                         const code::AnalyzeResults& results);

}  // namespace velka::cmd
